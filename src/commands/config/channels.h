#pragma once
// The nine chat channels: their sections under `channels` in the tool's
// document, their plugin entries, and the test targets kept in the env file.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/registry.h"
#include "base/result.h"

namespace ravlin::config {

struct ChannelConfig {
    std::string id;
    std::string channel_type;
    bool enabled = false;
    Json config = Json::object();

    static ChannelConfig from_args(const Args& a);
};
RAVLIN_JSON_RECORD(ChannelConfig, id, channel_type, enabled, config)

// The catalogue, in listing order, with each channel's test-target fields.
struct ChannelEntry {
    std::string_view id;
    std::vector<std::string_view> test_fields;
};
const std::vector<ChannelEntry>& channel_catalogue();

// "RAVLIN_<CHANNEL>_<FIELD>", both upper-cased (a-z only).
std::string test_target_variable(std::string_view channel, std::string_view field);

Result<std::vector<ChannelConfig>> get_channels_config();
Result<std::string> save_channel_config(const ChannelConfig& channel);
Result<std::string> clear_channel_config(const std::string& channel_id);

}  // namespace ravlin::config
