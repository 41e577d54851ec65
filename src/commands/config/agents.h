#pragma once
// The gateway's agents: `agents.list` and the top-level `bindings` of the
// tool's document, seen by the interface as one flat record per agent.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/registry.h"
#include "base/result.h"

namespace ravlin::config {

// One channel (optionally one account of it) routed to an agent.
struct AgentBinding {
    std::string channel;
    std::optional<std::string> accountId;

    static AgentBinding from_args(const Args& a);
    bool operator==(const AgentBinding&) const = default;
};
RAVLIN_JSON_RECORD(AgentBinding, channel, accountId)

// Members keep the camelCase of the tool's document.
struct AgentConfig {
    std::string id;
    std::string name;
    std::string emoji;
    std::optional<std::string> theme;
    std::string workspace;
    std::optional<std::string> agentDir;
    std::optional<std::string> model;
    bool isDefault = false;
    std::string sandboxMode = "off";
    std::optional<std::string> toolsProfile;
    std::vector<std::string> toolsAllow;
    std::vector<std::string> toolsDeny;
    std::vector<AgentBinding> bindings;
    std::vector<std::string> mentionPatterns;
    std::vector<std::string> subagentAllow;

    static AgentConfig from_args(const Args& a);
};
RAVLIN_JSON_RECORD(AgentConfig, id, name, emoji, theme, workspace, agentDir, model, isDefault, sandboxMode,
                   toolsProfile, toolsAllow, toolsDeny, bindings, mentionPatterns, subagentAllow)

// The agents of a document as the interface sees them: the main agent alone
// when the list is missing, not an array or empty; the first one marked
// default when none is; `agents.defaults.workspace` for one without a
// workspace of its own.
std::vector<AgentConfig> agents_of(const Document& doc);

// The stored element for `agent`, built over `old` (the element it replaces,
// or an empty object): the members the record owns are set or removed, every
// other member of the old element stays.
Document stored_agent(const AgentConfig& agent, Document old = Document::object());

// A leading "~" (alone or before "/") as the home folder; the rest as typed.
std::string expand_home(const std::string& path);

Result<std::vector<AgentConfig>> get_agents_list();
Result<std::string> save_agent(const AgentConfig& agent);
Result<std::string> delete_agent(const std::string& id);
Result<std::string> set_default_agent(const std::string& id);

}  // namespace ravlin::config
