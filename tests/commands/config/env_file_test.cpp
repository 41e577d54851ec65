// The environment file: line rules of reading, writing and removing.
#include "commands/config/env_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "commands/config/paths.h"
#include "support/temp_home.h"
#include "utils/shell/process.h"

namespace ravlin::config {
namespace {

using test::TempHome;

struct ReadCase {
    const char* file;
    const char* name;
    // nullopt means no matching line, while an empty string means the variable is set to nothing.
    std::optional<std::string> expected;
};

TEST(ReadEnvValue, LineRules) {
    // A line matches when, after leading white space, it has "export", one space, the name and "="
    // with nothing between. That is why KEY_2 does not answer for KEY. Double quotes come off
    // first and single quotes after them, so "'x'" gives x, while a quote in the middle stays:
    // "a"b" gives a"b. A repeated prefix is removed too, so KEY=export KEY=v gives v.
    const ReadCase cases[] = {
        {"export KEY=\"v\"", "KEY", "v"},
        {"export KEY='v'", "KEY", "v"},
        {"export KEY=v", "KEY", "v"},
        {"   export KEY=\"v\"  ", "KEY", "v"},
        {"\xE3\x80\x80"
         "export KEY=v",
         "KEY", "v"},  // ideographic space is white space too
        {"KEY=v", "KEY", std::nullopt},
        {"export  KEY=v", "KEY", std::nullopt},
        {"export KEY = v", "KEY", std::nullopt},
        {"export KEY=\"\"", "KEY", ""},
        {"export KEY=\"a\"b\"", "KEY", "a\"b"},
        {"export KEY=\"'x'\"", "KEY", "x"},
        {"export KEY=export KEY=v", "KEY", "v"},
        {"export KEY_2=\"two\"\nexport KEY=\"one\"", "KEY", "one"},
        {"export KEY_2=\"two\"", "KEY", std::nullopt},
        {"export KEY=\"first\"\nexport KEY=\"second\"", "KEY", "second"},  // the shell's value: the last
        {"export KEY=\"top\"\n  export KEY=\"indented\"\n", "KEY", "indented"},
        {"export KEY=\"crlf\"\r\nexport B=1\r\n", "KEY", "crlf"},
        {"export KEY=\"$HOME\\n\"", "KEY", "$HOME\\n"},  // nothing is interpreted
    };
    for (const auto& c : cases) {
        TempHome home;
        test::write_file(get_env_path(), c.file);
        EXPECT_EQ(read_env_value(get_env_path(), c.name), c.expected) << c.file;
    }
}

TEST(ReadEnvValue, MissingOrBinaryFileGivesNothing) {
    TempHome home;
    EXPECT_EQ(read_env_value(get_env_path(), "KEY"), std::nullopt);
    // The byte 0xFF cannot occur in UTF-8. One such byte makes the whole file unreadable here,
    // although the line is otherwise well formed.
    test::write_file(get_env_path(), "export KEY=\"\xff\"");
    EXPECT_EQ(read_env_value(get_env_path(), "KEY"), std::nullopt);
}

struct WriteCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    const char* before;  // nullptr: no file
    const char* key;
    const char* value;
    const char* after;
};

// Without this, googletest prints the parameter as raw bytes, pointers included. It is found
// through the type's namespace, so it has to stay beside WriteCase.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteEnvValue : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteEnvValue, Rewrites) {
    TempHome home;
    const auto& c = GetParam();
    if (c.before) test::write_file(get_env_path(), c.before);
    ASSERT_TRUE(write_env_value(get_env_path(), c.key, c.value).ok());
    EXPECT_EQ(test::read_file(get_env_path()), c.after);
    EXPECT_EQ(read_env_value(get_env_path(), c.key), std::optional<std::string>(c.value)) << "round trip";
}

