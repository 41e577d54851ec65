#pragma once
// Walking the tool's document.
//
// The rule: command files never walk the document by hand. They read a
// member with `find`, make sure an object exists with `object_at` (which
// words the error when something else is in the way), and keep the plugin
// lists with the plugin helpers. Members the manager does not know are never
// touched.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ravlin::config {

using Path = std::initializer_list<std::string_view>;

// "a.b.c"
std::string dotted(Path path);

// The member at `path`, or nullptr when it or an object on the way is missing
// (or the way holds something that is not an object).
const Document* find(const Document& doc, Path path);
// The string at `path`, or nothing when it is missing or not a string.
std::optional<std::string> find_string(const Document& doc, Path path);

// The object at `path`; every missing member on the way (and at the end) is
// added as an empty object. Fails, changing nothing, when the root or a member
// on the way holds something else: "配置文件格式无效: gateway.auth 不是 JSON 对象".
Result<Document*> object_at(Document& doc, Path path);

// --- plugins.allow (array of names) and plugins.entries (name -> object) ---

// `plugins`, created as {"allow": [], "entries": {}} when missing, with a
// missing `allow` or `entries` added. Fails when `plugins` or
// `plugins.entries` holds something that is not an object.
Result<Document*> plugins_section(Document& doc);
// Appends `name` when `allow` is an array without it; any other `allow` is
// left as it is.
void allow_add(Document& plugins, std::string_view name);
// Removes every string element equal to `name` when `allow` is an array,
// keeping the order of the rest.
void allow_remove(Document& plugins, std::string_view name);
// plugins.entries.<name> = value, replacing what was there.
void entry_set(Document& plugins, std::string_view name, Document value);
// plugins.entries.<name>.enabled = true, every other member of the entry
// (the plugin's own settings) kept; an entry that is not an object is replaced.
void entry_enable(Document& plugins, std::string_view name);
void entry_remove(Document& plugins, std::string_view name);

}  // namespace ravlin::config
