#include "commands/areas.h"

namespace ravlin {

std::vector<Command> security_commands() { return {}; }

}  // namespace ravlin
