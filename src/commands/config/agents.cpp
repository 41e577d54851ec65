#include "commands/areas.h"

namespace ravlin {

std::vector<Command> agent_commands() { return {}; }

}  // namespace ravlin
