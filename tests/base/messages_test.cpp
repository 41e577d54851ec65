// The message catalogue: recognising the core's texts, and a walk through
// the sources that fails on a Chinese text no template covers.
#include "base/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ravlin::messages {
namespace {

TEST(MessageCatalogue, CodesAndTemplatesAreUniqueAndWellFormed) {
    std::set<std::string_view> codes, texts;
    const std::regex code_form("[a-z_0-9]+(\\.[a-z_0-9]+)+");
    const std::regex touching("\\{[a-z_0-9]+\\}\\{[a-z_0-9]+\\}");
    for (const auto& t : catalogue()) {
        EXPECT_TRUE(codes.insert(t.code).second) << "code twice: " << t.code;
        EXPECT_TRUE(texts.insert(t.zh).second) << "text twice: " << t.zh;
        EXPECT_TRUE(std::regex_match(std::string(t.code), code_form)) << t.code;
        // Recognition skips plain-ASCII texts: each template needs Chinese.
        EXPECT_TRUE(std::any_of(t.zh.begin(), t.zh.end(), [](char c) { return c & 0x80; })) << t.code;
        EXPECT_FALSE(std::regex_search(std::string(t.zh), touching)) << t.code;
    }
}

TEST(MessageCatalogue, DescribesTheTemplateATextWasMadeFrom) {
    struct Case {
        const char* text;
        const char* described;  // nullptr: not a catalogue text
    } cases[] = {
        {"服务已在运行中", R"({"code":"service.already_running","params":{}})"},
        {"环境变量名无效: 1X（只能包含字母、数字和下划线，且不能以数字开头）",
         R"({"code":"env.invalid_name","params":{"name":"1X"}})"},
        {"{x} 配置已写入 ravlin.json，但测试目标未能写入环境文件 /h/.ravlin/env: a: b",
         R"({"code":"channels.saved_target_failed","params":{"channel":"{x}","path":"/h/.ravlin/env","error":"a: b"}})"},
        // The template with the most fixed text wins.
        {"Node.js 安装成功！请重启应用以使环境变量生效。", R"({"code":"install.node_done_restart","params":{}})"},
        {"Node.js 安装成功！v22", R"({"code":"install.node_done","params":{"output":"v22"}})"},
        {"Ravlin 安装成功！", R"({"code":"install.ravlin_done","params":{"output":""}})"},
        // A name used twice must hold the same text both times.
        {"本地路径不能以 - 开头: -x（可写作 ./-x）", R"({"code":"skills.path_dash","params":{"value":"-x"}})"},
        {"本地路径不能以 - 开头: -x（可写作 ./-y）",
         R"({"code":"skills.field_dash","params":{"field":"本地路径","value":"-x（可写作 ./-y）"}})"},
        // Fixed text must match to the end, both ends.
        {"服务已在运行中。", nullptr},
        {"注意：服务已在运行中", nullptr},
        {"something went wrong", nullptr},
        {"完全不认识的文字", nullptr},
        {"服务已启动，PID: \xff", nullptr},  // the page gets U+FFFD there, not this text
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = describe(c.text);
        if (!c.described)
            EXPECT_FALSE(found) << c.text << " → " << (found ? found->dump() : "");
        else
            EXPECT_EQ(found ? found->dump() : "(none)", c.described) << c.text;
    }
}

TEST(MessageCatalogue, DescribeAllFindsTextsAndTheirTextParametersAnywhereInAValue) {
    const Json reply = Json::parse(R"({
        "message": "保存测试目标 RAVLIN_X 失败: 环境变量的值不能包含换行符或 NUL 字符",
        "list": ["已链接", "plain", 3, {"deep": "服务已停止"}],
        "服务已停止": "keys are not texts"
    })");
    EXPECT_EQ(describe_all(reply).dump(),
              R"({"环境变量的值不能包含换行符或 NUL 字符":{"code":"env.line_break","params":{}},)"
              R"("保存测试目标 RAVLIN_X 失败: 环境变量的值不能包含换行符或 NUL 字符":{"code":"channels.target_failed",)"
              R"("params":{"name":"RAVLIN_X","error":"环境变量的值不能包含换行符或 NUL 字符"}},)"
              R"("已链接":{"code":"channel_test.linked","params":{}},)"
              R"("服务已停止":{"code":"service.stopped","params":{}}})");
    EXPECT_EQ(describe_all(Json("ok")).dump(), "{}");
    EXPECT_EQ(describe_all(Json(nullptr)).dump(), "{}");
}

// --- The walk through the sources ---

struct Literal {
    std::string file;  // relative to the source folder
    int line = 0;
    std::string text;
};

