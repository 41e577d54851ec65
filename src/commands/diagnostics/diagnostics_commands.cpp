// Bridge rows of the diagnostics area.
#include "commands/diagnostics/system_info.h"
#include "main/registry.h"

namespace ravlin {

std::vector<Command> diagnostics_commands() {
    using namespace diagnostics;
    return {
        {"run_doctor", [](const Args&) -> Result<Json> { return Json(run_doctor()); }},
        {"get_system_info", [](const Args&) -> Result<Json> { return Json(get_system_info()); }},
    };
}

}  // namespace ravlin