// A replaced line keeps its own indent and break: in mixed_ends_each_kept the KEY line stays on \n
// although two others end in \r\n. An appended line follows the file's style, and a last line
// without a break gets one first, so B=2 becomes B=2\r\n before KEY is added. Values go in double
// quotes unless they contain $, a backquote, a backslash or a double quote.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteEnvValue,
    ::testing::Values(
        WriteCase{"new_file", nullptr, "KEY", "v", "export KEY=\"v\"\n"},
        WriteCase{"empty_file", "", "KEY", "v", "export KEY=\"v\"\n"},
        WriteCase{"append_keeps_others", "# comment\n\nPLAIN=1", "KEY", "v",
                  "# comment\n\nPLAIN=1\nexport KEY=\"v\"\n"},
        // The line the shell ends up using is the one written.
        WriteCase{"replace_last_only", "export KEY=\"a\"\nexport KEY=\"b\"", "KEY", "c",
                  "export KEY=\"a\"\nexport KEY=\"c\"\n"},
        WriteCase{"indented_replaced_in_place", "  export KEY=\"old\"\n# x\n", "KEY", "new",
                  "  export KEY=\"new\"\n# x\n"},
        WriteCase{"final_newline_kept", "export A=\"1\"\n", "KEY", "v", "export A=\"1\"\nexport KEY=\"v\"\n"},
        WriteCase{"crlf_kept", "export A=\"1\"\r\nexport KEY=\"x\"\r\n", "KEY", "v",
                  "export A=\"1\"\r\nexport KEY=\"v\"\r\n"},
        WriteCase{"crlf_appended_alike", "export A=\"1\"\r\n", "KEY", "v", "export A=\"1\"\r\nexport KEY=\"v\"\r\n"},
        WriteCase{"mixed_ends_each_kept", "A=1\r\nB=2\nC=3\r\nexport KEY=\"x\"\n", "KEY", "v",
                  "A=1\r\nB=2\nC=3\r\nexport KEY=\"v\"\n"},
        // A written line always ends with a break, so `echo >>` cannot join it.
        WriteCase{"appended_after_a_last_line_without_break", "export A=\"1\"\r\nB=2", "KEY", "v",
                  "export A=\"1\"\r\nB=2\r\nexport KEY=\"v\"\r\n"},
        WriteCase{"replaced_last_line_without_break", "A=1\nexport KEY=\"x\"", "KEY", "v", "A=1\nexport KEY=\"v\"\n"},
        WriteCase{"untouched_last_line_keeps_its_form", "export KEY=\"x\"\nB=2", "KEY", "v", "export KEY=\"v\"\nB=2"},
        WriteCase{"prefix_name_untouched", "export KEY_2=\"two\"", "KEY", "v",
                  "export KEY_2=\"two\"\nexport KEY=\"v\"\n"},
        WriteCase{"empty_value", nullptr, "KEY", "", "export KEY=\"\"\n"},
        WriteCase{"unicode_value", nullptr, "KEY", "值 🦞 with spaces ", "export KEY=\"值 🦞 with spaces \"\n"},
        WriteCase{"inner_single_quote", nullptr, "KEY", "it's", "export KEY=\"it's\"\n"},
        // Characters a shell expands inside double quotes go in single quotes.
        WriteCase{"dollar", nullptr, "KEY", "a$(rm -rf ~)b", "export KEY='a$(rm -rf ~)b'\n"},
        WriteCase{"backquote", nullptr, "KEY", "`id`", "export KEY='`id`'\n"},
        WriteCase{"backslash", nullptr, "KEY", "C:\\dir\\", "export KEY='C:\\dir\\'\n"},
        WriteCase{"double_quotes", nullptr, "KEY", "\"quoted\"", "export KEY='\"quoted\"'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The shell takes the last assignment of a name, so replacing an earlier duplicate would leave the
// old value in force. In the "indented" case the last KEY line is the tab-indented one.
TEST(WriteEnvValue, TheShellSourcingTheFileSeesWhatWeRead) {
    // Each file gets KEY=new, then a line added by hand with `echo >>`.
    const struct {
        const char* what;
        const char* before;
    } cases[] = {
        {"final newline", "export A=\"1\"\n"},
        {"duplicates", "export KEY=\"a\"\nexport A=\"1\"\nexport KEY=\"b\"\n"},
        {"indented", "export A=\"1\"\n  export KEY=\"old\"\n\texport KEY=\"older\"\n"},
        {"no final newline", "export A=\"1\""},
    };
    for (const auto& c : cases) {
        TempHome home;
        test::write_file(get_env_path(), c.before);
        ASSERT_TRUE(write_env_value(get_env_path(), "KEY", "new").ok()) << c.what;
        // `.` runs the file in the same shell, so its variables are visible to printf. If the
        // written file lacked a final break, the echoed line would join the last one and C would
        // stay empty.
        auto r = test::run_shell("cd '" + home.path() + "' && echo 'export C=3' >> .ravlin/env && . ./.ravlin/env && " +
                                 "printf '%s|%s|%s' \"$A\" \"$KEY\" \"$C\"");
        EXPECT_EQ(r.out, "1|new|3") << c.what << "\n" << test::read_file(get_env_path());
        EXPECT_EQ(read_env_value(get_env_path(), "KEY"), "new") << c.what;
        EXPECT_EQ(read_env_value(get_env_path(), "C"), "3") << c.what;
    }
}

TEST(WriteEnvValue, AValueTooLongForAnEnvironmentStringIsRefused) {
    TempHome home;
    test::write_file(get_env_path(), "export A=\"1\"\n");
    // "KEY=" + value + NUL must fit in 128 KiB.
    const std::size_t longest = kMaxEnvEntry - std::string("KEY").size() - 2;
    // One byte too many. With 128 KiB as 131072 bytes, 131072 - 3 for the name - 2 for "=" and NUL
    // leaves 131067, and the message has to name that number.
    auto refused = write_env_value(get_env_path(), "KEY", std::string(longest + 1, 'x'));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find(std::to_string(longest)), std::string::npos) << refused.error();
    EXPECT_EQ(test::read_file(get_env_path()), "export A=\"1\"\n");
    ASSERT_TRUE(write_env_value(get_env_path(), "KEY", std::string(longest, 'x')).ok());
    // The longest value still reaches a child through execve.
    auto r = test::run_shell("cd '" + home.path() + "' && . ./.ravlin/env && env | grep -c '^KEY=x*$'");
    // Assigning in the shell starts no program; `env` is a separate one and receives the value
    // through execve. grep prints 1 for the single line it finds.
    EXPECT_EQ(r.out, "1\n");
}

// Each value may fit one environment string and yet all of them together
// not fit the environment a program is started with: the gateway would then
// fail to start ("Argument list too long") until the file is edited by hand.
TEST(WriteEnvValue, AFileTheGatewayCouldNotStartWithIsRefused) {
    TempHome home;
    // Below the 128 KiB limit of one entry, so a refusal can come only from the total. Sixty such
    // values make 7200 KiB, about 7 MiB.
    const std::string big(120 * 1024, 'v');
    int accepted = 0;
    std::optional<std::string> refusal;
    std::string before;
    for (int i = 0; i < 60 && !refusal; ++i) {
        // Taken before each attempt, so when the loop stops at the first refusal this holds the
        // file without the refused value.
        before = test::exists(get_env_path()) ? test::read_file(get_env_path()) : "";
        auto s = write_env_value(get_env_path(), "BIG_" + std::to_string(i), big);
        if (s.ok())
            ++accepted;
        else
            refusal = s.error();
    }
    ASSERT_TRUE(refusal) << "sixty values of 120 KiB were all accepted";
    EXPECT_TRUE(refusal->starts_with("环境文件中变量的总大小将超过系统对程序环境的限制，网关将无法启动: ")) << *refusal;
    EXPECT_EQ(test::read_file(get_env_path()), before) << "the refused value is not written";
    // Guards against a limit so tight that ordinary files are turned away: five values are 600
    // KiB.
    EXPECT_GE(accepted, 5);

    // What was accepted still starts a program, with this process's own environment besides.
    shell::Environment env = shell::Environment::current();
    for (const auto& [name, value] : load_env_file()) env.set(name, value);
    // The program itself does nothing. What counts is that it starts, since exec fails when
    // arguments and environment together are too large.
    auto run = shell::run_process("true", {}, {.env = env, .timeout = std::nullopt});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_TRUE(run->success());

    // A change that makes the file no larger is never refused.
    ASSERT_TRUE(write_env_value(get_env_path(), "BIG_0", "small").ok());
    // The loop wrote from BIG_0 upwards, so both names are in the file. Shrinking and removing
    // have to work near the limit, or the user could not get away from it.
    ASSERT_TRUE(remove_env_value(get_env_path(), "BIG_1").ok());
}

TEST(WriteEnvValue, RefusedValuesAndNamesWriteNothing) {
    struct {
        const char* key;
        // A std::string and not a pointer, because one case has a NUL inside: "nul\0byte" is built
        // with its length of 8 and would otherwise end after "nul".
        std::string value;
    } refused[] = {
        {"KEY", "line\nbreak"},
        {"KEY", "carriage\rreturn"},
        {"KEY", std::string("nul\0byte", 8)},
        {"KEY", "it's $HOME"},
        {"KEY", "'edge"},
        {"KEY", "edge'"},
        {"BAD NAME", "v"},
        {"A=\"x\"\nrm -rf ~\n#", "v"},
        {"1ABC", "v"},
        {"", "v"},
    };
    // Line breaks and NUL do not fit one line of the file. "it's $HOME" needs single quotes
    // because of the $ but contains one itself, so neither quoting works. A single quote at either
    // end is refused although one in the middle is accepted, as the reader strips single quotes
    // inside double ones. A name with a line break would add a line of its own to a file that
    // shells execute.
    for (const auto& c : refused) {
        TempHome home;
        test::write_file(get_env_path(), "export A=\"1\"\n");
        auto s = write_env_value(get_env_path(), c.key, c.value);
        EXPECT_FALSE(s.ok()) << c.key << " = " << c.value;
        EXPECT_FALSE(s.error().empty());
        EXPECT_EQ(test::read_file(get_env_path()), "export A=\"1\"\n");
    }
}

TEST(WriteEnvValue, ShellSourcingGetsTheSameValueAndRunsNothing) {
    TempHome home;
    const std::string values[] = {"plain", "a$(touch pwned)b", "`touch pwned`", "back\\slash", "\"q\"", "it's",
                                  "$HOME"};
    for (const auto& v : values) {
        // The loop stays in one home, so each value after the first replaces a line whose quoting
        // may differ from its own.
        ASSERT_TRUE(write_env_value(get_env_path(), "KEY", v).ok()) << v;
        // printf %s adds no line break and interprets nothing in the value, so the output can be
        // compared exactly.
        auto r = test::run_shell("cd '" + home.path() + "' && . ./.ravlin/env && printf %s \"$KEY\"");
        EXPECT_EQ(r.out, v);
        EXPECT_EQ(read_env_value(get_env_path(), "KEY"), v);
    }
    // The shell changed into the home folder first, so a `touch` that did run would have left its
    // file here.
    EXPECT_FALSE(test::exists(home.path() + "/pwned"));
}

TEST(WriteEnvValue, NonUtf8FileIsNeverRewritten) {
    TempHome home;
    // The bad bytes are in A, while the calls concern C and B. They still fail, because a change
    // rewrites the whole file and could damage A's value.
    const std::string original = "export A=\"\xff\xfe\"\nexport B=\"2\"";
    test::write_file(get_env_path(), original);
    EXPECT_FALSE(write_env_value(get_env_path(), "C", "3").ok());
    EXPECT_FALSE(remove_env_value(get_env_path(), "B").ok());
    EXPECT_EQ(test::read_file(get_env_path()), original);
}

// Twenty processes set one variable each, at once; the exit status says
// how each fared (0 written, 1 refused naming the lock file, 2 other error).
std::vector<int> concurrent_writers(const std::string& path) {
    std::vector<pid_t> children;
    for (int i = 0; i < 20; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            auto s = write_env_value(path, "K" + std::to_string(i), "v" + std::to_string(i));
            // _exit ends the child without running the exit handlers or flushing the buffers it
            // inherited from the test program, and keeps it from returning into the test.
            _exit(s.ok() ? 0 : s.error().find(path + ".lock") != std::string::npos ? 1 : 2);
        }
        children.push_back(pid);
    }
    // Waiting starts only after every child has been forked; waiting inside the first loop would
    // run the writers one after another.
    std::vector<int> statuses;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal has no exit status. It is recorded as -1, which matches
        // neither expected result.
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return statuses;
}

