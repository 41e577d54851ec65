#include "commands/areas.h"

namespace ravlin {

std::vector<Command> ai_test_commands() { return {}; }

}  // namespace ravlin
