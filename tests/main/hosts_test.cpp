// Saved hosts, the addresses handed to ssh, and how ssh's failures are worded.
#include "main/hosts.h"

#include <gtest/gtest.h>

#include "main/app_commands.h"
#include "main/ssh_command.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

// One row of the parse table. A null destination means the text must be refused. Port 0 can stand
// for "no port" because an explicit port 0 is itself one of the refused inputs, so the two cannot
// be confused.
struct TargetCase {
    const char* name;
    const char* text;
    const char* destination;  // nullptr: refused
    int port;                 // 0: none
};

class SshTargets : public ::testing::TestWithParam<TargetCase> {};

// A refused row returns early, as there is no destination or port to compare. The streamed
// t->destination is evaluated only when the expectation fails, which is when t does hold a value.
TEST_P(SshTargets, ParseOrRefuse) {
    const auto& c = GetParam();
    auto t = hosts::parse_ssh_target(c.text);
    if (!c.destination) {
        EXPECT_FALSE(t.ok()) << t->destination;
        return;
    }
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->destination, c.destination);
    EXPECT_EQ(t->port.value_or(0), c.port);
}

// The lambda names the instances after their rows, so row names must stay unique and made of
// letters and digits. Brackets around an IPv6 address are dropped from the destination, while a
// zone such as %eth0 stays. Ports 0 and 65536 lie just outside the accepted range on either side.
INSTANTIATE_TEST_SUITE_P(
    Hosts, SshTargets,
    ::testing::Values(TargetCase{"Alias", "box", "box", 0}, TargetCase{"UserHost", "me@server.lan", "me@server.lan", 0},
                      TargetCase{"UserHostPort", "me@10.0.0.2:2222", "me@10.0.0.2", 2222},
                      TargetCase{"V6WithPort", "me@[::1]:22", "me@::1", 22},
                      TargetCase{"V6", "[fe80::1%eth0]", "fe80::1%eth0", 0},
                      // Anything ssh could read as an option, or a shell as more than a word.
                      TargetCase{"OptionAsHost", "-oProxyCommand=touch /tmp/x", nullptr, 0},
                      TargetCase{"OptionAsUser", "-F@host", nullptr, 0},
                      TargetCase{"Space", "me@host other", nullptr, 0},
                      TargetCase{"Semicolon", "host;reboot", nullptr, 0}, TargetCase{"Empty", "", nullptr, 0},
                      TargetCase{"PortZero", "host:0", nullptr, 0}, TargetCase{"PortTooBig", "host:65536", nullptr, 0},
                      TargetCase{"EmptyPort", "host:", nullptr, 0}, TargetCase{"EmptyUser", "@host", nullptr, 0},
                      TargetCase{"Newline", "host\nProxyCommand x", nullptr, 0}),
    [](const auto& info) { return info.param.name; });

TEST(SshArguments, StrictAndQuietWithTheConfigFileAndAFixedCommand) {
    const auto args = hosts::ssh_arguments({"me@host", 2222}, "/h/.ssh/config");
    const std::string joined = [&] {
        std::string s;
        // The space after each argument lets a search for " -a " match a whole argument and not
        // part of a longer one.
        for (const auto& a : args) s += a + " ";
        return s;
    }();
    // rfind with position 0 can only match at the start, so this is a "starts with" test.
    EXPECT_EQ(joined.rfind("-F /h/.ssh/config ", 0), 0u) << joined;
    for (const char* must : {"BatchMode=yes", "StrictHostKeyChecking=yes", " -a ", " -T ", "-p 2222 "})
        EXPECT_NE(joined.find(must), std::string::npos) << must;
    // Keeps the size() - 3 index below from wrapping around on a short list.
    ASSERT_GE(args.size(), 3u);
    // "--" ends option parsing, so ssh takes the next word as the destination whatever it looks
    // like. The remote command has to come last, and the port travels as -p instead of in the
    // destination.
    EXPECT_EQ(args[args.size() - 3], "--");
    EXPECT_EQ(args[args.size() - 2], "me@host");
    EXPECT_EQ(args.back(), "ravlin-manager bridge");
    // Without a config file the -F pair is absent, so -T becomes the first argument.
    EXPECT_EQ(hosts::ssh_arguments({"h", std::nullopt}, std::nullopt).front(), "-T");
}

