// get_gateway_history, get_gateway_log, get_gateway_samples.
#include "commands/service/history_commands.h"

#include <algorithm>

#include "commands/areas.h"
#include "commands/process/gateway_log.h"
#include "commands/process/sampler.h"
#include "commands/service/background.h"
#include "commands/service/run_watch.h"
#include "commands/service/service.h"

namespace ravlin::service {

// Reconciling must come before the read: an end not yet recorded would leave its run open, and
// summarize would count it as uptime until now.
GatewayHistory get_gateway_history(std::optional<std::size_t> limit) {
    // What a watching manager would have recorded, in case none is running.
    reconcile_history({unix_now(), get_gateway_pid(), unit_in_charge()});
    // No limit gives 100 events, and a request for 50,000 is cut to 10,000.
    return summarize(read_history(), unix_now(), std::min(limit.value_or(kDefaultHistoryLimit), kHistoryMaxEvents));
}

}  // namespace ravlin::service

namespace ravlin {

// Each entry holds the command's name, a text describing its arguments and the handler. The text
// and what the handler reads from Args are separate, so change them together.
std::vector<Command> health_commands() {
    return {
        {"get_gateway_history", "limit?: integer",
         [](const Args& a) { return service::get_gateway_history(a.optional<std::size_t>("limit")); }},
        {"get_gateway_log",
         "query?: string, regex?: string, level?: string, run?: string (current|previous), before?: string, "
         "limit?: integer",
         [](const Args& a) { return process::get_gateway_log(process::LogRequest::from_args(a)); }},
        {"get_gateway_samples", [](const Args&) { return process::get_gateway_samples(); }},
    };
}

}  // namespace ravlin