// String literals with the calls they sit in. Comments are skipped, and raw
// strings too: those are scripts (the page bridge, the login helper).
class LiteralScanner {
public:
    LiteralScanner(std::string file, std::string source) : file_(std::move(file)), s_(std::move(source)) {}

    // Each literal not inside a call that `skip` names.
    template <class Skip>
    void scan(std::vector<Literal>& out, Skip skip) {
        std::vector<std::string> calls;
        std::string last_name;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (starts("//")) {
                i_ = s_.find('\n', i_);
            } else if (starts("/*")) {
                i_ = s_.find("*/", i_);
                if (i_ != std::string::npos) i_ += 2;
            } else if (auto raw = raw_string_end(); raw != std::string::npos) {
                i_ = raw;
            } else if (c == '"') {
                const int line = line_at(i_);
                std::string text = quoted();
                const bool skipped = std::any_of(calls.begin(), calls.end(), skip);
                if (!skipped) out.push_back({file_, line, std::move(text)});
                last_name.clear();
                continue;
            } else if (c == '\'') {
                char_literal();
                continue;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                last_name = name();
                continue;
            } else if (c == '(') {
                calls.push_back(last_name);
                ++i_;
            } else if (c == ')') {
                if (!calls.empty()) calls.pop_back();
                ++i_;
            } else {
                if (!std::isspace(static_cast<unsigned char>(c))) last_name.clear();
                ++i_;
            }
            if (i_ == std::string::npos) break;
        }
    }

private:
    bool starts(std::string_view p) const { return s_.compare(i_, p.size(), p) == 0; }
    int line_at(std::size_t at) const { return 1 + static_cast<int>(std::count(s_.begin(), s_.begin() + at, '\n')); }

    // Past the end of a raw string starting here, or npos.
    std::size_t raw_string_end() const {
        std::size_t p = i_;
        for (std::string_view prefix : {"u8", "u", "U", "L"})
            if (s_.compare(p, prefix.size(), prefix) == 0 && s_.compare(p + prefix.size(), 2, "R\"") == 0) {
                p += prefix.size();
                break;
            }
        if (s_.compare(p, 2, "R\"") != 0) return std::string::npos;
        const auto open = s_.find('(', p + 2);
        const std::string close = ")" + s_.substr(p + 2, open - p - 2) + "\"";
        return s_.find(close, open) + close.size();
    }

    std::string quoted() {
        std::string text;
        for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
            if (s_[i_] != '\\') {
                text += s_[i_];
                continue;
            }
            const char e = s_[++i_];
            text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        ++i_;
        return text;
    }

    // A digit separator (120'000) is not a character literal.
    void char_literal() {
        const bool separator = i_ > 0 && std::isxdigit(static_cast<unsigned char>(s_[i_ - 1])) && i_ + 1 < s_.size() &&
                               std::isxdigit(static_cast<unsigned char>(s_[i_ + 1]));
        ++i_;
        if (separator) return;
        while (i_ < s_.size() && s_[i_] != '\'') i_ += s_[i_] == '\\' ? 2 : 1;
        ++i_;
    }

    std::string name() {
        const auto start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' ||
                                  (s_[i_] == ':' && i_ + 1 < s_.size() && s_[i_ + 1] == ':'))) {
            i_ += s_[i_] == ':' ? 2 : 1;
        }
        return s_.substr(start, i_ - start);
    }

    std::string file_;
    std::string s_;
    std::size_t i_ = 0;
};

bool has_chinese(const std::string& s) {
    // U+3000..U+9FFF (CJK punctuation, kana, ideographs) and U+FF00..U+FFEF
    // (full-width forms) begin with E3..E9 or EF BC..EF BF in UTF-8.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        const auto n = static_cast<unsigned char>(s[i + 1]);
        if ((b >= 0xE3 && b <= 0xE9) || (b == 0xEF && n >= 0xBC && n <= 0xBF)) return true;
    }
    return false;
}

// A template or a literal as fixed text and \x01 for each parameter
// (`{name}` in templates; `{}`, `{:o}`… in fmt literals).
std::string pattern(const std::string& text, const std::regex& parameter) {
    return std::regex_replace(text, parameter, "\x01");
}

