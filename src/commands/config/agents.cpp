// get_agents_list, save_agent, delete_agent, set_default_agent.
#include "commands/config/agents.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "commands/areas.h"
#include "commands/config/document.h"
#include "commands/config/sections.h"

namespace ravlin::config {

AgentBinding AgentBinding::from_args(const Args& a) {
    return {a.required<std::string>("channel"), a.optional<std::string>("accountId")};
}

// Builds the record from the interface's argument object; the keys here must match the argument
// text in agent_commands. Optional members stay optional so that their absence reaches
// stored_agent, which then removes the stored member.
AgentConfig AgentConfig::from_args(const Args& a) {
    AgentConfig c;
    c.id = a.required<std::string>("id");
    c.name = a.required<std::string>("name");
    c.emoji = a.required<std::string>("emoji");
    c.theme = a.optional<std::string>("theme");
    c.workspace = a.required<std::string>("workspace");
    c.agentDir = a.optional<std::string>("agentDir");
    c.model = a.optional<std::string>("model");
    c.isDefault = a.required<bool>("isDefault");
    c.sandboxMode = a.required<std::string>("sandboxMode");
    c.toolsProfile = a.optional<std::string>("toolsProfile");
    c.toolsAllow = a.required<std::vector<std::string>>("toolsAllow");
    c.toolsDeny = a.required<std::vector<std::string>>("toolsDeny");
    c.bindings = a.required<std::vector<AgentBinding>>("bindings");
    c.mentionPatterns = a.required<std::vector<std::string>>("mentionPatterns");
    c.subagentAllow = a.required<std::vector<std::string>>("subagentAllow");
    return c;
}

namespace {

constexpr auto log_target = log::target::config;
constexpr const char* default_workspace = "~/.ravlin/workspace";

std::string defaults_workspace(const Document& doc) {
    return find_string(doc, {"agents", "defaults", "workspace"}).value_or(default_workspace);
}

// The agent shown when the document has none: the tool's own main agent.
AgentConfig main_agent(const Document& doc) {
    AgentConfig a;
    a.id = "main";
    a.name = "Main Agent";
    a.emoji = "🤖";
    a.theme = "通用智能助手";
    a.workspace = defaults_workspace(doc);
    a.isDefault = true;
    a.subagentAllow = {"*"};
    return a;
}

// Gives the strings of the array at `path` and drops other elements. A missing or wrongly typed
// list reads as empty, which matches list_or_none on the way back: an empty list is stored as no
// member at all.
std::vector<std::string> strings_at(const Document& element, Path path) {
    std::vector<std::string> out;
    const Document* list = find(element, path);
    if (!list || !list->is_array()) return out;
    for (const auto& e : *list)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// Takes an element of any kind, so loops over hand-edited arrays can call it without a check of
// their own. The comparison is exact, case included.
bool has_string(const Document& object, const char* key, const std::string& value) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// A binding element as the interface sees it, or nothing when it has no
// `match` object with a string `channel`.
std::optional<AgentBinding> listed_binding(const Document& element) {
    auto channel = find_string(element, {"match", "channel"});
    if (!channel) return std::nullopt;
    return AgentBinding{std::move(*channel), find_string(element, {"match", "accountId"})};
}

// Writes accountId only when it is set, so listed_binding reads back an equal record.
// replace_bindings depends on that equality to recognise a stored binding at the next save.
Document stored_binding(const std::string& agent_id, const AgentBinding& b) {
    // nlohmann reads a braced list of pairs that start with a string as an object, so this is
    // {"channel": ...} and not an array.
    Document match = {{"channel", b.channel}};
    if (b.accountId) match["accountId"] = *b.accountId;
    return {{"agentId", agent_id}, {"match", std::move(match)}};
}

using BindingIndex = std::unordered_map<std::string, std::vector<AgentBinding>>;

// One pass over `bindings`, so a long list of agents does not rescan it per agent.
BindingIndex index_bindings(const Document& doc) {
    // Maps an agent id to its bindings in document order. Elements without a string agentId or a
    // string channel are left out, so the listing does not show them.
    BindingIndex out;
    const Document* all = find(doc, {"bindings"});
    if (!all || !all->is_array()) return out;
    for (const auto& e : *all) {
        if (!e.is_object()) continue;
        auto agent = e.find("agentId");
        if (agent == e.end() || !agent->is_string()) continue;
        if (auto b = listed_binding(e)) out[agent->get<std::string>()].push_back(std::move(*b));
    }
    return out;
}

// Turns one list element into a full record and fills gaps with fallbacks. Its counterpart is
// stored_agent: a field that is read or defaulted in one must be written or removed to match in
// the other.
AgentConfig listed_agent(const Document& e, const BindingIndex& bindings, const std::string& workspace) {
    AgentConfig a;
    a.id = find_string(e, {"id"}).value_or("main");
    // Only a JSON true counts. A string "true" or the number 1 reads as not default.
    const Document* is_default = find(e, {"default"});
    a.isDefault = is_default && is_default->is_boolean() && is_default->get<bool>();
    // Needs a.id to be set already: {"id": "work"} with no identity is listed under the name
    // "work".
    a.name = find_string(e, {"identity", "name"}).value_or(a.id);
    a.emoji = find_string(e, {"identity", "emoji"}).value_or("🤖");
    a.theme = find_string(e, {"identity", "theme"});
    a.workspace = find_string(e, {"workspace"}).value_or(workspace);
    a.agentDir = find_string(e, {"agentDir"});
    // The model is either a plain string or an object with its choice under "primary".
    // stored_agent writes back into whichever form it finds.
    if (const Document* model = find(e, {"model"}); model && model->is_object())
        a.model = find_string(*model, {"primary"});
    else
        a.model = find_string(e, {"model"});
    // "off" stands for an absent member here, and stored_agent removes the member when the mode is
    // "off".
    a.sandboxMode = find_string(e, {"sandbox", "mode"}).value_or("off");
    a.toolsProfile = find_string(e, {"tools", "profile"});
    a.toolsAllow = strings_at(e, {"tools", "allow"});
    a.toolsDeny = strings_at(e, {"tools", "deny"});
    a.mentionPatterns = strings_at(e, {"groupChat", "mentionPatterns"});
    a.subagentAllow = strings_at(e, {"subagents", "allowAgents"});
    if (auto it = bindings.find(a.id); it != bindings.end()) a.bindings = it->second;
    return a;
}

// Sets `section.key`, or removes it (and the section once it is empty).
// A section that is not an object is replaced.
void set_member(Document& e, const char* section, const char* key, std::optional<Document> value) {
    // `e` must be an object. The iterator serves only the removal path; setting a value goes
    // through operator[], which makes the section when it is absent.
    auto it = e.find(section);
    // After the erase, `it` is set to end(), because the old iterator is no longer valid and the
    // removal path below tests it.
    if (it != e.end() && !it->is_object()) {
        e.erase(it);
        it = e.end();
    }
    if (value) {
        e[section][key] = std::move(*value);
        return;
    }
    if (it == e.end()) return;
    // Removing "profile" from {"tools": {"profile": "x"}} also removes "tools". If "allow" were
    // there too, the section would stay with that member alone.
    it->erase(key);
    if (it->empty()) e.erase(it);
}

// An unset optional becomes nullopt, which set_member takes as "remove the key". An empty string
// that is set is still stored as a string.
std::optional<Document> text_or_none(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return Document(*s);
}

// An empty list removes the member, so a cleared field in the form leaves no [] behind.
std::optional<Document> list_or_none(const std::vector<std::string>& items) {
    if (items.empty()) return std::nullopt;
    return Document(items);
}

Failure not_an_array(std::string_view where) { return fail(fmt::format("配置文件格式无效: {} 不是 JSON 数组", where)); }

Failure no_such_agent(const std::string& id) { return fail(fmt::format("Agent {} 不存在", id)); }

// agents.list when it is there (nullptr when not); fails when the document,
// `agents` or the list holds another kind of value.
Result<Document*> existing_list(Document& d) {
    // Creates nothing, unlike save_into, so looking for an agent to delete or mark does not add
    // empty members to the document.
    if (!d.is_object()) return fail("配置文件格式无效: 顶层不是 JSON 对象");
    auto agents = d.find("agents");
    // A success that holds a null pointer means there is no list. Callers therefore check the
    // Result first and the pointer second, before they dereference twice.
    if (agents == d.end()) return static_cast<Document*>(nullptr);
    if (!agents->is_object()) return fail("配置文件格式无效: agents 不是 JSON 对象");
    auto list = agents->find("list");
    if (list == agents->end()) return static_cast<Document*>(nullptr);
    if (!list->is_array()) return not_an_array("agents.list");
    // Points into `d`, so it holds only as long as the caller leaves the list itself in place.
    return &*list;
}

// The agent's bindings become the record's. One that is already stored
// (same channel and account) stays where it is, with any members the manager
// does not know; the others are appended in order. Elements of the agent
// that the listing cannot show (no `match.channel`) are left alone.
void replace_bindings(Document& all, const std::string& id, const std::vector<AgentBinding>& wanted) {
    // The agent's elements as the page shows them, by position.
    std::vector<std::optional<AgentBinding>> shown(all.size());
    // An entry of `shown` stays empty for other agents' elements and for those the listing cannot
    // show. Empty later means "keep as it is", and an empty optional equals no wanted binding.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (has_string(all[i], "agentId", id)) shown[i] = listed_binding(all[i]);
    std::vector<bool> kept(all.size(), false);
    Document appended = Document::array();
    // Each wanted binding claims the first equal element not yet claimed, so a binding wanted
    // twice needs two elements. With A and B stored and B and C wanted, B is claimed, C is
    // appended and A is dropped: the result is B, C.
    for (const auto& b : wanted) {
        std::size_t i = 0;
        while (i < all.size() && (kept[i] || shown[i] != b)) ++i;
        if (i < all.size())
            kept[i] = true;
        else
            appended.push_back(stored_binding(id, b));
    }
    Document out = Document::array();
    // Kept elements stay in their stored order, whatever the order in `wanted`. Moving them out is
    // fine because `all` is replaced as a whole below.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!shown[i] || kept[i]) out.push_back(std::move(all[i]));
    for (auto& b : appended) out.push_back(std::move(b));
    all = std::move(out);
}

// Adds the agent or updates it in place, making the parts of the document it needs. A part that
// exists with the wrong type is a failure and is not overwritten, so a hand-edited mistake does
// not cost the user data.
Result<Update> save_into(Document& d, const AgentConfig& agent) {
    // Noted before object_at, since afterwards `agents` exists either way and a new one could not
    // be told from an old one.
    const bool had_agents = d.is_object() && d.contains("agents");
    auto agents = object_at(d, {"agents"});
    if (!agents) return fail(agents.error());
    if (!had_agents) (**agents)["defaults"] = Document::object();
    if (!(*agents)->contains("list")) (**agents)["list"] = Document::array();
    Document& list = (**agents)["list"];
    if (!list.is_array()) return not_an_array("agents.list");
    if (!d.contains("bindings")) d["bindings"] = Document::array();
    if (!d["bindings"].is_array()) return not_an_array("bindings");

    // Without a list the listing shows the tool's main agent; it stays first
    // when another agent is added, or the gateway would route everything to
    // the new one. As its id alone: what the listing shows for it are the
    // tool's defaults, not values the user chose.
    if (list.empty() && agent.id != "main") list.push_back(Document{{"id", "main"}});

    // Searched only after "main" may have been added, because push_back can move the elements and
    // would invalidate the iterator.
    auto same =
        std::find_if(list.begin(), list.end(), [&](const Document& e) { return has_string(e, "id", agent.id); });
    if (same != list.end())
        *same = stored_agent(agent, std::move(*same));
    else
        list.push_back(stored_agent(agent));
    // Needed for a new agent too: bindings left over under the same id are then matched against
    // the record or dropped, and not silently taken over.
    replace_bindings(d["bindings"], agent.id, agent.bindings);
    return Update::write;
}

// The folder is made after the document is stored; the agent stays saved
// when it cannot be made, but the reason is logged.
void make_workspace(const std::string& workspace) {
    // An empty path is stored as given; only the folder is skipped.
    if (workspace.empty()) {
        log::warn(log_target, "[Agent 管理] ✗ 工作空间路径为空，未创建文件夹");
        return;
    }
    // Only the folder's path is expanded. The document keeps the workspace as entered, "~"
    // included.
    const std::string dir = expand_home(workspace);
    if (auto s = files::make_dirs(dir); !s)
        log::warn(log_target, "[Agent 管理] ✗ 无法创建工作空间 {}: {}", dir, s.error());
}

}  // namespace

// Gives at least one agent: when the list is missing, of another type or empty, that is the
// built-in main agent. Callers can rely on a first element, as the default check below does.
std::vector<AgentConfig> agents_of(const Document& doc) {
    const Document* list = find(doc, {"agents", "list"});
    std::vector<AgentConfig> out;
    if (!list || !list->is_array() || list->empty()) {
        out.push_back(main_agent(doc));
        return out;
    }
    const BindingIndex bindings = index_bindings(doc);
    // An agent without a workspace of its own works in the defaults' one.
    const std::string workspace = defaults_workspace(doc);
    out.reserve(list->size());
    for (const auto& e : *list) out.push_back(listed_agent(e, bindings, workspace));
    // With no mark at all, the first agent is shown as the default: for unmarked a and b that is
    // a. This changes the returned records only, not the document.
    if (std::none_of(out.begin(), out.end(), [](const AgentConfig& a) { return a.isDefault; }))
        out.front().isDefault = true;
    return out;
}

// Writes the record over `old`, so members the manager does not know survive a save. Unset
// optional fields and empty lists are removed, not stored as null or [], which keeps the document
// in the form listed_agent reads.
Document stored_agent(const AgentConfig& agent, Document old) {
    // An old element that is not an object has nothing to keep and is replaced by a fresh one.
    Document e = old.is_object() ? std::move(old) : Document::object();
    e["id"] = agent.id;
    e["workspace"] = agent.workspace;
    // Not being the default is stored as absence, which listed_agent reads as false.
    if (agent.isDefault)
        e["default"] = true;
    else
        e.erase("default");
    // Name and emoji are stored in each save, so fallbacks that the page showed and sent back
    // become real members here.
    set_member(e, "identity", "name", Document(agent.name));
    set_member(e, "identity", "emoji", Document(agent.emoji));
    set_member(e, "identity", "theme", text_or_none(agent.theme));
    if (agent.agentDir)
        e["agentDir"] = *agent.agentDir;
    else
        e.erase("agentDir");
    // A model object ({primary, fallbacks}) keeps its other members.
    if (auto m = e.find("model"); m != e.end() && m->is_object())
        set_member(e, "model", "primary", text_or_none(agent.model));
    else if (agent.model)
        e["model"] = *agent.model;
    else
        e.erase("model");
    // For "off" the key is removed, and the section with it if nothing else is inside. A section
    // with other members loses only "mode".
    set_member(e, "sandbox", "mode",
               agent.sandboxMode == "off" ? std::nullopt : std::optional<Document>(agent.sandboxMode));
    // Three separate calls on one section: it disappears only when the last of its members goes,
    // so their order does not matter.
    set_member(e, "tools", "profile", text_or_none(agent.toolsProfile));
    set_member(e, "tools", "allow", list_or_none(agent.toolsAllow));
    set_member(e, "tools", "deny", list_or_none(agent.toolsDeny));
    set_member(e, "groupChat", "mentionPatterns", list_or_none(agent.mentionPatterns));
    set_member(e, "subagents", "allowAgents", list_or_none(agent.subagentAllow));
    return e;
}

std::string expand_home(const std::string& path) {
    // rfind with position 0 tests the prefix only. A form such as "~name/x" is not expanded and
    // comes back unchanged.
    if (path != "~" && path.rfind("~/", 0) != 0) return path;
    // Without a home folder the path stays relative, like the tool's own folder.
    const auto home = files::home_dir();
    // substr(1) drops the "~" but keeps the slash: with home /home/u, "~/x" becomes "/home/u/x",
    // and "~" alone becomes the home folder.
    return home ? *home + path.substr(1) : path;
}

Result<std::vector<AgentConfig>> get_agents_list() {
    log::info(log_target, "[Agent 管理] 获取 Agent 列表...");
    auto doc = load_config();
    if (!doc) {
        log::error(log_target, "[Agent 管理] ✗ 读取 Agent 列表失败: {}", doc.error());
        return fail(doc.error());
    }
    auto agents = agents_of(*doc);
    log::info(log_target, "[Agent 管理] ✓ 返回 {} 个 Agent", agents.size());
    return agents;
}

Result<std::string> save_agent(const AgentConfig& agent) {
    log::info(log_target, "[Agent 管理] 保存 Agent: {} ({})", agent.id, agent.name);
    // The edit runs inside update_config on the document it supplies, so save_into must not rely
    // on an earlier listing.
    if (auto s = update_config([&](Document& d) { return save_into(d, agent); }); !s) {
        log::error(log_target, "[Agent 管理] ✗ 保存 Agent {} 失败: {}", agent.id, s.error());
        return fail(s.error());
    }
    make_workspace(agent.workspace);
    log::info(log_target, "[Agent 管理] ✓ Agent {} 已保存", agent.id);
    return fmt::format("Agent {} 已保存", agent.name);
}

Result<std::string> delete_agent(const std::string& id) {
    log::info(log_target, "[Agent 管理] 删除 Agent: {}", id);
    // Refused before the document is touched, whether or not the list has an element with that id.
    if (id == "main") return fail("无法删除主 Agent");
    auto s = update_config([&](Document& d) -> Result<Update> {
        auto list = existing_list(d);
        if (!list) return fail(list.error());
        // Counts over both arrays, so bindings left behind by an agent no longer in the list still
        // lead to a write.
        std::size_t removed = 0;
        const auto drop = [&](Document& array, const char* key) {
            Document kept = Document::array();
            for (auto& e : array)
                if (!has_string(e, key, id)) kept.push_back(std::move(e));
            // Moving elements out leaves the length of `array` unchanged, so the difference is the
            // number dropped: 5 elements with 3 kept adds 2.
            removed += array.size() - kept.size();
            array = std::move(kept);
        };
        // The list may end up empty. agents_of and set_default_agent treat that like a missing
        // list, so the main agent is shown again.
        if (*list) drop(**list, "id");
        // Bindings of another type are passed over here, where save_into fails on them: there is
        // nothing in them to remove.
        if (auto b = d.find("bindings"); b != d.end() && b->is_array()) drop(*b, "agentId");
        // Nothing of it left: the file stays as it is.
        return removed ? Update::write : Update::skip;
    });
    if (!s) {
        log::error(log_target, "[Agent 管理] ✗ 删除 Agent {} 失败: {}", id, s.error());
        return fail(s.error());
    }
    log::info(log_target, "[Agent 管理] ✓ Agent {} 已删除", id);
    return fmt::format("Agent {} 已删除", id);
}

Result<std::string> set_default_agent(const std::string& id) {
    log::info(log_target, "[Agent 管理] 设置默认 Agent: {}", id);
    auto s = update_config([&](Document& d) -> Result<Update> {
        auto list = existing_list(d);
        if (!list) return fail(list.error());
        // No list: the main agent the listing shows is the default already.
        if (!*list || (*list)->empty()) {
            // Nothing to mark, so the file is not rewritten. Any other id is unknown, because
            // "main" is the only agent shown without a list.
            if (id == "main") return Update::skip;
            return no_such_agent(id);
        }
        Document& agents = **list;
        // Checked before the loop changes anything; otherwise an unknown id would clear the
        // present default and set no new one.
        if (std::none_of(agents.begin(), agents.end(), [&](const Document& e) { return has_string(e, "id", id); }))
            return no_such_agent(id);
        // Sets and clears in one pass, so no other agent keeps the mark. With a marked and b
        // chosen, a loses the member and b gains it.
        for (auto& e : agents) {
            // erase by key throws on a value that is not an object, so stray elements are left as
            // they are.
            if (!e.is_object()) continue;
            if (has_string(e, "id", id))
                e["default"] = true;
            else
                e.erase("default");
        }
        return Update::write;
    });
    if (!s) {
        log::error(log_target, "[Agent 管理] ✗ 设置默认 Agent {} 失败: {}", id, s.error());
        return fail(s.error());
    }
    log::info(log_target, "[Agent 管理] ✓ 默认 Agent 已设为 {}", id);
    return fmt::format("默认 Agent 已设为 {}", id);
}

}  // namespace ravlin::config

namespace ravlin {

// Each row joins a command name to a handler that turns the arguments into typed parameters, with
// the argument text between them where there are any. A member added to AgentConfig must also go
// into that text, from_args, listed_agent and stored_agent, or it is lost on the way to the
// document or back.
std::vector<Command> agent_commands() {
    using namespace config;
    return {
        {"get_agents_list", [](const Args&) { return get_agents_list(); }},
        {"save_agent",
         "agent: object {id, name, emoji, theme?, workspace, agentDir?, model?, isDefault, sandboxMode, "
         "toolsProfile?, toolsAllow, toolsDeny, bindings, mentionPatterns, subagentAllow}",
         [](const Args& a) { return save_agent(a.required<AgentConfig>("agent")); }},
        {"delete_agent", "agentId: string",
         [](const Args& a) { return delete_agent(a.required<std::string>("agentId")); }},
        {"set_default_agent", "agentId: string",
         [](const Args& a) { return set_default_agent(a.required<std::string>("agentId")); }},
    };
}

}  // namespace ravlin
