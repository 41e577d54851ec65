// The history under concurrent `ravlin-manager call` processes: two writers,
// one per file, while restores run. Every replaced state is kept, whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "commands/config/history.h"
#include "commands/config/paths.h"
#include "support/temp_home.h"

namespace ravlin::config::history {
namespace {

using test::TempHome;
namespace fs = std::filesystem;

// The interleaving differs from run to run, so the test accounts for contents instead of order. No
// writer repeats a value of its own, which makes the full set of possible states known beforehand;
// kept bytes outside that set can only be torn or foreign.
TEST(HistoryConcurrency, TwoWritersAndRestoresKeepEveryReplacedStateWhole) {
    TempHome home;
    constexpr int kWrites = 30;
    // Compact, unlike the indented form save_config writes, so the first document cannot be
    // confused with a saved one.
    const std::string initial_doc = "{\"n\": -1}";
    const std::string initial_env = "export E=\"-1\"\n";
    test::write_file(get_config_path(), initial_doc);
    test::write_file(get_env_path(), initial_env);
    const std::string bin = "'" + test::manager_bin() + "'";
    // Version 1: the document as it was, for the restores to put back.
    ASSERT_EQ(test::run_shell(bin + " call save_config '{\"config\":{\"n\":\"start\"}}' >/dev/null 2>&1").status, 0);

    // Each loop prints a tag such as doc7 only when a call fails. A bare wait returns 0 whatever
    // its background jobs did, so the exit status alone would hide failures and the output has to
    // be empty too.
    const std::string script =
        "docs() { for i in $(seq 0 " + std::to_string(kWrites - 1) + "); do " + bin +
        " call save_config \"{\\\"config\\\":{\\\"n\\\":$i}}\" >/dev/null 2>&1 || echo doc$i; done; }; "
        "envs() { for i in $(seq 0 " +
        std::to_string(kWrites - 1) + "); do " + bin +
        " call save_env_value \"{\\\"key\\\":\\\"E\\\",\\\"value\\\":\\\"$i\\\"}\" >/dev/null 2>&1 || echo env$i; "
        "done; }; "
        "restores() { for i in 1 2 3 4 5; do " +
        bin +
        " call restore_config_version '{\"id\":1}' >/dev/null 2>&1 || echo restore$i; done; }; "
        "docs & envs & restores & wait";
    const auto run = test::run_shell(script);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "") << "failed calls";

    // Every state each file ever had.
    std::set<std::string> docs = {initial_doc, "{\n  \"n\": \"start\"\n}"}, envs;
    for (int i = 0; i < kWrites; ++i) docs.insert(fmt::format("{{\n  \"n\": {}\n}}", i));
    // Starts at -1 because the initial env already has the form of a saved line.
    for (int i = -1; i < kWrites; ++i) envs.insert(fmt::format("export E=\"{}\"\n", i));

    std::map<std::string, int> by;
    std::multiset<std::string> kept_docs, kept_envs;
    std::map<std::string, std::string> files;  // "<id>." prefix → content
    for (const auto& e : fs::directory_iterator(history_dir()))
        files[e.path().filename().string().substr(0, 11)] = test::read_file(e.path());
    const auto versions = get_config_history().versions;
    // Has to come before the loop, where looking up a missing id in files would insert an empty
    // entry and change the count.
    EXPECT_EQ(versions.size(), files.size());
    for (const auto& v : versions) {
        // The id is padded to ten digits, so version 7 gives "0000000007.", the same 11 characters
        // that were cut from the file names as keys.
        const std::string& content = files[fmt::format("{:010}.", v.id)];
        ++by[v.by + " " + v.file];
        EXPECT_EQ(v.size, content.size()) << v.id;
        if (v.file == "env") {
            EXPECT_TRUE(envs.contains(content)) << "torn or unknown env version " << v.id << ": " << content;
            kept_envs.insert(content);
        } else {
            EXPECT_TRUE(docs.contains(content)) << "torn or unknown document version " << v.id << ": " << content;
            kept_docs.insert(content);
        }
    }
    // No save_config here finds its own bytes already in place, so none is skipped: one for
    // "start" and 30 from the loop make 31.
    EXPECT_EQ(by["save_config ravlin.json"], kWrites + 1);
    EXPECT_EQ(by["save_env_value env"], kWrites);
    EXPECT_EQ(by.count("outside ravlin.json") + by.count("outside env"), 0u) << "our own writes taken for outside ones";
    // Only a lower bound, since a restore that follows another directly finds the bytes of version
    // 1 already there. The first one always has something else to replace.
    EXPECT_GE(by["restore_config_version ravlin.json"], 1);

    // Each state replaced is among the kept ones: all but the one on disk now.
    for (const auto& d : docs)
        if (d != test::read_file(get_config_path())) {
            EXPECT_TRUE(kept_docs.contains(d)) << "lost: " << d;
        }
    for (const auto& e : envs)
        if (e != test::read_file(get_env_path())) {
            EXPECT_TRUE(kept_envs.contains(e)) << "lost: " << e;
        }
}

// A state folder on a full file system (a tiny tmpfs in a mount namespace of
// its own): the version cannot be written, the save goes on and says why.
TEST(HistoryOnAFullDisk, TheSaveGoesOnAndTheFailureIsLogged) {
    // The document stays in the temporary home, outside the full file system, so its own write
    // still has room.
    TempHome home;
    test::write_file(get_config_path(), "{\"a\": 1}");
    const std::string state = home.path() + "/state";
    fs::create_directories(state);
    // A trial mount, which vanishes with its namespace; the real script has to mount again.
    if (test::run_shell("unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs \"" + state + "\"' 2>&1").status != 0)
        GTEST_SKIP() << "NOT RUN: this machine allows no private mount namespace (unshare -m, mount -t tmpfs), so a "
                        "full file system cannot be made for the history folder";
    // Inside the inner shell $0 is the state folder and $1 the manager binary. The history folder
    // is made before the filling, so that it is the version that finds no room. cat ends in an
    // error once the space is gone, and the true after it keeps the && chain going.
    const std::string script =
        "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs \"$0\" && mkdir -p \"$0/ravlin-manager/history\" && "
        "(cat /dev/zero > \"$0/fill\" 2>/dev/null; true) && XDG_STATE_HOME=\"$0\" RAVLIN_MANAGER_LOG=warn \"$1\" "
        "call save_config \"{\\\"config\\\":{\\\"a\\\":2}}\" 2>&1; echo \"exit=$?\"' '" +
        state + "' '" + test::manager_bin() + "'";
    const auto run = test::run_shell(script);
    // The script ends with echo, so the manager's exit code is read from the printed text and not
    // from run.status.
    EXPECT_NE(run.out.find("exit=0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[配置历史] ✗ 未能保存历史版本（修改照常写入）"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
    EXPECT_EQ(test::read_file(get_config_path()), "{\n  \"a\": 2\n}");
}

}  // namespace
}  // namespace ravlin::config::history
