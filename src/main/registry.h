#pragma once
// The command registry: one table of name -> handler, shared by the window
// bridge, the browser bridge and `ravlin-manager call`.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "main/result.h"

namespace ravlin {

// Reply values keep member order as built (records with a specified order).
using Json = nlohmann::ordered_json;
// The tool's document: members sorted by key.
using Document = nlohmann::json;

// Thrown by Args when an argument is missing or ill-typed; the dispatcher turns
// it into the call's error before the command body runs.
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A JSON object argument (any object).
struct JsonObject {
    Json value;
};

class Args {
public:
    Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

    template <class T>
    T required(std::string_view key) const {
        const Json* v = find(key);
        if (!v || v->is_null())
            throw ArgumentError(fmt_missing(key));
        return convert<T>(key, *v);
    }

    // A missing key and null both mean absent.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const Json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return convert<T>(key, *v);
    }

private:
    const Json* find(std::string_view key) const;
    std::string fmt_missing(std::string_view key) const;
    std::string fmt_type(std::string_view key, std::string_view expected) const;

    template <class T>
    T convert(std::string_view key, const Json& v) const {
        if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) throw ArgumentError(fmt_type(key, "boolean"));
            return v.get<bool>();
        } else if constexpr (std::is_integral_v<T>) {
            if (!v.is_number_integer()) throw ArgumentError(fmt_type(key, "integer"));
            if (v.is_number_unsigned()) {
                const auto u = v.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    throw ArgumentError(fmt_type(key, "integer in range"));
                return static_cast<T>(u);
            }
            const auto s = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (s < 0) throw ArgumentError(fmt_type(key, "non-negative integer"));
                if (static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max())
                    throw ArgumentError(fmt_type(key, "integer in range"));
            } else if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) {
                throw ArgumentError(fmt_type(key, "integer in range"));
            }
            return static_cast<T>(s);
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) throw ArgumentError(fmt_type(key, "string"));
            return v.get<std::string>();
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            if (!v.is_array()) throw ArgumentError(fmt_type(key, "array of strings"));
            std::vector<std::string> out;
            for (const auto& e : v) {
                if (!e.is_string()) throw ArgumentError(fmt_type(key, "array of strings"));
                out.push_back(e.get<std::string>());
            }
            return out;
        } else if constexpr (std::is_same_v<T, JsonObject>) {
            if (!v.is_object()) throw ArgumentError(fmt_type(key, "object"));
            return JsonObject{v};
        } else if constexpr (std::is_same_v<T, Json>) {
            return v;
        } else {
            static_assert(sizeof(T) == 0, "unsupported argument type");
        }
    }

    std::string_view command_;
    const Json& object_;
};

using Handler = std::function<Result<Json>(const Args&)>;

struct Command {
    std::string_view name;
    Handler handler;
};

// Turns any command result into a reply: the value is converted to JSON.
template <class T>
Result<Json> reply(Result<T> r) {
    if (!r.ok()) return Failure{r.error()};
    if constexpr (std::is_same_v<T, Json>) return std::move(r.value());
    else return Json(std::move(r.value()));
}
// An optional value as itself, or null when absent.
template <class T>
Json json_or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

inline Result<Json> reply(Status s) {
    if (!s.ok()) return Failure{s.error()};
    return Json(nullptr);
}

// Each area contributes its rows; the registry joins them into one table.
std::vector<Command> config_commands();
std::vector<Command> service_commands();
std::vector<Command> process_commands();
std::vector<Command> gateway_token_commands();
std::vector<Command> installer_commands();
std::vector<Command> diagnostics_commands();

class Registry {
public:
    explicit Registry(std::vector<Command> commands);
    // The application's table: every area's rows.
    static const Registry& app();

    const Command* find(std::string_view name) const;
    // Runs one call on the calling thread. Never throws: unknown names,
    // argument errors and exceptions in bodies all become the failure message.
    Result<Json> invoke(std::string_view name, const Json& args) const;
    std::vector<std::string_view> names() const;

private:
    std::vector<Command> commands_;  // sorted by name
};

}  // namespace ravlin
