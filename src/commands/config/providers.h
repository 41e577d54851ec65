#pragma once
// AI providers and models in the tool's document: the overview the page
// shows, and the commands that write `models.providers`, the primary model
// and the list of available models.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/registry.h"
#include "base/result.h"
#include "commands/config/provider_presets.h"

namespace ravlin::config {

// ---- The older list form of the presets ----

struct LegacyProviderModel {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    bool recommended = false;
};
RAVLIN_JSON_RECORD(LegacyProviderModel, id, name, description, recommended)

struct LegacyProvider {
    std::string id;
    std::string name;
    std::string icon;
    std::optional<std::string> default_base_url;
    std::vector<LegacyProviderModel> models;
    bool requires_api_key = true;
};
RAVLIN_JSON_RECORD(LegacyProvider, id, name, icon, default_base_url, models, requires_api_key)

// ---- The overview ----

struct ConfiguredModel {
    std::string full_id;  // "{provider}/{model id}"
    std::string id;
    std::string name;
    std::optional<std::string> api_type;
    std::optional<std::uint64_t> context_window;
    std::optional<std::uint64_t> max_tokens;
    bool is_primary = false;
};
RAVLIN_JSON_RECORD(ConfiguredModel, full_id, id, name, api_type, context_window, max_tokens, is_primary)

struct ConfiguredProvider {
    std::string name;
    std::string base_url;
    std::optional<std::string> api_key_masked;  // never the key itself
    bool has_api_key = false;
    std::vector<ConfiguredModel> models;
};
RAVLIN_JSON_RECORD(ConfiguredProvider, name, base_url, api_key_masked, has_api_key, models)

struct AiConfigOverview {
    std::optional<std::string> primary_model;
    std::vector<ConfiguredProvider> configured_providers;
    std::vector<std::string> available_models;
};
RAVLIN_JSON_RECORD(AiConfigOverview, primary_model, configured_providers, available_models)

// ---- What save_provider takes ----

// A missing member counts as 0.
struct ModelCost {
    std::optional<double> input, output, cache_read, cache_write;
    static ModelCost from_args(const Args& a);
};

struct ModelConfig {
    std::string id;
    std::string name;
    std::optional<std::string> api;  // else the provider's apiType
    std::optional<std::vector<std::string>> input;
    std::optional<std::uint32_t> context_window;
    std::optional<std::uint32_t> max_tokens;
    std::optional<bool> reasoning;
    std::optional<ModelCost> cost;
    static ModelConfig from_args(const Args& a);
};

struct ProviderInput {
    std::string name;
    std::string base_url;
    std::optional<std::string> api_key;  // nothing or empty: keep the stored key
    std::string api_type;
    std::vector<ModelConfig> models;
    static ProviderInput from_args(const Args& a);
};

// "{first four}...{last four}" for a key longer than 8 characters, else "****".
std::string mask_api_key(const std::string& key);
// UTC in RFC 3339 with "+00:00"; a fraction of 3, 6 or 9 digits, none when zero.
std::string touched_at(std::chrono::system_clock::time_point t);

std::vector<ProviderPreset> get_official_providers();
std::vector<LegacyProvider> get_ai_providers();
Result<AiConfigOverview> get_ai_config();
Result<std::string> save_provider(const ProviderInput& provider,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
Result<std::string> delete_provider(const std::string& name);
Result<std::string> set_primary_model(const std::string& model_id);
Result<std::string> add_available_model(const std::string& model_id);
Result<std::string> remove_available_model(const std::string& model_id);

}  // namespace ravlin::config
