// Fuzz target: command arguments as `call`, the window and browser mode read
// them (strict JSON with the nesting limit), then typed by the registry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/registry.h"

namespace {

using namespace ravlin;

// An element type of the "models" command: required<std::vector<Model>> builds each one through
// from_args, so objects nested in an array are typed too.
struct Model {
    std::string id;
    std::optional<std::uint64_t> window;
    std::optional<std::vector<std::string>> input;
    static Model from_args(const Args& a) {
        return {a.required<std::string>("id"), a.optional<std::uint64_t>("contextWindow"),
                a.optional<std::vector<std::string>>("input")};
    }
};

const Registry& registry() {
    // Built on the first call and kept for all later inputs.
    static const Registry r({
        {"text",
         [](const Args& a) { return a.required<std::string>("key") + a.optional<std::string>("value").value_or(""); }},
        {"lines", [](const Args& a) { return a.optional<std::uint64_t>("lines").value_or(100); }},
        {"port", [](const Args& a) { return a.required<std::uint16_t>("port"); }},
        {"ids", [](const Args& a) { return a.required<std::vector<std::string>>("issueIds").size(); }},
        {"models",
         [](const Args& a) {
             std::size_t n = 0;
             // Reads the typed values back: ids "ab" and "c" with windows 9 and none give 2 + 2 +
             // 1 + 0 = 5.
             for (const auto& m : a.required<std::vector<Model>>("models")) n += m.id.size() + m.window.value_or(0) % 7;
             return n;
         }},
        {"object", [](const Args& a) { return a.required<JsonObject>("config").value.size(); }},
        {"any", [](const Args& a) { return a.required<Json>("config"); }},
        {"flag", [](const Args& a) { return a.required<bool>("enabled"); }},
        {"number", [](const Args& a) { return a.required<double>("x"); }},
    });
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto args = read_json<Json>(text);
    if (!args) return 0;
    // Every command gets the same arguments. With {"port":80}, "port" and "lines" (by its default
    // of 100) can succeed, while the others lack a required key.
    for (auto name : registry().names()) {
        auto out = registry().invoke(name, *args);
        // A refused argument is a normal outcome and is passed over. The replace handler keeps
        // dump from throwing on invalid UTF-8, which would end the run as a crash.
        if (out.ok()) (void)out.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return 0;
}
