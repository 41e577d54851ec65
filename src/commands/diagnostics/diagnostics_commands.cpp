// Bridge rows of the diagnostics area.
#include "commands/areas.h"
#include "commands/diagnostics/system_info.h"

namespace ravlin {

std::vector<Command> diagnostics_commands() {
    using namespace diagnostics;
    return {
        {"run_doctor", [](const Args&) { return run_doctor(); }},
        {"get_system_info", [](const Args&) { return get_system_info(); }},
    };
}

}  // namespace ravlin
