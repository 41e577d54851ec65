#include "commands/config/sections.h"

#include <fmt/format.h>

namespace ravlin::config {
namespace {

Failure not_an_object(std::string_view where) {
    if (where.empty()) return fail("配置文件格式无效: 顶层不是 JSON 对象");
    return fail(fmt::format("配置文件格式无效: {} 不是 JSON 对象", where));
}

}  // namespace

std::string dotted(Path path) {
    std::string out;
    for (auto key : path) {
        if (!out.empty()) out += '.';
        out += key;
    }
    return out;
}

const Document* find(const Document& doc, Path path) {
    const Document* at = &doc;
    for (auto key : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

std::optional<std::string> find_string(const Document& doc, Path path) {
    const Document* v = find(doc, path);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

Result<Document*> object_at(Document& doc, Path path) {
    if (!doc.is_object()) return not_an_object("");
    // Checked before anything is added, so a failure leaves the document as it was.
    std::string where;
    const Document* at = &doc;
    for (auto key : path) {
        where += (where.empty() ? "" : ".") + std::string(key);
        auto it = at->find(key);
        if (it == at->end()) break;  // this one and the rest are added below
        if (!it->is_object()) return not_an_object(where);
        at = &*it;
    }
    Document* out = &doc;
    for (auto key : path) {
        auto it = out->find(key);
        if (it == out->end()) it = out->emplace(std::string(key), Document::object()).first;
        out = &*it;
    }
    return out;
}

Result<Document*> plugins_section(Document& doc) {
    auto plugins = object_at(doc, {"plugins"});
    if (!plugins) return plugins;
    Document& p = **plugins;
    if (!p.contains("allow")) p["allow"] = Document::array();
    if (!p.contains("entries")) p["entries"] = Document::object();
    if (!p["entries"].is_object()) return not_an_object("plugins.entries");
    return plugins;
}

void allow_add(Document& plugins, std::string_view name) {
    auto it = plugins.find("allow");
    if (it == plugins.end() || !it->is_array()) return;
    for (const auto& e : *it)
        if (e.is_string() && e.get_ref<const std::string&>() == name) return;
    it->push_back(std::string(name));
}

void allow_remove(Document& plugins, std::string_view name) {
    auto it = plugins.find("allow");
    if (it == plugins.end() || !it->is_array()) return;
    Document kept = Document::array();
    for (auto& e : *it)
        if (!(e.is_string() && e.get_ref<const std::string&>() == name)) kept.push_back(std::move(e));
    *it = std::move(kept);
}

void entry_set(Document& plugins, std::string_view name, Document value) {
    plugins["entries"][std::string(name)] = std::move(value);
}

void entry_enable(Document& plugins, std::string_view name) {
    Document& entry = plugins["entries"][std::string(name)];
    if (!entry.is_object()) entry = Document::object();
    entry["enabled"] = true;
}

void entry_remove(Document& plugins, std::string_view name) {
    auto it = plugins.find("entries");
    if (it != plugins.end() && it->is_object()) it->erase(std::string(name));
}

}  // namespace ravlin::config
