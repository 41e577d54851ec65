#pragma once
// The gateway token in the tool's document, and the dashboard address that
// carries it.
#include <string>

#include "base/result.h"

namespace ravlin::config {

Result<std::string> get_or_create_gateway_token();
Result<std::string> get_dashboard_url();

}  // namespace ravlin::config
