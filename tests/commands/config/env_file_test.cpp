// The environment file: line rules of reading, writing and removing.
#include "commands/config/env_file.h"

#include <gtest/gtest.h>

#include "commands/config/paths.h"
#include "support/temp_home.h"

namespace ravlin::config {
namespace {

using test::TempHome;

struct ReadCase {
    const char* file;
    const char* name;
    std::optional<std::string> expected;
};

TEST(ReadEnvValue, LineRules) {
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
        {"export KEY=\"first\"\nexport KEY=\"second\"", "KEY", "first"},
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
    test::write_file(get_env_path(), "export KEY=\"\xff\"");
    EXPECT_EQ(read_env_value(get_env_path(), "KEY"), std::nullopt);
}

struct WriteCase {
    const char* name;
    const char* before;  // nullptr: no file
    const char* key;
    const char* value;
    const char* after;
};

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

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteEnvValue,
    ::testing::Values(
        WriteCase{"new_file", nullptr, "KEY", "v", "export KEY=\"v\""},
        WriteCase{"append_keeps_others", "# comment\n\nPLAIN=1", "KEY", "v", "# comment\n\nPLAIN=1\nexport KEY=\"v\""},
        WriteCase{"replace_first_only", "export KEY=\"a\"\nexport KEY=\"b\"", "KEY", "c",
                  "export KEY=\"c\"\nexport KEY=\"b\""},
        WriteCase{"final_newline_dropped", "export A=\"1\"\n", "KEY", "v", "export A=\"1\"\nexport KEY=\"v\""},
        WriteCase{"crlf_to_lf", "export A=\"1\"\r\nexport KEY=\"x\"\r\n", "KEY", "v",
                  "export A=\"1\"\nexport KEY=\"v\""},
        WriteCase{"prefix_name_untouched", "export KEY_2=\"two\"", "KEY", "v",
                  "export KEY_2=\"two\"\nexport KEY=\"v\""},
        WriteCase{"empty_value", nullptr, "KEY", "", "export KEY=\"\""},
        WriteCase{"unicode_value", nullptr, "KEY", "值 🦞 with spaces ", "export KEY=\"值 🦞 with spaces \""},
        WriteCase{"inner_single_quote", nullptr, "KEY", "it's", "export KEY=\"it's\""},
        // Characters a shell expands inside double quotes go in single quotes.
        WriteCase{"dollar", nullptr, "KEY", "a$(rm -rf ~)b", "export KEY='a$(rm -rf ~)b'"},
        WriteCase{"backquote", nullptr, "KEY", "`id`", "export KEY='`id`'"},
        WriteCase{"backslash", nullptr, "KEY", "C:\\dir\\", "export KEY='C:\\dir\\'"},
        WriteCase{"double_quotes", nullptr, "KEY", "\"quoted\"", "export KEY='\"quoted\"'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteEnvValue, IndentedLineIsNotReplaced) {
    TempHome home;
    test::write_file(get_env_path(), "  export KEY=\"old\"");
    ASSERT_TRUE(write_env_value(get_env_path(), "KEY", "new").ok());
    EXPECT_EQ(test::read_file(get_env_path()), "  export KEY=\"old\"\nexport KEY=\"new\"");
    EXPECT_EQ(read_env_value(get_env_path(), "KEY"), "old");
}

TEST(WriteEnvValue, RefusedValuesAndNamesWriteNothing) {
    struct {
        const char* key;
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
        ASSERT_TRUE(write_env_value(get_env_path(), "KEY", v).ok()) << v;
        auto r = test::run_shell("cd '" + home.path() + "' && . ./.ravlin/env && printf %s \"$KEY\"");
        EXPECT_EQ(r.out, v);
        EXPECT_EQ(read_env_value(get_env_path(), "KEY"), v);
    }
    EXPECT_FALSE(test::exists(home.path() + "/pwned"));
}

TEST(WriteEnvValue, NonUtf8FileIsNeverRewritten) {
    TempHome home;
    const std::string original = "export A=\"\xff\xfe\"\nexport B=\"2\"";
    test::write_file(get_env_path(), original);
    EXPECT_FALSE(write_env_value(get_env_path(), "C", "3").ok());
    EXPECT_FALSE(remove_env_value(get_env_path(), "B").ok());
    EXPECT_EQ(test::read_file(get_env_path()), original);
}

TEST(WriteEnvValue, NewFileIsPrivate) {
    TempHome home;
    ASSERT_TRUE(write_env_value(get_env_path(), "KEY", "secret").ok());
    EXPECT_EQ(test::file_mode(get_env_path()), 0600u);
    EXPECT_EQ(test::file_mode(get_config_dir()), 0700u);
}

TEST(RemoveEnvValue, RemovesEveryLineOfTheName) {
    struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"export KEY=\"a\"\n# keep\nexport KEY='b'\nexport KEY_2=\"c\"\n", "# keep\nexport KEY_2=\"c\""},
        {"  export KEY=\"indented stays\"\r\n", "  export KEY=\"indented stays\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        TempHome home;
        test::write_file(get_env_path(), c.before);
        ASSERT_TRUE(remove_env_value(get_env_path(), "KEY").ok());
        EXPECT_EQ(test::read_file(get_env_path()), c.after);
    }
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
        EXPECT_EQ(it == many.end() ? std::nullopt : std::optional(it->second), read_env_value(get_env_path(), n)) << n;
    }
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
    EXPECT_EQ(test::read_file(get_env_path()),
              "# keep\nexport A=\"new\"\nexport C=\"c\"\nexport A=\"second\"\nexport B='$b'");

    const std::string before = test::read_file(get_env_path());
    auto refused = write_env_values(get_env_path(), {{"A", "fine"}, {"B", "line\nbreak"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(test::read_file(get_env_path()), before) << "the good value is not written either";

    ASSERT_TRUE(remove_env_values(get_env_path(), {"A", "B", "NONE"}).ok());
    EXPECT_EQ(test::read_file(get_env_path()), "# keep\nexport C=\"c\"");
}

TEST(LoadEnvFile, CollectsPairs) {
    TempHome home;
    test::write_file(get_env_path(),
                     "# comment\n\nexport A=\"1\"\nB = '2'\n  export C=3  \nNOEQUALS\nexport A=\"again\"\n"
                     "export D=\"x=y\"\n#export E=1\nexport  F=\"6\"");
    const std::map<std::string, std::string> expected = {
        {"A", "again"}, {"B", "2"}, {"C", "3"}, {"D", "x=y"}, {"F", "6"}};
    EXPECT_EQ(load_env_file(), expected);
}

TEST(LoadEnvFile, MissingFileGivesNoPairs) {
    TempHome home;
    EXPECT_TRUE(load_env_file().empty());
}

}  // namespace
}  // namespace ravlin::config
