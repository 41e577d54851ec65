#pragma once
// The two JSON forms of the core, and records declared once with their JSON
// form.
//
//   struct PluginStatus { bool installed; std::optional<std::string> version; };
//   RAVLIN_JSON_RECORD(PluginStatus, installed, version)
//
// gives {"installed": …, "version": … or null}: members in the order of the
// declaration, an empty optional as null. Declare it in the record's
// namespace so `Json(record)` finds it.
#include <optional>

#include <nlohmann/json.hpp>

namespace ravlin {

// Replies keep member order as built (records with a specified order).
using Json = nlohmann::ordered_json;
// The tool's document: members sorted by key.
using Document = nlohmann::json;

}  // namespace ravlin

namespace nlohmann {

// An empty optional is null, never a missing member.
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class J>
    static void to_json(J& j, const std::optional<T>& v) {
        if (v)
            j = *v;
        else
            j = nullptr;
    }
};

}  // namespace nlohmann

#define RAVLIN_JSON_MEMBER(member) ravlin_json_out[#member] = ravlin_json_in.member;
#define RAVLIN_JSON_RECORD(Type, ...)                                                  \
    inline void to_json(::ravlin::Json& ravlin_json_out, const Type& ravlin_json_in) { \
        ravlin_json_out = ::ravlin::Json::object();                                    \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(RAVLIN_JSON_MEMBER, __VA_ARGS__))     \
    }
