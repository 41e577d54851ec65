/*
 * Looks up a command by name, runs its handler and turns whatever goes wrong into a failure
 * result. The registry keeps its rows sorted so that lookup is a binary search. invoke wraps the
 * JSON arguments in an Args, which finds and checks each key at the moment the body reads it, and
 * reports problems by throwing ArgumentError back to invoke. While a body runs, its command's name
 * is held in a thread-local that current_command returns.
 */
#include "base/registry.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "base/text.h"

namespace ravlin {
namespace {
// Per thread, so calls running in parallel do not overwrite each other's name.
thread_local std::string_view running_command;
}  // namespace

std::string_view current_command() { return running_command; }

// A key holding null is found: has() reports it as present, while required and optional treat it
// as absent. The pointer leads into the caller's JSON.
const Json* Args::find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
}

void Args::check_declared(std::string_view key, bool required) const {
    // Only top-level reads are checked: a row declares its arguments, not the members of a record
    // inside one.
    if (!declared_ || !path_.empty()) return;
    auto it = std::find_if(declared_->begin(), declared_->end(), [&](const Param& p) { return p.key == key; });
    if (it == declared_->end())
        throw ArgumentError(
            fmt::format("command `{}` reads argument `{}`, which its row does not declare", command_, key));
    if (it->required != required)
        throw ArgumentError(fmt::format("command `{}` reads argument `{}` as {}, but its row declares it {}", command_,
                                        key, required ? "required" : "optional",
                                        it->required ? "required" : "optional"));
}

// Splits at commas outside brackets. In "a: string, b?: object {x, y}" the comma after x is seen
// at depth 1 and stays in the type, giving a (required) and b (optional). Empty parts are dropped,
// so "" declares nothing.
std::vector<Param> parse_params(std::string_view signature) {
    std::vector<Param> out;
    auto add = [&](std::string_view part) {
        part = text::trim(part);
        if (part.empty()) return;
        // The first colon ends the key; later ones belong to the type. Without a colon the whole
        // part is the key and the type stays empty.
        const auto colon = part.find(':');
        Param p;
        std::string_view key = text::trim(part.substr(0, colon));
        if (text::ends_with(key, "?")) {
            p.required = false;
            key.remove_suffix(1);
        }
        p.key = std::string(key);
        if (colon != std::string_view::npos) p.type = std::string(text::trim(part.substr(colon + 1)));
        out.push_back(std::move(p));
    };
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        const char c = signature[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) {
            add(signature.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last part has no comma after it, so the loop never adds it.
    add(signature.substr(start));
    return out;
}

std::string Args::fmt_missing(std::string_view key) const {
    return fmt::format("command {} missing required key {}{}", command_, path_, key);
}

// `where` is already the full path, such as "models[0].id", whereas fmt_missing puts path_ before
// the bare key itself.
std::string Args::fmt_type(const std::string& where, std::string_view expected) const {
    return fmt::format("invalid args `{}` for command `{}`: expected {}", where, command_, expected);
}

Registry Registry::declared(std::vector<Command> commands) {
    Registry r(std::move(commands));
    r.check_declared_ = true;
    return r;
}

Registry::Registry(std::vector<Command> commands) : commands_(std::move(commands)) {
    // find's binary search needs this order. Names should be unique: std::sort does not keep equal
    // ones in their given order.
    std::sort(commands_.begin(), commands_.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
}

const Command* Registry::find(std::string_view name) const {
    auto it = std::lower_bound(commands_.begin(), commands_.end(), name,
                               [](const Command& c, std::string_view n) { return c.name < n; });
    // lower_bound stops at the first name not less than the one sought, so "get_log" could land on
    // "get_logs"; hence the equality test.
    return it != commands_.end() && it->name == name ? &*it : nullptr;
}

Result<Json> Registry::invoke(std::string_view name, const Json& args) const {
    const Command* command = find(name);
    if (!command) return fail(fmt::format("command {} not found", name));
    // Arguments must be one JSON object; null (no arguments at all) reads as {}.
    static const Json empty = Json::object();
    if (!args.is_null() && !args.is_object())
        return fail(fmt::format("invalid args for command `{}`: expected a JSON object", name));
    // Restored on the way out: a body may run another command.
    struct Running {
        // Initialised before the constructor body overwrites the name. If A's body invokes B, B's
        // guard saves "A" and its destructor puts it back, even when an exception leaves the body.
        std::string_view outer = running_command;
        explicit Running(std::string_view name) { running_command = name; }
        ~Running() { running_command = outer; }
    } running(command->name);
    try {
        // Args keeps a reference to the JSON, which is why `empty` is static and not a temporary.
        return command->handler(
            Args(command->name, args.is_null() ? empty : args, {}, check_declared_ ? &command->params : nullptr));
    } catch (const ArgumentError& e) {
        // Must precede the std::exception handler, which would also catch ArgumentError and put
        // "command … failed:" before its message.
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(fmt::format("command {} failed: {}", name, e.what()));
    } catch (...) {
        return fail(fmt::format("command {} failed", name));
    }
}

std::vector<std::string_view> Registry::names() const {
    std::vector<std::string_view> out;
    for (const auto& c : commands_) out.push_back(c.name);
    return out;
}

}  // namespace ravlin
