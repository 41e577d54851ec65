#pragma once
// The command registry: one table of name -> handler, shared by the window
// bridge, the browser bridge and `ravlin-manager call`.
//
// A row is a name, the arguments it reads (omitted when it reads none) and a
// body taking the call's arguments; the body returns whatever the command
// produces (a value, an optional, a Result or a Status) and the row turns it
// into the reply:
//
//   {"get_logs", "lines?: integer", [](const Args& a) { return get_logs(a.optional<std::uint64_t>("lines")); }}
//
// The declaration is what `ravlin-manager commands` and `help` show. In the
// app's registry it is also enforced: reading a key the row does not
// declare, or reading a declared optional key as required (or the other way
// round), fails the call, so the listing cannot drift from the code.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ravlin {

// Thrown by Args when an argument is missing or ill-typed; the dispatcher turns
// it into the call's error before the command body runs.
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One argument as a row declares it: "key: type", "key?: type" when it may be
// absent. The type is text for people ("string", "object {id, name}").
struct Param {
    std::string key;
    std::string type;
    bool required = true;
};
// "a: string, b?: object {x, y}": commas inside (), [] and {} belong to the type.
std::vector<Param> parse_params(std::string_view signature);

// A JSON object argument (any object).
struct JsonObject {
    Json value;
};

// The members of one JSON object, read by key. Records read from an argument
// declare `static T from_args(const Args&)`; their members are then read
// the same way and an error names the whole path ("models[0].id").
class Args {
public:
    // `declared`: the row's arguments, checked on every top-level read; null
    // reads any key.
    Args(std::string_view command, const Json& object, std::string path = {},
         const std::vector<Param>* declared = nullptr)
        : command_(command), object_(object), path_(std::move(path)), declared_(declared) {}

    template <class T>
    T required(std::string_view key) const {
        check_declared(key, true);
        const Json* v = find(key);
        if (!v || v->is_null()) throw ArgumentError(fmt_missing(key));
        return convert<T>(path_ + std::string(key), *v);
    }

    // A missing key and null both mean absent.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        check_declared(key, false);
        const Json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return convert<T>(path_ + std::string(key), *v);
    }

    bool has(std::string_view key) const { return find(key) != nullptr; }
    const Json& object() const { return object_; }

private:
    template <class T>
    struct is_vector : std::false_type {};
    template <class U>
    struct is_vector<std::vector<U>> : std::true_type {
        using element = U;
    };

    const Json* find(std::string_view key) const;
    void check_declared(std::string_view key, bool required) const;
    std::string fmt_missing(std::string_view key) const;
    std::string fmt_type(const std::string& where, std::string_view expected) const;

    template <class T>
    T convert(const std::string& where, const Json& v) const {
        if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) throw ArgumentError(fmt_type(where, "boolean"));
            return v.get<bool>();
        } else if constexpr (std::is_integral_v<T>) {
            if (!v.is_number_integer()) throw ArgumentError(fmt_type(where, "integer"));
            if (v.is_number_unsigned()) {
                const auto u = v.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    throw ArgumentError(fmt_type(where, "integer in range"));
                return static_cast<T>(u);
            }
            const auto s = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (s < 0) throw ArgumentError(fmt_type(where, "non-negative integer"));
                if (static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max())
                    throw ArgumentError(fmt_type(where, "integer in range"));
            } else if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) {
                throw ArgumentError(fmt_type(where, "integer in range"));
            }
            return static_cast<T>(s);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!v.is_number()) throw ArgumentError(fmt_type(where, "number"));
            return v.get<T>();
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) throw ArgumentError(fmt_type(where, "string"));
            return v.get<std::string>();
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            if (!v.is_array()) throw ArgumentError(fmt_type(where, "array of strings"));
            std::vector<std::string> out;
            for (const auto& e : v) {
                if (!e.is_string()) throw ArgumentError(fmt_type(where, "array of strings"));
                out.push_back(e.get<std::string>());
            }
            return out;
        } else if constexpr (is_vector<T>::value) {
            if (!v.is_array()) throw ArgumentError(fmt_type(where, "array"));
            T out;
            for (std::size_t i = 0; i < v.size(); ++i)
                out.push_back(convert<typename is_vector<T>::element>(where + "[" + std::to_string(i) + "]", v[i]));
            return out;
        } else if constexpr (std::is_same_v<T, JsonObject>) {
            if (!v.is_object()) throw ArgumentError(fmt_type(where, "object"));
            return JsonObject{v};
        } else if constexpr (std::is_same_v<T, Json>) {
            return v;
        } else if constexpr (requires(const Args& a) { T::from_args(a); }) {
            if (!v.is_object()) throw ArgumentError(fmt_type(where, "object"));
            return T::from_args(Args(command_, v, where + "."));
        } else {
            static_assert(sizeof(T) == 0, "unsupported argument type");
        }
    }

    std::string_view command_;
    const Json& object_;
    std::string path_;  // "" at the top, "agent." inside a record
    const std::vector<Param>* declared_;
};

// Every command result becomes a reply the same way: a value as its JSON, an
// empty optional as null, a failure (of a Result or a Status) as its
// message, a successful Status as null.
template <class T>
Result<Json> reply(T value) {
    return Json(std::move(value));
}
template <class T>
Result<Json> reply(std::optional<T> value) {
    return value ? Json(std::move(*value)) : Json(nullptr);
}
template <class T>
Result<Json> reply(Result<T> r) {
    if (!r.ok()) return Failure{r.error()};
    return Json(std::move(r.value()));
}
inline Result<Json> reply(Result<Json> r) { return r; }
inline Result<Json> reply(Status s) {
    if (!s.ok()) return Failure{s.error()};
    return Json(nullptr);
}

using Handler = std::function<Result<Json>(const Args&)>;

struct Command {
    template <class Body>
    Command(std::string_view n, Body body) : Command(n, {}, std::move(body)) {}
    template <class Body>
    Command(std::string_view n, std::string_view signature, Body body)
        : name(n),
          params(parse_params(signature)),
          handler([body = std::move(body)](const Args& a) -> Result<Json> { return reply(body(a)); }) {}

    std::string_view name;
    std::vector<Param> params;
    Handler handler;
};

class Registry {
public:
    explicit Registry(std::vector<Command> commands);
    // Calls check their reads against the rows' declared arguments (the app's table).
    static Registry declared(std::vector<Command> commands);

    const Command* find(std::string_view name) const;
    // Runs one call on the calling thread. Never throws: unknown names,
    // argument errors and exceptions in bodies all become the failure message.
    Result<Json> invoke(std::string_view name, const Json& args) const;
    std::vector<std::string_view> names() const;
    const std::vector<Command>& commands() const { return commands_; }  // sorted by name

private:
    std::vector<Command> commands_;  // sorted by name
    bool check_declared_ = false;
};

// The name of the command running on this thread ("" outside one): what
// writers record as the author of a change.
std::string_view current_command();

}  // namespace ravlin