// Texts the page never shows, and why.
struct Elsewhere {
    std::string_view file;
    std::string_view prefix;  // empty: the whole file
    std::string_view why;
};
constexpr Elsewhere kElsewhere[] = {
    {"src/commands/installer/scripts.cpp", "", "the install scripts, shown in a terminal"},
    {"src/commands/diagnostics/channel_login.cpp", "echo ", "the login script, shown in a terminal"},
    {"src/commands/diagnostics/channel_login.cpp", "read -p ", "the login script, shown in a terminal"},
    {"src/commands/diagnostics/channel_login.cpp", "    echo ", "the login script, shown in a terminal"},
    {"src/commands/diagnostics/bundle.cpp", "Ravlin Manager diagnostics bundle", "the bundle's README, a file in the archive"},
    {"src/commands/diagnostics/bundle.cpp", "secret-like names", "the bundle's README, a file in the archive"},
    {"src/main/cli_health.cpp", "", "the run history's table on the command line, printed to a terminal"},
    {"src/main/config_cli.cpp", "", "the command line's history and restore summaries and prompt, printed to a terminal"},
    {"src/commands/service/crash_notices.cpp", "", "desktop notifications"},
    {"src/commands/service/xdg_login_item.cpp", "", "the autostart entry's Chinese name"},
    {"src/commands/config/skill_catalogue.cpp", "", "the skill catalogue, which the page words by skill id"},
    {"src/main/gtk_window.cpp", "网关：", "the tray menu"},
    {"src/main/gtk_window.cpp", "）", "the tray menu"},
    {"src/base/settings.h", "主人", "the default user name, a value the user edits"},
    {"src/commands/diagnostics/ai_test.cpp", "回复 OK", "the prompt sent to the model"},
    {"src/commands/diagnostics/channel_test.cpp", "🤖 Ravlin 测试消息", "the message sent to the chat"},
};

// Calls whose texts go to a terminal, a log or the desktop, not the page.
bool elsewhere_call(const std::string& call) {
    static const std::regex outside(
        "(.*::)?(log::(trace|debug|info|warn|error)|fprintf|send_desktop_notice|gtk_menu_item_new_with_label|"
        "gtk_menu_item_set_label)");
    return std::regex_match(call, outside);
}

TEST(MessageCatalogue, EveryChineseTextInTheSourcesHasATemplate) {
    const std::filesystem::path root = RAVLIN_SOURCE_DIR;
    std::vector<Literal> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "src")) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        if (entry.path().filename() == "message_catalogue.cpp") continue;
        std::ifstream in(entry.path());
        std::stringstream source;
        source << in.rdbuf();
        LiteralScanner(std::filesystem::relative(entry.path(), root).string(), source.str())
            .scan(found, elsewhere_call);
    }
    ASSERT_GT(found.size(), 100u) << "the scanner found too few literals to be reading the sources";

    const std::regex named("\\{[a-z_0-9]+\\}");
    const std::regex formatted("\\{[0-9]*(:[^{}]*)?\\}");
    // Each template as fixed text with \x01 for its parameters, and as a
    // regular expression in which a parameter stands for any text.
    std::vector<std::string> templates;
    std::vector<std::regex> filled;
    const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    for (const auto& t : catalogue()) {
        templates.push_back(pattern(std::string(t.zh), named));
        std::string re;
        for (char c : templates.back()) {
            if (c == '\x01')
                re += "[\\s\\S]*";
            else
                re += std::regex_replace(std::string(1, c), special, "\\$&");
        }
        filled.emplace_back(re);
    }

    std::string missing;
    for (const auto& lit : found) {
        if (!has_chinese(lit.text)) continue;
        const bool exempt = std::any_of(std::begin(kElsewhere), std::end(kElsewhere), [&](const Elsewhere& e) {
            return lit.file == e.file && lit.text.rfind(e.prefix, 0) == 0;
        });
        if (exempt) continue;
        // A literal may be one piece of a text: a parameter at either end can
        // stand for the text joined there.
        std::string p = std::regex_replace(pattern(lit.text, formatted), std::regex("\x01+"), "\x01");
        while (!p.empty() && p.front() == '\x01') p.erase(0, 1);
        while (!p.empty() && p.back() == '\x01') p.pop_back();
        // Or it is a whole text that fills some parameters with fixed words.
        const bool covered = std::any_of(templates.begin(), templates.end(),
                                         [&](const std::string& t) { return t.find(p) != t.npos; }) ||
                             std::any_of(filled.begin(), filled.end(),
                                         [&](const std::regex& t) { return std::regex_match(lit.text, t); });
        if (!covered) missing += lit.file + ":" + std::to_string(lit.line) + ": " + lit.text + "\n";
    }
    EXPECT_EQ(missing, "") << "Chinese texts without a template in src/base/message_catalogue.cpp (add one, with "
                              "its English in ui/i18n/sections/coreMessages.ts):\n"
                           << missing;
}

}  // namespace
}  // namespace ravlin::messages
