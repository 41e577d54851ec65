/*
 * Reads and writes two files in the configuration folder: the JSON document and the env file of
 * export lines. Changes take a FileLock on the file, read it, edit in memory and replace it
 * through write_file_atomic; plain reads take no lock. Documents pass through load_unlocked and
 * serialize_document, env lines through env_line, which settles the quoting so that read_env_value
 * gets the same value back. The lock is not recursive, so code running under it must not call
 * another function that locks the same path.
 */
#include "commands/config/store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "commands/config/json_reader.h"
#include "main/files.h"
#include "main/logger.h"
#include "main/text.h"

namespace ravlin::config {
namespace {

// Reads a text file; a missing file is empty; non-UTF-8 content is refused so
// it is never rewritten (its lines would be lost).
Result<std::string> read_env_text(const std::string& path) {
    struct stat st;
    // Only a missing file counts as empty. Any other stat failure goes on to the read, so an
    // unreadable file is not taken for an empty one and overwritten.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
    auto content = files::read(path);
    if (!content) return content;
    if (!text::is_valid_utf8(*content)) return fail(fmt::format("环境文件不是有效的 UTF-8 文本，未做修改: {}", path));
    return content;
}

// Newlines go between the lines only: a and b give "a\nb", and the last line gets none.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// Copies unescaped stretches in one piece. For a"b the quote at index 1 flushes a, writes the
// escape and sets run to 2; the append after the loop adds b. Bytes from 0x80 up pass unchanged,
// so the caller checks the UTF-8 first.
void write_json_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t run = 0;  // start of the pending run of characters that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        // With a signed char, bytes above 0x7F would be negative and would be escaped as control
        // characters.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\u{:04x}", c);
        }
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

void write_double(std::string& out, double d) {
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);  // shortest round-trip form
    std::string_view s(buf, static_cast<std::size_t>(end - buf));
    out += s;
    // Keep it a float when read back: "100" would come back as an integer.
    if (s.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

// Thrown from any depth of write_value to leave the recursion at once; serialize_document turns it
// into a std::runtime_error.
struct Invalid {};

// Writes `v` at the current position; the caller has already indented that line. `depth` is the
// level of `v` itself: members go at depth + 1, two spaces per level, and the closing bracket
// returns to depth.
void write_value(std::string& out, const Document& v, int depth) {
    const auto indent = [&](int d) { out.append(static_cast<std::size_t>(2 * d), ' '); };
    switch (v.type()) {
        case Document::value_t::object: {
            if (v.empty()) { out += "{}"; return; }
            out += "{\n";
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ",\n";
                first = false;
                indent(depth + 1);
                // Keys are checked like values, since either would make the file unreadable to
                // load_unlocked.
                if (!text::is_valid_utf8(it.key())) throw Invalid{};
                write_json_string(out, it.key());
                out += ": ";
                write_value(out, it.value(), depth + 1);
            }
            out += '\n';
            indent(depth);
            out += '}';
            return;
        }
        case Document::value_t::array: {
            if (v.empty()) { out += "[]"; return; }
            out += "[\n";
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ",\n";
                first = false;
                indent(depth + 1);
                write_value(out, e, depth + 1);
            }
            out += '\n';
            indent(depth);
            out += ']';
            return;
        }
        case Document::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            if (!text::is_valid_utf8(s)) throw Invalid{};
            write_json_string(out, s);
            return;
        }
        case Document::value_t::number_float: write_double(out, v.get<double>()); return;
        case Document::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        // Kept apart from the signed case so that values above the signed 64-bit maximum are not
        // written as negative numbers.
        case Document::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case Document::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        default: out += "null"; return;
    }
}

// Takes no lock itself, so update_config can call it while holding one. A missing file gives an
// empty object, which makes the first save work without a setup step.
Result<Document> load_unlocked() {
    const std::string path = get_config_path();
    if (!files::exists(path)) return Document::object();
    auto content = files::read(path);
    if (!content) return fail(fmt::format("读取配置文件失败: {}", content.error()));
    if (!text::is_valid_utf8(*content)) return fail("读取配置文件失败: stream did not contain valid UTF-8");
    // A document the fast reader declines is not an error yet: the full parser tries it next and
    // supplies the message if it fails too.
    if (auto fast = read_json_fast(*content)) return std::move(*fast);
    try {
        return Document::parse(*content);
    } catch (const Document::exception& e) {  // parse errors and number overflow
        return fail(fmt::format("解析配置文件失败: {}", e.what()));
    }
}

Status store_unlocked(const Document& doc) {
    std::string body;
    try {
        // The whole text is built before the file is touched, so a failure here leaves the stored
        // document as it was.
        body = serialize_document(doc);
    } catch (const std::exception& e) {
        return fail(fmt::format("序列化配置失败: {}", e.what()));
    }
    if (auto s = write_file_atomic(get_config_path(), body); !s)
        return fail(fmt::format("写入配置文件失败: {}", s.error()));
    return {};
}

