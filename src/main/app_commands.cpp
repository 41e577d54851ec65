/*
 * Joins the command rows of the listed areas into one registry, which later callers share. An
 * area's commands can be invoked only once its function stands in the list, and the rows keep the
 * list's order.
 */
#include "main/app_commands.h"

#include "commands/areas.h"
#include "main/hosts.h"

namespace ravlin {

const Registry& app_registry() {
    // The static is built on the first call, so no area function runs before it.
    static const Registry registry = Registry::declared([] {
        std::vector<Command> all;
        for (auto area : {config_commands, gateway_token_commands, provider_commands, agent_commands, channel_commands,
                          plugin_commands, skill_commands, service_commands, background_commands, process_commands,
                          installer_commands, diagnostics_commands, security_commands, ai_test_commands,
                          channel_test_commands, channel_login_commands, health_commands, history_commands,
                          backup_commands, bundle_commands, hosts::host_commands}) {
            auto rows = area();
            std::move(rows.begin(), rows.end(), std::back_inserter(all));
        }
        return all;
    }());
    return registry;
}

}  // namespace ravlin
