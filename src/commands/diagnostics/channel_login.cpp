#include "commands/areas.h"

namespace ravlin {

std::vector<Command> channel_login_commands() { return {}; }

}  // namespace ravlin