TEST(WriteEnvValue, ALockThatCannotBeTakenFailsEveryWriterAndLosesNothing) {
    TempHome home;
    const std::string path = get_env_path();
    test::write_file(path, "export A=\"1\"\n");
    // Left behind as a folder (or root's, or a link): nobody may write unlocked.
    ASSERT_EQ(mkdir((path + ".lock").c_str(), 0700), 0);
    // A folder cannot be opened as a lock file, so each writer has to give up with status 1 and
    // name that path.
    for (int status : concurrent_writers(path)) EXPECT_EQ(status, 1);
    EXPECT_EQ(test::read_file(path), "export A=\"1\"\n");

    // With the folder gone the writers can create the lock file themselves, and the same twenty
    // updates now have to go through.
    rmdir((path + ".lock").c_str());
    for (int status : concurrent_writers(path)) EXPECT_EQ(status, 0);
    // Exit status 0 alone does not prove that a line survived the later rewrites, so each variable
    // is read back.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(read_env_value(path, "K" + std::to_string(i)), "v" + std::to_string(i)) << "update " << i << " lost";
}

TEST(WriteEnvValue, NewFileIsPrivate) {
    TempHome home;
    ASSERT_TRUE(write_env_value(get_env_path(), "KEY", "secret").ok());
    // The modes are octal: read and write for the owner on the file, and full access for the owner
    // alone on the folder. The write had to create both.
    EXPECT_EQ(test::file_mode(get_env_path()), 0600u);
    EXPECT_EQ(test::file_mode(get_config_dir()), 0700u);
}

