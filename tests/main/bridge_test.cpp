// The command registry and the page bridge's encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "main/registry.h"
#include "main/window.h"
#include "main/worker_pool.h"
#include "support/temp_home.h"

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

TEST(Registry, AppTableHasTheConfigCommands) {
    const auto& app = Registry::app();
    for (const char* name : {"get_config", "save_config", "get_env_value", "save_env_value"})
        EXPECT_NE(app.find(name), nullptr) << name;
    EXPECT_EQ(app.find("getConfig"), nullptr);
}

TEST(PageJson, SurvivesEveryTroublesomeText) {
    const std::string nasty = "q\" b\\ \n\r\t </script> \xE2\x80\xA8 \xE2\x80\xA9 🦞 𝄞 é \x01";
    const std::string js = to_page_json(Json(nasty));
    EXPECT_EQ(js.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(js.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_EQ(js.find('\n'), std::string::npos);
    // It is still JSON meaning exactly the same text.
    EXPECT_EQ(Json::parse(js).get<std::string>(), nasty);
    // Invalid UTF-8 from a child's output does not break the reply.
    EXPECT_EQ(Json::parse(to_page_json(Json(std::string("a\xff" "b")))).get<std::string>(), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(reply_script(7, false, to_page_json(Json("x"))), "window.__RAVLIN__&&window.__RAVLIN__.__reply(7,false,\"x\");");
}

TEST(WorkerPool, ALongCallNeverDelaysAnother) {
    WorkerPool pool;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> done{0};
    pool.submit([&, released] { released.wait(); ++done; });
    std::promise<void> quick;
    pool.submit([&] { quick.set_value(); });
    // The quick task finishes while the long one still holds its worker.
    EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done, 0);
    release.set_value();
}

TEST(WorkerPool, ManyCallsAtOnceAllRunAndIdleWorkersAreReused) {
    WorkerPool pool(std::chrono::milliseconds(200));
    std::mutex mu;
    std::condition_variable cv;
    int finished = 0;
    for (int i = 0; i < 64; ++i)
        pool.submit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(mu);
            ++finished;
            cv.notify_all();
        });
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return finished == 64; }));
    lock.unlock();
    // Idle workers leave after their timeout.
    for (int i = 0; i < 100 && pool.threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.threads(), 0u);
}

TEST(CallMode, PrintsJsonAndExitStatus) {
    test::TempHome home;
    const std::string bin = "'" + test::manager_bin() + "'";
    auto ok = test::run_shell(bin + " call save_env_value '{\"key\":\"K\",\"value\":\"v\"}' 2>/dev/null");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "\"环境变量已保存\"\n");
    auto value = test::run_shell(bin + " call get_env_value '{\"key\":\"K\"}' 2>/dev/null");
    EXPECT_EQ(value.out, "\"v\"\n");
    auto missing = test::run_shell(bin + " call no_such_command 2>/dev/null");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "\"command no_such_command not found\"\n");
    auto bad_json = test::run_shell(bin + " call get_config '{nope' 2>/dev/null");
    EXPECT_EQ(bad_json.status, 1);
    auto logs = test::run_shell(bin + " call get_config 2>&1 >/dev/null");
    EXPECT_NE(logs.out.find("INFO  ravlin_manager::commands::config] [获取配置] ✓ 配置读取成功"), std::string::npos)
        << logs.out;
}

}  // namespace
}  // namespace ravlin
