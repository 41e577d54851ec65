#include "commands/config/env_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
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

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string env_prefix(std::string_view name) { return fmt::format("export {}=", name); }

bool valid_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Rewrites the environment file through `edit` under its lock.
Status edit_env(const std::string& path, const std::function<void(std::vector<std::string>&)>& edit) {
    files::FileLock lock(path);
    auto content = read_env_text(path);
    if (!content) return fail(content.error());
    std::vector<std::string> lines;
    for (auto l : text::lines(*content)) lines.emplace_back(l);
    edit(lines);
    return files::write_atomic(path, join_lines(lines));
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

std::optional<std::string> read_env_value(const std::string& path, std::string_view name) {
    auto content = files::read(path);
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    const std::string prefix = env_prefix(name);
    for (auto raw : text::lines(*content)) {
        std::string_view line = text::trim(raw);
        if (!text::starts_with(line, prefix)) continue;
        return value_after(line, prefix);
    }
    return std::nullopt;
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
        const auto eq = head.find('=', 7);
        if (eq == std::string_view::npos) continue;
        const std::string_view name = head.substr(7, eq - 7);
        for (const auto& wanted : names) {
            if (wanted != name || found.contains(wanted)) continue;
            found.emplace(wanted, value_after(text::trim(head), env_prefix(wanted)));
            break;
        }
        if (found.size() == names.size()) break;
    }
    return found;
}

Result<std::string> env_line(std::string_view name, std::string_view value) {
    if (!valid_name(name))
        return fail(fmt::format("环境变量名无效: {}（只能包含字母、数字和下划线，且不能以数字开头）", name));
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
        return fail("环境变量的值不能包含换行符或 NUL 字符");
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
    const std::string prefix = env_prefix(name);
    return edit_env(path, [&](std::vector<std::string>& lines) {
        for (auto& l : lines)
            if (text::starts_with(l, prefix)) {
                l = *line;
                return;
            }
        lines.push_back(*line);
    });
}

Status remove_env_value(const std::string& path, std::string_view name) {
    const std::string prefix = env_prefix(name);
    return edit_env(path, [&](std::vector<std::string>& lines) {
        std::erase_if(lines, [&](const std::string& l) { return text::starts_with(l, prefix); });
    });
}

Status write_env_values(const std::string& path, const std::vector<std::pair<std::string, std::string>>& vars) {
    std::vector<std::pair<std::string, std::string>> lines_of;  // prefix, new line
    for (const auto& [name, value] : vars) {
        auto line = env_line(name, value);
        if (!line) return fail(line.error());
        lines_of.emplace_back(env_prefix(name), std::move(*line));
    }
    return edit_env(path, [&](std::vector<std::string>& lines) {
        for (const auto& [prefix, line] : lines_of) {
            auto it = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return text::starts_with(l, prefix); });
            if (it != lines.end())
                *it = line;
            else
                lines.push_back(line);
        }
    });
}

Status remove_env_values(const std::string& path, const std::vector<std::string>& names) {
    std::vector<std::string> prefixes;
    for (const auto& n : names) prefixes.push_back(env_prefix(n));
    return edit_env(path, [&](std::vector<std::string>& lines) {
        std::erase_if(lines, [&](const std::string& l) {
            return std::any_of(prefixes.begin(), prefixes.end(),
                               [&](const std::string& p) { return text::starts_with(l, p); });
        });
    });
}

std::map<std::string, std::string> load_env_file() {
    std::map<std::string, std::string> pairs;
    auto content = files::read(get_env_path());
    if (!content || !text::is_valid_utf8(*content)) return pairs;
    for (auto raw : text::lines(*content)) {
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

}  // namespace ravlin::config
