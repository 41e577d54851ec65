#pragma once
// test_channel: the channel's status from the tool, then (for the channels
// with a test target) a test message sent through the tool.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace ravlin::diagnostics {

struct ChannelTestResult {
    bool success = false;
    std::string channel;
    std::string message;
    std::optional<std::string> error;
};
RAVLIN_JSON_RECORD(ChannelTestResult, success, channel, message, error)

// Each run of the tool gets this long before it is ended: a hung tool must
// not hold the test (and the page polling it) for ever.
inline constexpr std::chrono::milliseconds kChannelTestLimit{60000};

ChannelTestResult test_channel(const std::string& channel_type, std::chrono::milliseconds limit = kChannelTestLimit);

// Whether `send` output shows the message delivered.
bool delivered(std::string_view send_output);

}  // namespace ravlin::diagnostics
