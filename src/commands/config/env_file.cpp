#include "commands/config/env_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "commands/config/history.h"
#include "commands/config/paths.h"

namespace ravlin::config {
namespace {

// Reads a text file; a missing file is empty; non-UTF-8 content is refused so
// it is never rewritten (its lines would be lost).
Result<std::string> read_env_text(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
    auto content = files::read(path);
    if (!content) return content;
    if (!text::is_valid_utf8(*content)) return fail(fmt::format("环境文件不是有效的 UTF-8 文本，未做修改: {}", path));
    return content;
}

struct Line {
    std::string body;
    std::string end;  // "\n", "\r\n", or "" for a last line without a break
};

// The file as lines that keep their own line ends, so that joining them
// gives the text back byte for byte. A line we write always ends with a line
// break (the file's usual one): a line added later with `echo >>` must not
// join it.
struct Lines {
    std::vector<Line> lines;
    std::string usual_end = "\n";

    explicit Lines(std::string_view text) {
        std::size_t crlf = 0, lf = 0;
        while (!text.empty()) {
            const auto nl = text.find('\n');
            Line l;
            if (nl == std::string_view::npos) {
                l.body = text;
                text = {};
            } else {
                l.body = text.substr(0, nl);
                l.end = "\n";
                if (!l.body.empty() && l.body.back() == '\r') {
                    l.body.pop_back();
                    l.end = "\r\n";
                    ++crlf;
                } else {
                    ++lf;
                }
                text.remove_prefix(nl + 1);
            }
            lines.push_back(std::move(l));
        }
        if (crlf > lf) usual_end = "\r\n";
    }

    void set(Line& line, std::string body) const {
        line.body = std::move(body);
        if (line.end.empty()) line.end = usual_end;
    }