TEST(SshFailures, EachCauseHasItsCodeAndSaysWhatToDo) {
    // exit is ssh's exit status, err its error output, code the expected class and says a piece of
    // text the message must contain.
    struct Case {
        std::optional<int> exit;
        const char* err;
        const char* code;
        const char* says;
    };
    // ssh exits with 255 for its own errors; other values come from the remote command, such as
    // the shell's 127 for a command it cannot find. Both host key rows end in the same
    // "verification failed" line, so only the earlier lines tell an unknown key from a changed
    // one. The row order matters: cases[4] is used again below.
    const Case cases[] = {
        {255, "ssh: connect to host 10.0.0.9 port 22: Connection refused\r\n", "unreachable", "Connection refused"},
        {255, "ssh: Could not resolve hostname nope: Name or service not known\n", "unreachable", "nope"},
        {255, "me@host: Permission denied (publickey).\n", "auth", "ssh-agent"},
        {255,
         "No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict checking.\n"
         "Host key verification failed.\n",
         "host_key_unknown", "ssh box"},
        {255,
         "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
         "The fingerprint for the ED25519 key sent by the remote host is\nSHA256:abcDEF123+/x.\n"
         "  ssh-keygen -f \"/h/.ssh/known_hosts\" -R \"[127.0.0.1]:2222\"\n"
         "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\n"
         "Host key verification failed.\n",
         "host_key_changed", "ssh-keygen -f \"/h/.ssh/known_hosts\" -R \"[127.0.0.1]:2222\""},
        {127, "sh: 1: ravlin-manager: not found\n", "missing", ".deb"},
        {2, "usage: ravlin-manager call\n", "no_bridge", ".deb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const auto f = hosts::classify_ssh_failure("box", "box", c.exit, c.err);
        EXPECT_EQ(f.code, c.code);
        EXPECT_NE(f.message.find(c.says), std::string::npos) << f.message;
    }
    // The key type and the hash stand on different lines of the changed-key text and are joined
    // here; the full stop that ends the sentence is not part of the hash.
    EXPECT_EQ(hosts::classify_ssh_failure("b", "b", 255, cases[4].err).fingerprint, "ED25519 SHA256:abcDEF123+/x");
    // Debug output gives the algorithm name instead, which is reduced to the bare type:
    // ssh-ed25519 becomes ED25519, and ecdsa-sha2-nistp256 loses its curve and becomes ECDSA.
    EXPECT_EQ(hosts::offered_fingerprint("debug1: Server host key: ssh-ed25519 SHA256:Fa/B+c9\n"),
              "ED25519 SHA256:Fa/B+c9");
    EXPECT_EQ(hosts::offered_fingerprint("debug1: Server host key: ecdsa-sha2-nistp256 SHA256:x1\n"),
              "ECDSA SHA256:x1");
}

TEST(SavedHosts, ThisMachineFirstThenTheSavedOnesInOrder) {
    test::TempHome home;
    const auto& r = app_registry();
    // Comparing the dumped text also pins the order of the members. The local entry is there
    // although nothing has been saved, with a null address.
    EXPECT_EQ(r.invoke("get_hosts", {}).value().dump(), R"([{"name":"local","ssh":null,"local":true}])");
    ASSERT_TRUE(r.invoke("save_host", {{"name", "nas"}, {"ssh", "me@nas:2222"}}).ok());
    ASSERT_TRUE(r.invoke("save_host", {{"name", "pi"}, {"ssh", "pi"}}).ok());
    // Saving a known name changes its address, in place.
    auto saved = r.invoke("save_host", {{"name", "nas"}, {"ssh", "root@nas"}});
    ASSERT_TRUE(saved.ok()) << saved.error();
    // nas keeps its place ahead of pi although it was saved again last.
    EXPECT_EQ(saved.value().dump(), R"([{"name":"local","ssh":null,"local":true},)"
                                    R"({"name":"nas","ssh":"root@nas","local":false},)"
                                    R"({"name":"pi","ssh":"pi","local":false}])");
    auto deleted = r.invoke("delete_host", {{"name", "nas"}});
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    // The answer is the remaining list: the local entry and pi.
    EXPECT_EQ(deleted.value().size(), 2u);
    // Deleting a name that is already gone is an error, not a silent success.
    EXPECT_EQ(r.invoke("delete_host", {{"name", "nas"}}).error(), "没有名为 nas 的主机");
    // Other members of the settings file stay.
    EXPECT_NE(test::read_file(home.path() + "/.config/ravlin-manager/settings.json").find("\"pi\""), std::string::npos);
}

TEST(SavedHosts, BadNamesAndAddressesAreRefusedWithNothingWritten) {
    test::TempHome home;
    const auto& r = app_registry();
    // The first six pairs have a good address, so the name alone must cause the refusal; the last
    // two have a good name and a bad address. "LOCAL" shows that the reserved name is compared
    // without regard to case.
    const std::pair<const char*, const char*> refused[] = {
        {"local", "box"}, {"LOCAL", "box"},           {"", "box"},   {" pad", "box"}, {"-x", "box"},
        {"a\tb", "box"},  {"ok", "-oProxyCommand=x"}, {"ok", "a b"},
    };
    for (const auto& [name, ssh] : refused) {
        SCOPED_TRACE(std::string(name) + " / " + ssh);
        EXPECT_FALSE(r.invoke("save_host", {{"name", name}, {"ssh", ssh}}).ok());
    }
    // Checked once after the loop: had one refused call reached the point of saving, the file
    // would exist in the fresh home.
    EXPECT_FALSE(test::exists(home.path() + "/.config/ravlin-manager/settings.json"));
}

TEST(SavedHosts, ACallForAnUnknownHostFailsAndRunsNothing) {
    test::TempHome home;
    // The temporary home has no saved hosts, so the lookup of "ghost" must fail before get_config
    // is dispatched anywhere.
    auto r = hosts::invoke_on(app_registry(), "ghost", "get_config", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "没有名为 ghost 的主机");
    // Host commands keep this machine's list whatever host is chosen.
    EXPECT_TRUE(hosts::invoke_on(app_registry(), "ghost", "get_hosts", Json::object()).ok());
    // test_host reports failure through a code in its result, not through an error as invoke_on
    // does.
    const auto t = hosts::test_host("ghost");
    EXPECT_EQ(t.error_code, "unknown_host");
    EXPECT_TRUE(hosts::test_host("local").ok);
}

}  // namespace
}  // namespace ravlin
