#pragma once
// The official AI provider presets offered when a provider is added: one
// fixed table (provider_presets.cpp) holding the providers' public API
// addresses, their documentation links and the suggested models.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace ravlin::config {

struct SuggestedModel {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::uint32_t> context_window;
    std::optional<std::uint32_t> max_tokens;
    bool recommended = false;
};
RAVLIN_JSON_RECORD(SuggestedModel, id, name, description, context_window, max_tokens, recommended)

struct ProviderPreset {
    std::string id;
    std::string name;
    std::string icon;
    std::optional<std::string> default_base_url;
    std::string api_type;
    std::vector<SuggestedModel> suggested_models;
    bool requires_api_key = true;
    std::optional<std::string> docs_url;
};
RAVLIN_JSON_RECORD(ProviderPreset, id, name, icon, default_base_url, api_type, suggested_models, requires_api_key,
                   docs_url)

// The ten presets, in the order the page shows them.
const std::vector<ProviderPreset>& provider_presets();

}  // namespace ravlin::config