    std::string join() const {
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += lines[i].body;
            // Only a last line may go without a break.
            out += lines[i].end.empty() && i + 1 < lines.size() ? usual_end : lines[i].end;
        }
        return out;
    }
};

std::string env_prefix(std::string_view name) { return fmt::format("export {}=", name); }

// The one test of "this line sets NAME", shared by reading and writing.
bool sets(std::string_view body, std::string_view prefix) { return text::starts_with(text::trim_start(body), prefix); }

bool valid_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The bytes a set of variables takes in a program's environment: each
// "NAME=VALUE" string, its NUL and its pointer.
std::size_t environment_bytes(const std::map<std::string, std::string>& vars) {
    std::size_t n = 0;
    for (const auto& [name, value] : vars) n += name.size() + value.size() + 2 + sizeof(char*);
    return n;
}

// Room for the env file's variables in the gateway's environment: execve
// takes strings and pointers up to a quarter of the stack limit (at most
// 6 MiB); the gateway also inherits the manager's own environment, and gets
// its arguments, the search path and the token besides.
std::size_t room_for_env_file() {
    constexpr std::size_t kKernelCap = std::size_t{6} << 20;
    constexpr std::size_t kArgumentsPathAndToken = 32 << 10;
    std::size_t limit = kKernelCap;
    if (rlimit rl{}; getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        limit = std::min<std::size_t>(limit, rl.rlim_cur / 4);
    std::size_t own = kArgumentsPathAndToken;
    for (char** e = environ; *e; ++e) own += std::strlen(*e) + 1 + sizeof(char*);
    return limit > own ? limit - own : 0;
}

// A file whose variables would not fit is refused, unless the change makes
// them no larger (it must stay possible to shrink a file that grew by hand).
Status check_fits(std::string_view before, std::string_view after) {
    if (after.size() <= before.size()) return {};
    const std::size_t needed = environment_bytes(env_pairs(after));
    const std::size_t room = room_for_env_file();
    if (needed <= room || needed <= environment_bytes(env_pairs(before))) return {};
    return fail(fmt::format("环境文件中变量的总大小将超过系统对程序环境的限制，网关将无法启动: {} 字节，最多 {} 字节",
                            needed, room));
}

// Rewrites the environment file through `edit` under its lock; with
// `unchanged_too` false a rewrite that changes nothing is skipped.
Status edit_env(const std::string& path, const std::function<std::string(std::string_view)>& edit,
                bool unchanged_too = true) {
    auto lock = files::FileLock::take(path);
    if (!lock) return fail(lock.error());
    auto content = read_env_text(path);
    if (!content) return fail(content.error());
    const std::string next = edit(*content);
    if (!unchanged_too && next == *content) return {};
    if (auto fits = check_fits(*content, next); !fits) return fits;
    return history::write_keeping_history(path, next);
}

// The line of each variable, every value checked before anything is written.
Result<std::vector<std::pair<std::string, std::string>>> lines_for(
    const std::vector<std::pair<std::string, std::string>>& vars) {
    std::vector<std::pair<std::string, std::string>> out;  // name, new line
    for (const auto& [name, value] : vars) {
        auto line = env_line(name, value);
        if (!line) return fail(line.error());
        out.emplace_back(name, std::move(*line));
    }
    return out;
}

// Where a line's trimmed form may begin with "export": past the ASCII
// blanks, at an 'e' or at a non-ASCII byte (Unicode white space may follow);
// npos when it cannot. Most lines of a long file are dismissed here.
std::size_t export_start(std::string_view raw) {
    std::size_t i = 0;
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\r' || raw[i] == '\v' || raw[i] == '\f'))
        ++i;
    if (i == raw.size() || (raw[i] != 'e' && !(static_cast<unsigned char>(raw[i]) & 0x80)))
        return std::string_view::npos;
    return i;
}

// The value of a trimmed line that starts with `prefix`: repeats of the
// prefix dropped, then double and single quotes at both ends.
std::string value_after(std::string_view line, std::string_view prefix) {
    while (text::starts_with(line, prefix)) line.remove_prefix(prefix.size());
    return std::string(text::trim_char(text::trim_char(line, '"'), '\''));
}

}  // namespace

std::optional<std::string> env_value_in(std::string_view content, std::string_view name) {
    const std::string prefix = env_prefix(name);
    std::optional<std::string> found;
    for (auto raw : text::lines(content)) {
        std::string_view line = text::trim(raw);
        if (!text::starts_with(line, prefix)) continue;
        found = value_after(line, prefix);  // the last line wins, as in a shell
    }
    return found;
}

std::string with_env_line(std::string_view content, std::string_view name, std::string_view line) {
    const std::string prefix = env_prefix(name);
    Lines lines(content);
    for (auto it = lines.lines.rbegin(); it != lines.lines.rend(); ++it) {
        if (!sets(it->body, prefix)) continue;
        const std::size_t indent = it->body.size() - text::trim_start(it->body).size();
        lines.set(*it, it->body.substr(0, indent) + std::string(line));
        return lines.join();
    }
    lines.lines.emplace_back();
    lines.set(lines.lines.back(), std::string(line));
    return lines.join();
}

std::string without_env(std::string_view content, std::string_view name) {
    const std::string prefix = env_prefix(name);
    Lines lines(content);
    std::erase_if(lines.lines, [&](const Line& l) { return sets(l.body, prefix); });
    return lines.join();
}

std::map<std::string, std::string> env_pairs(std::string_view content) {
    std::map<std::string, std::string> pairs;
    for (auto raw : text::lines(content)) {
        std::string_view line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (text::starts_with(line, "export ")) line.remove_prefix(7);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto name = text::trim(line.substr(0, eq));
        const auto value = text::trim_char(text::trim_char(text::trim(line.substr(eq + 1)), '"'), '\'');
        pairs[std::string(name)] = std::string(value);
    }
    return pairs;
}

std::optional<std::string> read_env_value(const std::string& path, std::string_view name) {
    auto content = files::read(path);
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    return env_value_in(*content, name);
}

std::map<std::string, std::string> read_env_values(const std::string& path, const std::vector<std::string>& names) {
    std::map<std::string, std::string> found;
    auto content = files::read(path);
    if (!content || !text::is_valid_utf8(*content) || names.empty()) return found;
    // One pass: each line's name (between "export " and "=") is compared with
    // the few wanted ones; only a line that names one is trimmed and read.
    for (std::string_view rest = *content; !rest.empty();) {
        const auto nl = rest.find('\n');
        const std::string_view raw = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const std::size_t start = export_start(raw);
        if (start == std::string_view::npos) continue;
        // Leading Unicode white space (a non-ASCII byte first) takes the full trim.
        const std::string_view head = raw[start] == 'e' ? raw.substr(start) : text::trim_start(raw.substr(start));
        if (!text::starts_with(head, "export ")) continue;
        // The name is compared in place, its first letter before anything
        // else: most lines of a long file name something else.
        const std::string_view rest_of_line = head.substr(7);
        for (const auto& wanted : names) {
            if (rest_of_line.size() <= wanted.size() || rest_of_line[0] != wanted[0] ||
                rest_of_line[wanted.size()] != '=' || rest_of_line.compare(0, wanted.size(), wanted) != 0)
                continue;
            // A later line for the same name wins, as in a shell.
            found[wanted] = value_after(text::trim(head), env_prefix(wanted));
            break;
        }
    }
    return found;
}

Result<std::string> env_line(std::string_view name, std::string_view value) {
    if (!valid_name(name))
        return fail(fmt::format("环境变量名无效: {}（只能包含字母、数字和下划线，且不能以数字开头）", name));
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
        return fail("环境变量的值不能包含换行符或 NUL 字符");
    // "NAME=VALUE" plus its NUL must fit one environment string.
    if (name.size() + value.size() + 2 > kMaxEnvEntry)
        return fail(fmt::format("环境变量 {} 的值过长: {} 字节，最多 {} 字节（系统对单个环境变量的限制）", name,
                                value.size(), kMaxEnvEntry - name.size() - 2));
    // Plain values keep the usual double-quoted form. Values a shell would
    // expand inside double quotes (" \ $ `) go in single quotes, where a shell
    // takes every character literally and our reader strips just the quotes.
    const bool special = value.find_first_of("\"\\$`") != std::string_view::npos;
    const bool edge_single = !value.empty() && (value.front() == '\'' || value.back() == '\'');
    if (!special && !edge_single) return fmt::format("export {}=\"{}\"", name, value);
    if (value.find('\'') == std::string_view::npos) return fmt::format("export {}='{}'", name, value);
    return fail("环境变量的值无法安全写入: 含单引号的值不能再包含 \" \\ $ ` 字符，也不能以单引号开头或结尾");
}

Status write_env_value(const std::string& path, std::string_view name, std::string_view value) {
    auto line = env_line(name, value);
    if (!line) return fail(line.error());
    return edit_env(path, [&](std::string_view content) { return with_env_line(content, name, *line); });
}

Status remove_env_value(const std::string& path, std::string_view name) {
    return edit_env(path, [&](std::string_view content) { return without_env(content, name); });
}

Status write_env_values(const std::string& path, const std::vector<std::pair<std::string, std::string>>& vars) {
    auto lines = lines_for(vars);
    if (!lines) return fail(lines.error());
    return edit_env(path, [&](std::string_view content) {
        std::string out(content);
        for (const auto& [name, line] : *lines) out = with_env_line(out, name, line);
        return out;
    });
}

Status update_env_values(const std::string& path, const std::vector<std::pair<std::string, std::string>>& set,
                         const std::vector<std::string>& remove) {
    auto lines = lines_for(set);
    if (!lines) return fail(lines.error());
    return edit_env(
        path,
        [&](std::string_view content) {
            std::string out(content);
            for (const auto& name : remove) out = without_env(out, name);
            for (const auto& [name, line] : *lines) out = with_env_line(out, name, line);
            return out;
        },
        false);
}

Status remove_env_values(const std::string& path, const std::vector<std::string>& names) {
    return edit_env(path, [&](std::string_view content) {
        std::string out(content);
        for (const auto& name : names) out = without_env(out, name);
        return out;
    });
}

std::map<std::string, std::string> load_env_file() {
    auto content = files::read(get_env_path());
    if (!content || !text::is_valid_utf8(*content)) return {};
    return env_pairs(*content);
}

}  // namespace ravlin::config
