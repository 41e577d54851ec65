// Bridge rows of the environment check and the install commands.
#include "commands/areas.h"
#include "commands/installer/installer.h"

namespace ravlin {

// Maps each bridge command name to a small lambda that calls the installer function of the same
// name. The names are what callers send, so renaming one breaks them. Only open_install_terminal
// reads its arguments, requiring the string installType; the other lambdas ignore theirs.
std::vector<Command> installer_commands() {
    using namespace installer;
    return {
        {"check_environment", [](const Args&) { return check_environment(); }},
        {"install_nodejs", [](const Args&) { return install_nodejs(); }},
        {"install_ravlin", [](const Args&) { return install_ravlin(); }},
        {"init_ravlin_config", [](const Args&) { return init_ravlin_config(); }},
        {"open_install_terminal", "installType: string (nodejs, ravlin)",
         [](const Args& a) { return open_install_terminal(a.required<std::string>("installType")); }},
        {"uninstall_ravlin", [](const Args&) { return uninstall_ravlin(); }},
        {"check_ravlin_update", [](const Args&) { return check_ravlin_update(); }},
        {"update_ravlin", [](const Args&) { return update_ravlin(); }},
    };
}

}  // namespace ravlin
