#include "commands/areas.h"

namespace ravlin {

std::vector<Command> channel_commands() { return {}; }

}  // namespace ravlin
