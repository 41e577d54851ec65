#pragma once
// The AI connection test: one local agent turn through the tool, timed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "utils/shell/runners.h"

namespace ravlin::diagnostics {

struct AiTestResult {
    bool success = false;
    std::string provider = "current";
    std::string model = "default";
    std::optional<std::string> response;
    std::optional<std::string> error;
    std::uint64_t latency_ms = 0;
};
RAVLIN_JSON_RECORD(AiTestResult, success, provider, model, response, error, latency_ms)

// A tool that hangs must not hold the test for ever: after this the child
// and what it started are ended and the test fails.
inline constexpr std::chrono::milliseconds kAiTestLimit{120'000};

// Never fails: every outcome, a missing tool included, is a result.
AiTestResult test_ai_connection(shell::Limit limit = kAiTestLimit);

}  // namespace ravlin::diagnostics
