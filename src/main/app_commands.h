#pragma once
// The application's command table: every area's rows.
#include "base/registry.h"

namespace ravlin {

const Registry& app_registry();

}  // namespace ravlin