// The '=' belongs to the prefix, otherwise looking for API would also match a line for API_KEY.
std::string env_prefix(std::string_view name) { return fmt::format("export {}=", name); }

bool valid_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Rewrites the environment file through `edit` under its lock.
Status edit_env(const std::string& path, const std::function<void(std::vector<std::string>&)>& edit) {
    // Held from the read to the write; otherwise two editors could start from the same text and
    // the later write would drop the earlier change.
    FileLock lock(path);
    auto content = read_env_text(path);
    if (!content) return fail(content.error());
    std::vector<std::string> lines;
    for (auto l : text::lines(*content)) lines.emplace_back(l);
    edit(lines);
    // Runs even when `edit` changed nothing, so removing a name from a missing file creates an
    // empty one.
    return write_file_atomic(path, join_lines(lines));
}

}  // namespace

std::optional<std::string> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    // sysconf returns -1 when the system names no limit, hence the fixed fallback size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw;
    passwd* found = nullptr;
    // A return of 0 with `found` still null means the user has no entry. The strings of `pw` lie
    // in `buf`, so the folder is copied out before returning.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

std::string get_config_dir() {
    const auto home = home_dir();
    return home ? *home + "/.ravlin" : std::string("~/.ravlin");
}

std::string get_config_path() { return get_config_dir() + "/ravlin.json"; }
std::string get_env_path() { return get_config_dir() + "/env"; }

std::string serialize_document(const Document& doc) {
    std::string out;
    try {
        write_value(out, doc, 0);
    } catch (const Invalid&) {
        throw std::runtime_error("invalid UTF-8 in a string of the document");
    }
    return out;
}

// Works without the lock because writers swap the file in by rename: a reader gets the old text or
// the new one, not a mixture.
Result<Document> load_config() { return load_unlocked(); }

// Replaces the whole document. To change part of it use update_config, since changes saved after
// `doc` was loaded would be lost here.
Status store_config(const Document& doc) {
    FileLock lock(get_config_path());
    return store_unlocked(doc);
}

// The lock covers load, change and store. When `change` fails, its error is returned and nothing
// is written. `change` must not call store_config or update_config, which would wait for the lock
// already held.
Status update_config(const std::function<Status(Document&)>& change) {
    FileLock lock(get_config_path());
    auto doc = load_unlocked();
    if (!doc) return fail(doc.error());
    if (auto s = change(*doc); !s) return s;
    return store_unlocked(*doc);
}

std::optional<std::string> read_env_value(const std::string& path, std::string_view name) {
    auto content = files::read(path);
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    const std::string prefix = env_prefix(name);
    for (auto raw : text::lines(*content)) {
        std::string_view line = text::trim(raw);
        if (!text::starts_with(line, prefix)) continue;
        while (text::starts_with(line, prefix)) line.remove_prefix(prefix.size());
        // Double quotes are stripped first, then single ones, which is why env_line refuses some
        // values with single quotes at the edge.
        return std::string(text::trim_char(text::trim_char(line, '"'), '\''));
    }
    return std::nullopt;
}

Result<std::string> env_line(std::string_view name, std::string_view value) {
    if (!valid_name(name))
        return fail(fmt::format("环境变量名无效: {}（只能包含字母、数字和下划线，且不能以数字开头）", name));
    // The length is given explicitly because the set contains a NUL, which would end a plain C
    // string early. A line break would split the value over two lines of the file.
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
        return fail("环境变量的值不能包含换行符或 NUL 字符");
    // Plain values keep the usual double-quoted form. Values a shell would
    // expand inside double quotes (" \ $ `) go in single quotes, where a shell
    // takes every character literally and our reader strips just the quotes.
    const bool special = value.find_first_of("\"\\$`") != std::string_view::npos;
    // Inside double quotes an edge quote would be taken off by the reader along with them: 'a
    // would come back as a.
    const bool edge_single = !value.empty() && (value.front() == '\'' || value.back() == '\'');
    if (!special && !edge_single) return fmt::format("export {}=\"{}\"", name, value);
    // Examples: abc and it's are written in double quotes, a$b in single quotes, and it's$ is
    // refused because neither form can hold it.
    if (value.find('\'') == std::string_view::npos) return fmt::format("export {}='{}'", name, value);
    return fail("环境变量的值无法安全写入: 含单引号的值不能再包含 \" \\ $ ` 字符，也不能以单引号开头或结尾");
}

