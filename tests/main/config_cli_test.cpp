// `ravlin-manager config history|diff|restore`, `backup`, `restore` and
// `diagnostics`: what each prints and returns.
#include "main/config_cli.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "commands/config/paths.h"
#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

using test::TempHome;

// Calls run_config_cli() inside the test process and checks the status, stdout and stderr it gives
// for the history, backup, restore and diagnostics verbs. run() hands it temporary files as its
// streams and a confirm function in place of a person, and drain() turns those files into strings.
// Each test has its own temporary home, whose files are compared before and after. An empty status
// means the verb was not one of these.
struct Ran {
    std::optional<int> status;
    std::string out, err;
};

// Writing left the position at the end, so it rewinds first. It also closes the file, which
// deletes a tmpfile(), so each stream can be drained once.
std::string drain(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
    std::fclose(f);
    return s;
}

// The default answer in run(): a test that goes on to write must have passed --yes or had nothing
// to confirm.
bool refuse(std::FILE*) { return false; }

// Puts the program's name in front, as in a real argv, so args[0] in a test is the verb. The array
// has no closing null pointer; the count alone marks its end.
Ran run(std::vector<const char*> args, bool (*confirm)(std::FILE*) = refuse) {
    args.insert(args.begin(), "ravlin-manager");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Ran r;
    r.status = run_config_cli(app_registry(), static_cast<int>(args.size()), args.data(), out, err, confirm);
    r.out = drain(out);
    r.err = drain(err);
    return r;
}

TEST(HistoryCli, ListsDiffsAndRestoresVersions) {
    TempHome home;
    EXPECT_EQ(run({"config", "history"}).out, "还没有历史版本\n");
    // Written directly, so there is no history yet. The save_config after it keeps this content as
    // version 1, which the steps below compare and restore.
    test::write_file(config::get_config_path(), "{\"a\": 1, \"apiKey\": \"sk-cli-secret-value\"}");
    ASSERT_TRUE(app_registry().invoke("save_config", {{"config", {{"a", 2}, {"apiKey", "sk-cli-other-value"}}}}).ok());

    auto listed = run({"config", "history"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("     1  "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  ravlin.json  save_config"), std::string::npos) << listed.out;

    auto diff = run({"config", "diff", "1"});
    EXPECT_EQ(diff.status, 0);
    // A changed secret is still listed as changed, with both values masked. The next check looks
    // for the prefix the two keys share, so it catches either one.
    EXPECT_NE(diff.out.find("  ~ a: 1 → 2\n  ~ apiKey: \"***\" → \"***\"\n"), std::string::npos) << diff.out;
    EXPECT_EQ(diff.out.find("sk-cli"), std::string::npos);

    auto restored = run({"config", "restore", "1"});
    EXPECT_EQ(restored.status, 0);
    EXPECT_EQ(restored.out, "ravlin.json 已恢复到版本 1\n");
    // The exact bytes return, spaces after the colons included, so the version was not written out
    // anew from parsed JSON.
    EXPECT_EQ(test::read_file(config::get_config_path()), "{\"a\": 1, \"apiKey\": \"sk-cli-secret-value\"}");

    auto missing = run({"config", "diff", "42"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "找不到历史版本 42\n");
}

TEST(HistoryCli, BackupThenRestoreAsksBeforeWriting) {
    TempHome home;
    test::write_file(config::get_env_path(), "export A=\"1\"\n");
    const std::string file = home.path() + "/b.json";
    auto saved = run({"backup", file.c_str(), "--with-secrets"});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, file + "\n");
    test::write_file(config::get_env_path(), "export A=\"2\"\n");

    // Without --yes the plan is printed and confirm is asked; refuse() says no, so the status is 1
    // and the file keeps "2".
    auto asked = run({"restore", file.c_str()});
    EXPECT_EQ(asked.status, 1);
    EXPECT_NE(asked.out.find("env: 将被修改\n  ~ A: \"2\" → \"1\"\n"), std::string::npos) << asked.out;
    EXPECT_EQ(asked.err, "未做任何修改（加 --yes 直接恢复）\n");
    EXPECT_EQ(test::read_file(config::get_env_path()), "export A=\"2\"\n");

    auto done = run({"restore", file.c_str(), "--yes"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(test::read_file(config::get_env_path()), "export A=\"1\"\n");
    // refuse() is in place here too, yet the status is 0: with nothing to change, a no makes no
    // difference.
    auto again = run({"restore", file.c_str()});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("当前配置与备份相同，无需恢复\n"), std::string::npos) << again.out;
}

TEST(HistoryCli, DiagnosticsWritesTheBundleWhereAsked) {
    TempHome home;
    const std::string file = home.path() + "/d.tar.gz";
    auto r = run({"diagnostics", file.c_str()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, file + "\n");
    EXPECT_TRUE(test::exists(file));
}

TEST(HistoryCli, WrongFormsShowUsageAndOtherVerbsAreNotOurs) {
    TempHome home;
    for (std::vector<const char*> args : {std::vector<const char*>{"config"},
                                          {"config", "diff"},
                                          {"config", "diff", "x1"},
                                          {"config", "restore", "-1"},
                                          {"config", "list"},
                                          {"backup"},
                                          {"backup", "--with-secrets"},
                                          {"restore", "a", "b"},
                                          {"diagnostics", "a", "b"}}) {
        // Known verbs with a wrong count of arguments, a version that is not a plain number or an
        // unknown subcommand all give 2 and the usage text.
        auto r = run(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_TRUE(r.err.starts_with("usage: ravlin-manager config history")) << r.err;
    }
    // An empty status is different from an error: the caller can try other verbs. The last entry
    // has the program's name alone.
    for (std::vector<const char*> args : {std::vector<const char*>{"serve"}, {"call", "get_config"}, {}})
        EXPECT_FALSE(run(args).status.has_value());
}

}  // namespace
}  // namespace ravlin
