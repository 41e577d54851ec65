// The command registry: typed arguments by key, one reply per call.
#include <gtest/gtest.h>

#include <atomic>

#include "base/registry.h"

namespace ravlin {
namespace {

// A registry of probe commands: each echoes what it extracted.
Registry probes(std::atomic<int>* bodies) {
    return Registry({
        {"echo_port", [=](const Args& a) -> Result<Json> { auto v = a.required<std::uint16_t>("port"); ++*bodies; return Json(v); }},
        {"echo_lines",
         [=](const Args& a) -> Result<Json> { auto v = a.optional<std::uint64_t>("lines"); ++*bodies; return Json(v.value_or(100)); }},
        {"echo_ids", [=](const Args& a) -> Result<Json> { auto v = a.required<std::vector<std::string>>("issueIds"); ++*bodies; return Json(v); }},
        {"echo_obj", [=](const Args& a) -> Result<Json> { auto v = a.required<JsonObject>("agent"); ++*bodies; return v.value; }},
        {"echo_flag", [=](const Args& a) -> Result<Json> { auto v = a.required<bool>("enabled"); ++*bodies; return Json(v); }},
        {"fails", [](const Args&) -> Result<Json> { return fail("出错了: 原因"); }},
        {"throws", [](const Args&) -> Result<Json> { throw std::runtime_error("boom"); }},
    });
}

TEST(Registry, TypedArgumentExtraction) {
    std::atomic<int> bodies{0};
    const Registry r = probes(&bodies);
    struct Case {
        const char* name;
        const char* args;
        const char* value;  // nullptr: expect the error
        const char* error;
    } cases[] = {
        {"echo_port", R"({"port":18789})", "18789", nullptr},
        {"echo_port", R"({"port":0,"other":"ignored"})", "0", nullptr},
        {"echo_port", R"({"port":65536})", nullptr, "invalid args `port` for command `echo_port`: expected integer in range"},
        {"echo_port", R"({"port":-1})", nullptr, "invalid args `port` for command `echo_port`: expected non-negative integer"},
        {"echo_port", R"({"port":1.5})", nullptr, "invalid args `port` for command `echo_port`: expected integer"},
        {"echo_port", R"({"port":"80"})", nullptr, "invalid args `port` for command `echo_port`: expected integer"},
        {"echo_port", R"({})", nullptr, "command echo_port missing required key port"},
        {"echo_lines", R"({})", "100", nullptr},
        {"echo_lines", R"({"lines":null})", "100", nullptr},
        {"echo_lines", R"({"lines":3})", "3", nullptr},
        {"echo_lines", R"(null)", "100", nullptr},
        {"echo_lines", R"({"lines":-3})", nullptr, "invalid args `lines` for command `echo_lines`: expected non-negative integer"},
        {"echo_ids", R"({"issueIds":["a","b"]})", R"(["a","b"])", nullptr},
        {"echo_ids", R"({"issueIds":["a",1]})", nullptr, "invalid args `issueIds` for command `echo_ids`: expected array of strings"},
        {"echo_obj", R"({"agent":{"b":1,"a":2}})", R"({"b":1,"a":2})", nullptr},
        {"echo_obj", R"({"agent":[]})", nullptr, "invalid args `agent` for command `echo_obj`: expected object"},
        {"echo_flag", R"({"enabled":true})", "true", nullptr},
        {"echo_flag", R"({"enabled":1})", nullptr, "invalid args `enabled` for command `echo_flag`: expected boolean"},
        {"fails", R"({})", nullptr, "出错了: 原因"},
        {"throws", R"({})", nullptr, "command throws failed: boom"},
        {"Echo_port", R"({"port":1})", nullptr, "command Echo_port not found"},
        {"echo_port", R"("x")", nullptr, "invalid args for command `echo_port`: expected a JSON object"},
    };
    for (const auto& c : cases) {
        const int before = bodies;
        auto out = r.invoke(c.name, Json::parse(c.args));
        if (c.value) {
            ASSERT_TRUE(out.ok()) << c.name << c.args << ": " << out.error();
            EXPECT_EQ(out.value().dump(), c.value) << c.name << c.args;
        } else {
            ASSERT_FALSE(out.ok()) << c.name << c.args;
            EXPECT_EQ(out.error(), c.error);
            if (std::string_view(c.name).substr(0, 4) == "echo") { EXPECT_EQ(bodies, before) << "body ran"; }
        }
    }
}

}  // namespace
}  // namespace ravlin
