// Bridge rows of the environment check and the install commands.
#include "commands/installer/installer.h"
#include "main/registry.h"

namespace ravlin {

std::vector<Command> installer_commands() {
    using namespace installer;
    return {
        {"check_environment", [](const Args&) -> Result<Json> { return Json(check_environment()); }},
        {"install_nodejs", [](const Args&) -> Result<Json> { return Json(install_nodejs()); }},
        {"install_ravlin", [](const Args&) -> Result<Json> { return Json(install_ravlin()); }},
        {"init_ravlin_config", [](const Args&) -> Result<Json> { return Json(init_ravlin_config()); }},
        {"open_install_terminal",
         [](const Args& a) { return reply(open_install_terminal(a.required<std::string>("installType"))); }},
        {"uninstall_ravlin", [](const Args&) -> Result<Json> { return Json(uninstall_ravlin()); }},
        {"check_ravlin_update", [](const Args&) -> Result<Json> { return Json(check_ravlin_update()); }},
        {"update_ravlin", [](const Args&) -> Result<Json> { return Json(update_ravlin()); }},
    };
}

}  // namespace ravlin