TEST(RemoveEnvValue, RemovesEveryLineOfTheName) {
    // Writing changes the last line of a name, but removing must take out each of them, or an
    // earlier duplicate would come into force. Other lines keep their bytes: A=1 without a break
    // stays without one.
    struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"export KEY=\"a\"\n# keep\nexport KEY='b'\nexport KEY_2=\"c\"\n", "# keep\nexport KEY_2=\"c\"\n"},
        {"A=1\r\n  export KEY=\"indented too\"\r\n", "A=1\r\n"},
        {"A=1\nexport KEY=\"last\"", "A=1\n"},
        {"export KEY=\"first\"\nA=1", "A=1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        TempHome home;
        test::write_file(get_env_path(), c.before);
        ASSERT_TRUE(remove_env_value(get_env_path(), "KEY").ok());
        EXPECT_EQ(test::read_file(get_env_path()), c.after);
    }
    // A fresh home without the file. Here removal leaves an empty file behind, unlike
    // update_env_values, which creates none when there is nothing to remove.
    TempHome home;
    ASSERT_TRUE(remove_env_value(get_env_path(), "KEY").ok());
    EXPECT_TRUE(test::exists(get_env_path())) << "a missing file is created empty";
    EXPECT_EQ(test::read_file(get_env_path()), "");
}

