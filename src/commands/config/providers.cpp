#include "commands/areas.h"

namespace ravlin {

std::vector<Command> provider_commands() { return {}; }

}  // namespace ravlin
