#include "commands/areas.h"

namespace ravlin {

std::vector<Command> plugin_commands() { return {}; }

}  // namespace ravlin