TEST(ReadEnvValues, OnePassFindsWhatEachSingleReadFinds) {
    TempHome home;
    test::write_file(get_env_path(),
                     "export KEY_2=\"two\"\n  export KEY='one'\r\nexport KEY=\"later\"\nexport  SPACED=x\n"
                     "export EMPTY=\"\"\nexport R=export R=\"r\"\nexport EQ=\"a=b\"\nKEY3=v\nexport KEY3 = v");
    const std::vector<std::string> names = {"KEY", "KEY_2", "SPACED", "EMPTY", "R", "EQ", "KEY3", "ABSENT"};
    const auto many = read_env_values(get_env_path(), names);
    for (const auto& n : names) {
        auto it = many.find(n);
        // An absent key in the map has to match nullopt from the single read. EMPTY therefore must
        // be present with an empty string and not be left out.
        EXPECT_EQ(it == many.end() ? std::nullopt : std::optional(it->second), read_env_value(get_env_path(), n)) << n;
    }
    // KEY, KEY_2, EMPTY, R and EQ. SPACED has two spaces after export, and KEY3 appears once
    // without export and once with spaces around "=".
    EXPECT_EQ(many.size(), 5u);

    test::write_file(get_env_path(), "export KEY=\"\xff\"");
    EXPECT_TRUE(read_env_values(get_env_path(), {"KEY"}).empty()) << "a file that is not UTF-8 gives nothing";
    std::remove(get_env_path().c_str());
    EXPECT_TRUE(read_env_values(get_env_path(), {"KEY"}).empty());
}