Status write_env_value(const std::string& path, std::string_view name, std::string_view value) {
    // Built before the lock is taken, so a refused value does not touch the file.
    auto line = env_line(name, value);
    if (!line) return fail(line.error());
    const std::string prefix = env_prefix(name);
    return edit_env(path, [&](std::vector<std::string>& lines) {
        for (auto& l : lines)
            if (text::starts_with(l, prefix)) {
                // Replaced in place, so the line keeps its position; a new name goes to the end.
                l = *line;
                return;
            }
        lines.push_back(*line);
    });
}

Status remove_env_value(const std::string& path, std::string_view name) {
    const std::string prefix = env_prefix(name);
    return edit_env(path, [&](std::vector<std::string>& lines) {
        // Removes each line that sets the name; a name that is not there is no error.
        std::erase_if(lines, [&](const std::string& l) { return text::starts_with(l, prefix); });
    });
}

std::map<std::string, std::string> load_env_file() {
    std::map<std::string, std::string> pairs;
    auto content = files::read(get_env_path());
    if (!content || !text::is_valid_utf8(*content)) return pairs;
    for (auto raw : text::lines(*content)) {
        std::string_view line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        // The prefix is optional here, so plain NAME=value lines are read as well; 7 is the length
        // of "export " with its space.
        if (text::starts_with(line, "export ")) line.remove_prefix(7);
        // Splits at the first '=', so a value may contain more of them: A="x=y" gives x=y.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto name = text::trim(line.substr(0, eq));
        const auto value = text::trim_char(text::trim_char(text::trim(line.substr(eq + 1)), '"'), '\'');
        // Assignment lets a later line for the same name win.
        pairs[std::string(name)] = std::string(value);
    }
    return pairs;
}

// Writes a temporary file beside the target and renames it over the target, so a failure before
// the rename leaves the old content in place. `new_mode` applies only when the target does not
// exist yet.
Status write_file_atomic(const std::string& requested, std::string_view content, unsigned new_mode) {
    std::string path = requested;
    // Write through a symbolic link to its target instead of replacing the link.
    struct stat lst;
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    // Taken after the link is resolved: rename works only within one file system, so the temporary
    // file has to be in the real target's folder.
    const std::string dir = files::parent_of(path);
    if (auto s = files::make_private_dirs(dir); !s) return s;

    mode_t mode = new_mode;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(text::os_error(EISDIR));
        // An existing file keeps its permissions; the mask drops the file type bits from st_mode.
        mode = st.st_mode & 07777;
    }
    const auto slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // For /a/b this gives /a/.b.tmp-XXXXXX. An empty folder keeps the name relative, and the root
    // gets no second slash.
    std::string tmpl = (dir.empty() ? std::string() : (dir == "/" ? dir : dir + "/")) + "." + base + ".tmp-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so from here on `tmpl` is the real
    // file name.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return fail(text::os_error(errno));
    // errno is passed in by value because close and unlink may change it before the message is
    // built.
    const auto abandon = [&](int err) {
        close(fd);
        unlink(tmpl.c_str());
        return fail(text::os_error(err));
    };
    // Set before any content is written. mkstemp creates the file for the owner only, and fchmod,
    // unlike open, is not narrowed by the umask.
    if (fchmod(fd, mode) != 0) return abandon(errno);
    for (std::size_t done = 0; done < content.size();) {
        // A write may take only part of the data, so the loop goes on from `done`.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (fsync(fd) != 0) return abandon(errno);
    // After a failed close the descriptor must not be closed again, so `abandon` is not used here.
    if (close(fd) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return fail(text::os_error(err));
    }
    if (rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return fail(text::os_error(err));
    }
    // Make the rename itself durable.
    if (int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
        // The result is ignored: the new content is already in place under its name.
        fsync(dfd);
        close(dfd);
    }
    return {};
}

namespace {
// Returns the one mutex for this exact path text. `registry` guards only the map; entries are not
// erased, so the reference stays valid after it is released.
std::mutex& path_mutex(const std::string& path) {
    static std::mutex registry;
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> mutexes;
    std::lock_guard lock(registry);
    auto& m = mutexes[path];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}
}  // namespace

FileLock::FileLock(const std::string& path) : path_(path) {
    path_mutex(path_).lock();
    // The lock file lives beside the target; if it cannot be made (no
    // folder, read-only disk) the in-process lock still holds and the write
    // itself reports the real error.
    files::make_private_dirs(files::parent_of(path_));
    // A separate file is locked because the target is replaced by rename, and a lock on it would
    // stay with the old file. O_CLOEXEC keeps a started program from inheriting the descriptor and
    // holding the lock on.
    fd_ = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        // Waits for other processes and starts again after a signal; any other failure ends the
        // loop and leaves only the in-process lock.
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

FileLock::~FileLock() {
    // Released in reverse order of taking. The lock file stays on disk for the next user.
    if (fd_ >= 0) close(fd_);  // closing releases the advisory lock
    path_mutex(path_).unlock();
}

}  // namespace ravlin::config
