// get_official_providers, get_ai_providers, get_ai_config, save_provider,
// delete_provider, set_primary_model, add_available_model,
// remove_available_model.
#include "commands/config/providers.h"

#include <ctime>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/document.h"
#include "commands/config/paths.h"
#include "commands/config/sections.h"
#include "commands/installer/versions.h"

namespace ravlin::config {
namespace {

constexpr auto log_target = log::target::config;

// The object at `path` when there is one; nothing is created on the way.
Document* existing_object(Document& doc, Path path) {
    // The lookup is read-only, so a missing section stays missing. The pointer leads into `doc`
    // and must not outlive it or the section it names.
    const Document* found = find(doc, path);
    // A value of another type counts as absent, so callers can erase from the result or index it
    // by name without a check of their own.
    if (!found || !found->is_object()) return nullptr;
    return const_cast<Document*>(found);  // `doc` itself is not const
}

std::optional<std::uint64_t> non_negative(const Document& model, const char* key) {
    auto it = model.find(key);
    if (it == model.end() || !it->is_number_integer()) return std::nullopt;
    // Unsigned values are read first: one above the signed 64-bit range would come out wrong
    // through the signed read below. Fractions and numbers stored as strings have already been
    // turned away.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

std::optional<std::string> string_member(const Document& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string optional_count(const Document* array) {
    if (!array || !array->is_array()) return "None";
    return fmt::format("Some({})", array->size());
}

// An empty or blank name would become an entry the tool cannot use.
bool blank(std::string_view s) { return text::trim(s).empty(); }

// Reads leniently: an entry of the wrong shape still yields a provider with its name, an empty
// address and no models, so one bad entry does not hide the others.
ConfiguredProvider configured_provider(const std::string& name, const Document& p,
                                       const std::optional<std::string>& primary) {
    log::info(log_target, "[AI 配置] 解析 Provider: {}", name);
    ConfiguredProvider out;
    out.name = name;
    if (p.is_object()) {
        out.base_url = string_member(p, "baseUrl").value_or("");
        // The result carries only the mask, never the key. An empty string still counts as a key
        // here and shows as "****".
        if (auto key = string_member(p, "apiKey")) {
            out.has_api_key = true;
            out.api_key_masked = mask_api_key(*key);
        }
    }
    // The contains() check has to come first, because indexing a const object by a missing name is
    // undefined.
    const Document* models = p.is_object() && p.contains("models") ? &p["models"] : nullptr;
    log::info(log_target, "[AI 配置] Provider {} 的 models 数组: {}", name, optional_count(models));
    if (models && models->is_array()) {
        for (const auto& m : *models) {
            if (!m.is_object()) continue;
            auto id = string_member(m, "id");
            // Without a string id no full id can be formed, so the entry is skipped, and the count
            // logged below may be smaller than the one logged above.
            if (!id) continue;
            ConfiguredModel model;
            model.full_id = fmt::format("{}/{}", name, *id);
            // The id serves as the fallback name, so this line and the one above must run before
            // the id is moved away on the next.
            model.name = string_member(m, "name").value_or(*id);
            model.id = std::move(*id);
            // The match is on the full id: model "m1" of provider "p" is primary only when the
            // stored value is exactly "p/m1".
            model.is_primary = primary && *primary == model.full_id;
            model.api_type = string_member(m, "api");
            model.context_window = non_negative(m, "contextWindow");
            model.max_tokens = non_negative(m, "maxTokens");
            log::info(log_target, "[AI 配置] 解析模型: {} (is_primary: {})", model.full_id, model.is_primary);
            out.models.push_back(std::move(model));
        }
    }
    log::info(log_target, "[AI 配置] Provider {} 解析完成: {} 个模型", name, out.models.size());
    return out;
}

// The stored model entry for `m`, built over the entry it replaces (or an
// empty object): the members the form manages follow it, a cleared one goes;
// the tool's own (`compat`, `headers`…) stay.
Document model_entry(const ModelConfig& m, const std::string& api_type, Document e = Document::object()) {
    if (!e.is_object()) e = Document::object();
    // These three are written back only when the form sets them, so they are cleared first;
    // otherwise an emptied field would keep its old value.
    for (const char* optional_member : {"contextWindow", "maxTokens", "reasoning"}) e.erase(optional_member);
    e["id"] = m.id;
    e["name"] = m.name;
    // The model's own API type wins; the provider's is the fallback.
    e["api"] = m.api.value_or(api_type);
    e["input"] = m.input && !m.input->empty() ? Document(*m.input) : Document::array({"text"});
    if (m.context_window) e["contextWindow"] = *m.context_window;
    if (m.max_tokens) e["maxTokens"] = *m.max_tokens;
    if (m.reasoning) e["reasoning"] = *m.reasoning;
    if (m.cost) {
        // The stored cost is replaced as a whole, and a part the form leaves out becomes 0.
        e["cost"] = {{"input", m.cost->input.value_or(0.0)},
                     {"output", m.cost->output.value_or(0.0)},
                     {"cacheRead", m.cost->cache_read.value_or(0.0)},
                     {"cacheWrite", m.cost->cache_write.value_or(0.0)}};
    } else {
        // Unlike the three optional members above, cost is always written, here with integer
        // zeros.
        e["cost"] = {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}};
    }
    return e;
}

// The form's models in its order, each over the first stored entry of the
// same id not used yet; stored models the form no longer lists go.
Document saved_models(const ProviderInput& provider, const Document& stored) {
    // Anything but an array gets no slots, so the search below never indexes into `stored`.
    std::vector<bool> used(stored.is_array() ? stored.size() : 0, false);
    Document out = Document::array();
    for (const auto& m : provider.models) {
        Document old = Document::object();
        // Marking entries as used keeps duplicates apart. With stored ids [a, b, a] and a form
        // listing [a, a, c], the first a takes entry 0, the second entry 2, c starts empty, and b
        // is dropped.
        for (std::size_t i = 0; i < used.size(); ++i)
            if (!used[i] && string_member(stored[i], "id") == m.id) {
                used[i] = true;
                old = stored[i];
                break;
            }
        out.push_back(model_entry(m, provider.api_type, std::move(old)));
    }
    return out;
}

// The provider a full model id belongs to: the longest provider name that,
// with a slash, begins it (an older provider "a/b" keeps "a/b/x" from "a").
std::optional<std::string> owner_of(const std::string& model_id, const Document* providers) {
    std::optional<std::string> owner;
    if (!providers || !providers->is_object()) return owner;
    // Two different names of the same length cannot both begin the same id, so the longest match
    // is unique and the order of the providers does not matter.
    for (auto it = providers->begin(); it != providers->end(); ++it)
        if (text::starts_with(model_id, it.key() + "/") && (!owner || it.key().size() > owner->size()))
            owner = it.key();
    return owner;
}

}  // namespace

ModelCost ModelCost::from_args(const Args& a) {
    return {a.optional<double>("input"), a.optional<double>("output"), a.optional<double>("cacheRead"),
            a.optional<double>("cacheWrite")};
}

ModelConfig ModelConfig::from_args(const Args& a) {
    ModelConfig m;
    m.id = a.required<std::string>("id");
    m.name = a.required<std::string>("name");
    m.api = a.optional<std::string>("api");
    m.input = a.optional<std::vector<std::string>>("input");
    // The form's counts are 32-bit, while stored ones are read as 64-bit, so the overview can show
    // a larger number than a form can send.
    m.context_window = a.optional<std::uint32_t>("contextWindow");
    m.max_tokens = a.optional<std::uint32_t>("maxTokens");
    m.reasoning = a.optional<bool>("reasoning");
    m.cost = a.optional<ModelCost>("cost");
    return m;
}

// The key is the one optional argument: a page that knows only the mask can leave it out, and
// save_provider then keeps the stored key.
ProviderInput ProviderInput::from_args(const Args& a) {
    ProviderInput p;
    p.name = a.required<std::string>("providerName");
    p.base_url = a.required<std::string>("baseUrl");
    p.api_key = a.optional<std::string>("apiKey");
    p.api_type = a.required<std::string>("apiType");
    p.models = a.required<std::vector<ModelConfig>>("models");
    return p;
}

std::string mask_api_key(const std::string& key) {
    // Counted in characters, so a multi-byte character is never cut in two.
    std::vector<std::size_t> starts;
    // UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character, and
    // its offset is recorded.
    for (std::size_t i = 0; i < key.size(); ++i)
        if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
    // With eight characters or fewer, the first four and last four would give away the whole key.
    if (starts.size() <= 8) return "****";
    // starts[4] is where the fifth character begins, so the cut falls just before it:
    // "abcdefghijkl" becomes "abcd...ijkl".
    return fmt::format("{}...{}", key.substr(0, starts[4]), key.substr(starts[starts.size() - 4]));
}

std::string touched_at(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // floor rounds towards the past, so the fraction is never negative, even before 1970: a
    // quarter second before the epoch gives second -1 and 750000000 ns.
    const auto secs = floor<seconds>(t);
    const auto ns = duration_cast<nanoseconds>(t - secs).count();
    const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string fraction;
    // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120000000 ns
    // gives ".120", 1500000 ns gives ".001500" and 1500 ns gives ".000001500".
    if (ns == 0)
        fraction = "";
    else if (ns % 1'000'000 == 0)
        fraction = fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0)
        fraction = fmt::format(".{:06}", ns / 1'000);
    else
        fraction = fmt::format(".{:09}", ns);
    // The offset is fixed because gmtime_r breaks the time down in UTC.
    return fmt::format("{}{}+00:00", stamp, fraction);
}

std::vector<ProviderPreset> get_official_providers() {
    log::info(log_target, "[官方 Provider] 获取官方 Provider 预设列表...");
    // A copy, so the caller can change its list without touching the shared table.
    std::vector<ProviderPreset> out = provider_presets();
    log::info(log_target, "[官方 Provider] ✓ 返回 {} 个官方 Provider 预设", out.size());
    return out;
}

// Derived from the same table as the official list, so the two cannot drift apart; the API type,
// the token limits and the documentation link are left out.
std::vector<LegacyProvider> get_ai_providers() {
    log::info(log_target, "[AI Provider] 获取支持的 AI Provider 列表（旧版）...");
    std::vector<LegacyProvider> out;
    for (const auto& p : provider_presets()) {
        LegacyProvider l{p.id, p.name, p.icon, p.default_base_url, {}, p.requires_api_key};
        for (const auto& m : p.suggested_models) l.models.push_back({m.id, m.name, m.description, m.recommended});
        out.push_back(std::move(l));
    }
    return out;
}

Result<AiConfigOverview> get_ai_config() {
    log::info(log_target, "[AI 配置] 获取 AI 配置概览...");
    log::info(log_target, "[AI 配置] 配置文件路径: {}", get_config_path());
    auto doc = load_config();
    if (!doc) {
        log::error(log_target, "[AI 配置] ✗ 读取配置失败: {}", doc.error());
        return fail(doc.error());
    }
    // Masking and serialising the whole document is costly, so it is done only when the line will
    // be logged.
    if (log::enabled(log::Level::Debug, log_target)) {
        std::string dump;
        // Serialising can throw, for instance on text that is not valid UTF-8. The log line then
        // carries the exception's message, and the command goes on.
        try {
            dump = serialize_document(masked(*doc));
        } catch (const std::exception& e) {
            dump = e.what();
        }
        log::debug(log_target, "[AI 配置] 配置内容: {}", dump);
    }

    AiConfigOverview out;
    out.primary_model = find_string(*doc, {"agents", "defaults", "model", "primary"});
    log::info(log_target, "[AI 配置] 主模型: {}", installer::debug_optional(out.primary_model));
    // The member names are the full model ids; their values hold per-model settings, which the
    // overview does not show.
    if (const Document* available = find(*doc, {"agents", "defaults", "models"}); available && available->is_object())
        for (auto it = available->begin(); it != available->end(); ++it) out.available_models.push_back(it.key());
    log::info(log_target, "[AI 配置] 可用模型数: {}", out.available_models.size());

    const Document* providers = find(*doc, {"models", "providers"});
    log::info(log_target, "[AI 配置] providers 节点存在: {}", providers != nullptr);
    // A missing or malformed section gives an empty provider list, not an error; only a failed
    // load makes this command fail.
    if (providers && providers->is_object()) {
        log::info(log_target, "[AI 配置] 找到 {} 个 Provider", providers->size());
        for (auto it = providers->begin(); it != providers->end(); ++it)
            out.configured_providers.push_back(configured_provider(it.key(), it.value(), out.primary_model));
    } else {
        log::info(log_target, "[AI 配置] 未找到 providers 配置或格式不正确");
    }
    log::info(log_target, "[AI 配置] ✓ 最终结果 - 主模型: {}, {} 个 Provider, {} 个可用模型",
              installer::debug_optional(out.primary_model), out.configured_providers.size(),
              out.available_models.size());
    return out;
}

Result<std::string> save_provider(const ProviderInput& provider, std::chrono::system_clock::time_point now) {
    const std::string& name = provider.name;
    log::info(log_target, "[保存 Provider] 保存 Provider: {} ({} 个模型)", name, provider.models.size());
    if (blank(name)) return fail("Provider 名称不能为空");
    // Checked before the document is opened. The message counts models from 1, as a person would.
    for (std::size_t i = 0; i < provider.models.size(); ++i)
        if (blank(provider.models[i].id)) return fail(fmt::format("第 {} 个模型的 ID 不能为空", i + 1));

    const std::string stamp = touched_at(now);

    auto status = update_config([&](Document& d) -> Result<Update> {
        // Every section is checked before anything is set, and a failure
        // writes nothing anyway.
        auto providers = object_at(d, {"models", "providers"});
        if (!providers) return fail(providers.error());
        auto available = object_at(d, {"agents", "defaults", "models"});
        if (!available) return fail(available.error());
        auto meta = object_at(d, {"meta"});
        if (!meta) return fail(meta.error());

        // The full model ids "<provider>/<model>" are split at a slash.
        const auto old = (*providers)->find(name);
        // Only a new name is refused: a stored provider whose name already has a slash can still
        // be edited, and owner_of finds its models by the longest match.
        if (old == (*providers)->end() && name.find('/') != std::string::npos)
            return fail(fmt::format("Provider 名称不能包含 /（完整模型 ID 用它分隔 Provider 和模型）: {}", name));

        // Built over the stored entry: the tool's own members (`headers`,
        // `auth`…) and those of each model stay; what the form manages follows it.
        Document entry = old != (*providers)->end() && old->is_object() ? *old : Document::object();
        entry["baseUrl"] = provider.base_url;
        // Indexing creates a null member when there is no list yet, which saved_models treats as
        // empty. It returns a new array, so the old one is still whole while it is being read.
        entry["models"] = saved_models(provider, entry["models"]);
        // An empty key means the same as none: the form cannot clear a stored key, only replace
        // it.
        if (provider.api_key && !provider.api_key->empty()) {
            entry["apiKey"] = *provider.api_key;
            log::info(log_target, "[保存 Provider] 使用新的 API Key");
        } else if (auto kept = find_string(d, {"models", "providers", name, "apiKey"})) {
            entry["apiKey"] = std::move(*kept);
            log::info(log_target, "[保存 Provider] 保留原有的 API Key");
        } else {
            // Neither the form nor the document gave a key, so whatever else the copied entry held
            // under that name goes.
            entry.erase("apiKey");
        }
        (**providers)[name] = std::move(entry);
        // A model's own settings there (an alias, say) stay as well.
        for (const auto& m : provider.models)
            if (Document& listed = (**available)[fmt::format("{}/{}", name, m.id)]; !listed.is_object())
                listed = Document::object();
        (**meta)["lastTouchedAt"] = stamp;
        // The loop above only adds: a model dropped from the form leaves the provider's list, but
        // its entry among the available models stays.
        return Update::write;
    });
    if (!status) {
        log::error(log_target, "[保存 Provider] ✗ 保存失败: {}", status.error());
        return fail(status.error());
    }
    log::info(log_target, "[保存 Provider] ✓ Provider {} 保存成功", name);
    return fmt::format("Provider {} 已保存", name);
}

Result<std::string> delete_provider(const std::string& name) {
    log::info(log_target, "[删除 Provider] 删除 Provider: {}", name);
    // The slash keeps a provider from claiming the models of one whose name merely starts the
    // same: "open/" does not begin "openai/gpt-4o".
    const std::string prefix = name + "/";
    auto status = update_config([&](Document& d) -> Result<Update> {
        // Decided before the provider goes: a model id of another provider
        // whose name begins with this one's and a slash is not this one's.
        Document* providers = existing_object(d, {"models", "providers"});
        // When no stored provider owns the id, the prefix alone decides, so entries left behind by
        // a provider that is already gone are cleared too. Deleting "a" while "a/b" is stored
        // removes "a/x" and keeps "a/b/x".
        const auto ours = [&](const std::string& id) {
            if (!text::starts_with(id, prefix)) return false;
            const auto owner = owner_of(id, providers);
            return !owner || *owner == name;
        };
        if (Document* available = existing_object(d, {"agents", "defaults", "models"})) {
            // erase() returns the next position and invalidates the old one, so the step forward
            // happens in the body and not in the loop header.
            for (auto it = available->begin(); it != available->end();)
                it = ours(it.key()) ? available->erase(it) : std::next(it);
        }
        // The primary model becomes null and its section stays. The dereference holds because the
        // value was just found inside that object.
        if (auto primary = find_string(d, {"agents", "defaults", "model", "primary"}); primary && ours(*primary))
            (*existing_object(d, {"agents", "defaults", "model"}))["primary"] = nullptr;
        // This comes last because `ours` reads the provider names through the same pointer. If
        // "a/b" went first while "a" is stored, "a/b/x" would seem to belong to "a" and would be
        // kept.
        if (providers) providers->erase(name);
        return Update::write;  // rewritten even when nothing was there
    });
    if (!status) {
        log::error(log_target, "[删除 Provider] ✗ 删除失败: {}", status.error());
        return fail(status.error());
    }
    log::info(log_target, "[删除 Provider] ✓ Provider {} 已删除", name);
    return fmt::format("Provider {} 已删除", name);
}

Result<std::string> set_primary_model(const std::string& model_id) {
    log::info(log_target, "[设置主模型] 设置主模型: {}", model_id);
    // Any other id is accepted as it is: it is not looked up among the providers or the available
    // models.
    if (blank(model_id)) return fail("模型 ID 不能为空");
    auto status = update_config([&](Document& d) -> Result<Update> {
        auto model = object_at(d, {"agents", "defaults", "model"});
        if (!model) return fail(model.error());
        (**model)["primary"] = model_id;
        return Update::write;
    });
    if (!status) {
        log::error(log_target, "[设置主模型] ✗ 设置失败: {}", status.error());
        return fail(status.error());
    }
    log::info(log_target, "[设置主模型] ✓ 主模型已设置为: {}", model_id);
    return fmt::format("主模型已设置为 {}", model_id);
}

Result<std::string> add_available_model(const std::string& model_id) {
    log::info(log_target, "[添加模型] 添加模型到可用列表: {}", model_id);
    // The id becomes a member name in the document, so a blank one is refused before anything is
    // opened.
    if (blank(model_id)) return fail("模型 ID 不能为空");
    auto status = update_config([&](Document& d) -> Result<Update> {
        auto available = object_at(d, {"agents", "defaults", "models"});
        if (!available) return fail(available.error());
        (**available)[model_id] = Document::object();
        return Update::write;
    });
    if (!status) {
        log::error(log_target, "[添加模型] ✗ 添加失败: {}", status.error());
        return fail(status.error());
    }
    log::info(log_target, "[添加模型] ✓ 模型 {} 已添加", model_id);
    return fmt::format("模型 {} 已添加", model_id);
}

Result<std::string> remove_available_model(const std::string& model_id) {
    log::info(log_target, "[移除模型] 从可用列表移除模型: {}", model_id);
    // There is no blank check here, so a blank entry already in the file can still be removed. The
    // primary model is left alone even when it is the id being removed.
    auto status = update_config([&](Document& d) -> Result<Update> {
        if (Document* available = existing_object(d, {"agents", "defaults", "models"})) available->erase(model_id);
        return Update::write;  // rewritten even when the id was not there
    });
    if (!status) {
        log::error(log_target, "[移除模型] ✗ 移除失败: {}", status.error());
        return fail(status.error());
    }
    log::info(log_target, "[移除模型] ✓ 模型 {} 已移除", model_id);
    return fmt::format("模型 {} 已移除", model_id);
}

}  // namespace ravlin::config

namespace ravlin {

std::vector<Command> provider_commands() {
    using namespace config;
    // The text between a command's name and its handler lists the arguments it takes; its names
    // must match the ones read in the from_args functions and in the handlers. save_provider is
    // called without a time, so the parameter's default supplies the stamp.
    return {
        {"get_official_providers", [](const Args&) { return get_official_providers(); }},
        {"get_ai_providers", [](const Args&) { return get_ai_providers(); }},
        {"get_ai_config", [](const Args&) { return get_ai_config(); }},
        {"save_provider",
         "providerName: string, baseUrl: string, apiKey?: string, apiType: string, "
         "models: object[] {id, name, api?, input?, contextWindow?, maxTokens?, reasoning?, cost?}",
         [](const Args& a) { return save_provider(ProviderInput::from_args(a)); }},
        {"delete_provider", "providerName: string",
         [](const Args& a) { return delete_provider(a.required<std::string>("providerName")); }},
        {"set_primary_model", "modelId: string",
         [](const Args& a) { return set_primary_model(a.required<std::string>("modelId")); }},
        {"add_available_model", "modelId: string",
         [](const Args& a) { return add_available_model(a.required<std::string>("modelId")); }},
        {"remove_available_model", "modelId: string",
         [](const Args& a) { return remove_available_model(a.required<std::string>("modelId")); }},
    };
}

}  // namespace ravlin