TEST(WriteEnvValues, AllOrNothingInOneRewrite) {
    TempHome home;
    test::write_file(get_env_path(), "# keep\nexport A=\"old\"\nexport C=\"c\"\nexport A=\"second\"\n");
    ASSERT_TRUE(write_env_values(get_env_path(), {{"A", "new"}, {"B", "$b"}}).ok());
    // The last line of a name is the one a shell uses, and the one written.
    EXPECT_EQ(test::read_file(get_env_path()),
              "# keep\nexport A=\"old\"\nexport C=\"c\"\nexport A=\"new\"\nexport B='$b'\n");

    const std::string before = test::read_file(get_env_path());
    // The good pair is listed first, so code that stored pairs one by one would already have
    // changed A when it reached the bad B.
    auto refused = write_env_values(get_env_path(), {{"A", "fine"}, {"B", "line\nbreak"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(test::read_file(get_env_path()), before) << "the good value is not written either";

    // Both lines of A go, and a name that is not in the file is no error.
    ASSERT_TRUE(remove_env_values(get_env_path(), {"A", "B", "NONE"}).ok());
    EXPECT_EQ(test::read_file(get_env_path()), "# keep\nexport C=\"c\"\n");
}

TEST(UpdateEnvValues, SetsAndRemovesInOneRewriteAndLeavesAnUnchangedFileAlone) {
    TempHome home;
    test::write_file(get_env_path(), "export A=\"1\"\nexport B=\"2\"\n");
    // C is listed before A, yet A is changed where it stands and C is appended at the end.
    ASSERT_TRUE(update_env_values(get_env_path(), {{"C", "3"}, {"A", "one"}}, {"B", "NONE"}).ok());
    EXPECT_EQ(test::read_file(get_env_path()), "export A=\"one\"\nexport C=\"3\"\n");

    struct stat before, after;
    ASSERT_EQ(stat(get_env_path().c_str(), &before), 0);
    // A already holds this value and B is already gone, so the request changes nothing. A file
    // replaced by renaming a new one over it would show another inode number.
    ASSERT_TRUE(update_env_values(get_env_path(), {{"A", "one"}}, {"B"}).ok());
    ASSERT_EQ(stat(get_env_path().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "rewritten although nothing changed";

    // Nothing to remove from a missing file: none is made.
    std::remove(get_env_path().c_str());
    ASSERT_TRUE(update_env_values(get_env_path(), {}, {"B"}).ok());
    EXPECT_FALSE(test::exists(get_env_path()));
    // A refused value fails before anything is written.
    EXPECT_FALSE(update_env_values(get_env_path(), {{"A", "x\ny"}}, {}).ok());
    EXPECT_FALSE(test::exists(get_env_path()));
}

TEST(LoadEnvFile, CollectsPairs) {
    TempHome home;
    test::write_file(get_env_path(),
                     "# comment\n\nexport A=\"1\"\nB = '2'\n  export C=3  \nNOEQUALS\nexport A=\"again\"\n"
                     "export D=\"x=y\"\n#export E=1\nexport  F=\"6\"");
    // This reader is looser than read_env_value: `B = '2'` counts without export and with spaces,
    // and so does F after two spaces. The split is at the first "=", so D is x=y. Comments and
    // lines without "=" are skipped, and a repeated name keeps its last value.
    const std::map<std::string, std::string> expected = {
        {"A", "again"}, {"B", "2"}, {"C", "3"}, {"D", "x=y"}, {"F", "6"}};
    EXPECT_EQ(load_env_file(), expected);
}

TEST(LoadEnvFile, MissingFileGivesNoPairs) {
    TempHome home;
    // The result is a plain map with no place for an error, so a missing file looks the same as an
    // empty one.
    EXPECT_TRUE(load_env_file().empty());
}

}  // namespace
}  // namespace ravlin::config
