#include "commands/areas.h"

namespace ravlin {

std::vector<Command> channel_test_commands() { return {}; }

}  // namespace ravlin
