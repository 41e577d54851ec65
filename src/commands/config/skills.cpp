#include "commands/areas.h"

namespace ravlin {

std::vector<Command> skill_commands() { return {}; }

}  // namespace ravlin
