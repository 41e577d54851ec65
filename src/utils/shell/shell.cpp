/*
 * Locates the ravlin tool and Node.js even when the manager's own PATH lacks them, and runs
 * programs with a PATH widened by the usual install folders. Both searches combine fixed candidate
 * paths with a PATH lookup and fall back to bash with the user's profile sourced. Discovery and
 * runners lean on each other: run_ravlin calls find_ravlin_path, which itself uses run_process and
 * run_bash, so run_bash must not come to depend on the tool's location. Nothing found is cached,
 * so each call searches again. The only mutable shared state is the operating system name
 * override, guarded by its mutex.
 */
#include "utils/shell/shell.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "commands/config/store.h"
#include "main/files.h"
#include "main/logger.h"
#include "main/settings.h"
#include "main/text.h"
#include "utils/shell/process.h"

namespace ravlin::shell {
namespace {

constexpr auto T = log::target::shell;

// Pinned versions tried even when nvm's folder cannot be listed.
constexpr const char* kPinnedNodeVersions[] = {"v22.22.0", "v22.12.0", "v22.11.0", "v22.0.0", "v23.0.0"};

// ~/.bashrc is sourced only if sourcing ~/.zshrc reports failure, and the `;` lets the lookup run
// even if both fail. Just stderr is silenced: whatever a profile prints to stdout ends up in the
// result, so users of this and the next script check the text before believing it.
constexpr const char* kProfileWhichRavlin =
    "source ~/.zshrc 2>/dev/null || source ~/.bashrc 2>/dev/null; which ravlin 2>/dev/null";
constexpr const char* kProfileNodeVersion =
    "source ~/.zshrc 2>/dev/null || source ~/.bashrc 2>/dev/null; node --version 2>/dev/null";

std::optional<std::string> nvm_default_version(const std::string& home) {
    const auto content = files::read(home + "/.nvm/alias/default");
    // Read as text: bytes that are not UTF-8 make the file unreadable.
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    const std::string_view v = text::trim(*content);
    if (v.empty()) return std::nullopt;
    // Version folders are named with a leading "v", so "22.11.0" becomes "v22.11.0" and "v22.11.0"
    // stays as it is. Whether such a folder exists is not checked here.
    return v.front() == 'v' ? std::string(v) : "v" + std::string(v);
}

// Entries of nvm's version folder joined with `tail`, those that exist, in
// descending byte order (a string order, not a version order).
std::vector<std::string> nvm_listing(const std::string& home, const std::string& tail) {
    std::vector<std::string> out;
    const std::string base = home + "/.nvm/versions/node";
    DIR* dir = opendir(base.c_str());
    // A machine without nvm is an ordinary case and gives an empty list.
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string candidate = base + "/" + name + "/" + tail;
        // Tested with the tail included, because each Node version has its own bin folder: a
        // version without the wanted program is left out.
        if (files::exists(candidate)) out.push_back(std::move(candidate));
    }
    closedir(dir);
    // readdir promises no order, so sorting makes the result repeatable. Bytes are compared, not
    // numbers: after the reversal "v9.0.0" stands before "v22.0.0", as '9' is greater than '2'.
    std::sort(out.begin(), out.end());
    std::reverse(out.begin(), out.end());
    return out;
}

// The version-manager candidates shared by the three searches, for the file
// `leaf` ("ravlin", "node") or for the bin folders themselves (leaf empty).
void append_nvm_candidates(std::vector<std::string>& out, const std::string& home, const std::string& leaf) {
    const std::string bin_tail = leaf.empty() ? "bin" : "bin/" + leaf;
    // Order is priority, as searches take the first match that works: the user's default version,
    // then the installed ones, then the pinned ones. The default and pinned paths are added
    // without looking at the disk, so callers must test them. A version can appear more than once,
    // which costs just a repeated test.
    if (auto v = nvm_default_version(home)) out.push_back(home + "/.nvm/versions/node/" + *v + "/" + bin_tail);
    for (auto& p : nvm_listing(home, bin_tail)) out.push_back(std::move(p));
    for (const char* v : kPinnedNodeVersions) out.push_back(home + "/.nvm/versions/node/" + v + "/" + bin_tail);
}

std::string trimmed(const std::string& raw) { return std::string(text::trim(text::decode_lossy(raw))); }

// set() returns a reference to the temporary environment; returning by value copies it before the
// temporary is destroyed. All variables but PATH are inherited.
Environment env_with_extended_path() { return Environment::current().set("PATH", get_extended_path()); }

// Guards os_name_override, which get_os_name reads and set_os_name_for_tests writes.
std::mutex os_name_mu;
std::optional<std::string> os_name_override;

}  // namespace

// ---------------------------------------------------------------- discovery

std::string get_extended_path() {
    // Lookup stops at the first folder holding the program, so the order matters. Without a home
    // folder, these four and the inherited PATH are the whole result.
    std::vector<std::string> dirs{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
    if (auto home = config::home_dir()) {
        // Put at the front so that the user's default nvm version wins over a Homebrew or system
        // install.
        if (auto v = nvm_default_version(*home))
            dirs.insert(dirs.begin(), *home + "/.nvm/versions/node/" + *v + "/bin");
        for (auto& p : nvm_listing(*home, "bin")) dirs.push_back(std::move(p));
        for (const char* v : kPinnedNodeVersions) dirs.push_back(*home + "/.nvm/versions/node/" + v + "/bin");
        for (const char* d : {"/.fnm/aliases/default/bin", "/.volta/bin", "/.asdf/shims", "/.local/share/mise/shims"})
            dirs.push_back(*home + d);
    }
    // The inherited PATH goes last, as one entry that already contains its own colons. An empty
    // value is skipped because it would leave a trailing colon, which a PATH lookup reads as the
    // current directory.
    if (const char* path = std::getenv("PATH"); path && *path && text::is_valid_utf8(path)) dirs.emplace_back(path);
    return fmt::format("{}", fmt::join(dirs, ":"));
}

// Candidates in order of preference, system-wide installs before those in the home folder.
// Existence is left to find_ravlin_path to test.
std::vector<std::string> ravlin_candidates() {
    std::vector<std::string> out{"/usr/local/bin/ravlin", "/opt/homebrew/bin/ravlin", "/usr/bin/ravlin"};
    if (auto home = config::home_dir()) {
        out.push_back(*home + "/.npm-global/bin/ravlin");
        append_nvm_candidates(out, *home, "ravlin");
        for (const char* tail : {"/.fnm/aliases/default/bin/ravlin", "/.volta/bin/ravlin", "/.pnpm/bin/ravlin",
                                 "/Library/pnpm/ravlin", "/.asdf/shims/ravlin", "/.local/share/mise/shims/ravlin",
                                 "/.yarn/bin/ravlin", "/.config/yarn/global/node_modules/.bin/ravlin"})
            out.push_back(*home + tail);
    }
    return out;
}

std::vector<std::string> node_candidates() {
    std::vector<std::string> out{"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"};
    if (auto home = config::home_dir()) {
        append_nvm_candidates(out, *home, "node");
        for (const char* tail : {"/.fnm/aliases/default/bin/node", "/.volta/bin/node", "/.asdf/shims/node",
                                 "/.local/share/mise/shims/node"})
            out.push_back(*home + tail);
    }
    return out;
}

// Tries the fixed candidates, then `which` with the manager's own environment, then bash with the
// user's profile. The second step returns the bare name, not a path, so the result can be run only
// with a PATH that holds the tool; run_ravlin sets one.
std::optional<std::string> find_ravlin_path() {
    for (const auto& candidate : ravlin_candidates()) {
        if (files::exists(candidate)) {
            log::info(T, "[Shell] 在 {} 找到 ravlin", candidate);
            return candidate;
        }
    }
    // Found through the manager's own search path: the child gets a search
    // path that contains it.
    if (auto which = run_process("which", {"ravlin"}); which && which->success()) return std::string("ravlin");

    // The existence test also rejects output in which a profile's own printing is mixed with the
    // path.
    if (auto found = run_bash(kProfileWhichRavlin); found && !found->empty() && files::exists(*found)) {
        log::info(T, "[Shell] 通过用户 shell 找到 ravlin: {}", *found);
        return *found;
    }
    return std::nullopt;
}

// Returns the version text, not a location. Unlike the ravlin search, the PATH lookup comes first,
// and a hit counts only if the program actually runs and exits with 0.
std::optional<std::string> find_node_version() {
    if (auto v = run_with_path("node", "--version")) return *v;
    for (const auto& candidate : node_candidates()) {
        if (!files::exists(candidate)) continue;
        // A candidate that exists but fails to run is passed over, and the search goes on with the
        // next one.
        if (auto v = run_with_path(candidate, "--version")) {
            log::info(log::target::installer, "[环境检查] 在 {} 找到 Node.js: {}", candidate, *v);
            return *v;
        }
    }
    // The leading 'v' tells a version such as "v22.11.0" from text a profile printed first.
    if (auto v = run_bash(kProfileNodeVersion); v && !v->empty() && v->front() == 'v') {
        log::info(log::target::installer, "[环境检查] 通过用户 shell 找到 Node.js: {}", *v);
        return *v;
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ runners

bool is_cmd_shim(const std::string& path) { return path.size() > 3 && text::ends_with(path, ".cmd"); }

CommandLine tool_command_line(const std::string& path, const std::vector<std::string>& args) {
    if (!is_cmd_shim(path)) return {path, args};
    // cmd takes the shim as its argument after "/c", and the caller's arguments follow in their
    // own order.
    CommandLine c{"cmd", {"/c", path}};
    c.args.insert(c.args.end(), args.begin(), args.end());
    return c;
}

Result<std::string> run_ravlin(const std::vector<std::string>& args) {
    log::debug(T, "[Shell] 执行 ravlin 命令: {}", args);
    auto path = find_ravlin_path();
    if (!path) {
        log::warn(T, "[Shell] 找不到 ravlin 命令");
        return fail(kRavlinNotFound);
    }
    log::debug(T, "[Shell] ravlin 路径: {}", *path);
    const std::string extended = get_extended_path();
    log::debug(T, "[Shell] 扩展 PATH: {}", extended);

    const auto cmd = tool_command_line(*path, args);
    Environment env = Environment::current();
    // Both variables are changed in the child's copy of the environment only. The token travels
    // there rather than among the arguments, which are logged above. The extended PATH is what
    // resolves the bare name "ravlin" when find_ravlin_path returned that.
    env.set("RAVLIN_GATEWAY_TOKEN", settings::local_gateway_token()).set("PATH", extended);
    auto run = run_process(cmd.program, cmd.args, {.env = std::move(env), .timeout = std::nullopt});
    if (!run) {
        log::warn(T, "[Shell] 执行 ravlin 失败: {}", run.error());
        return fail(fmt::format("执行 ravlin 失败: {}", run.error()));
    }
    log::debug(T, "[Shell] 命令退出码: {}", exit_code_text(run->exit_code));
    const std::string out = text::decode_lossy(run->out);
    if (!run->success()) {
        const std::string err = text::decode_lossy(run->err);
        log::debug(T, "[Shell] 命令执行失败, stderr: {}", err);
        // Both streams are kept, stdout first, since the cause may be in either. Trimming removes
        // the joining newline when one is empty: "" and "bad\n" give "bad".
        return fail(std::string(text::trim(out + "\n" + err)));
    }
    log::debug(T, "[Shell] 命令执行成功, stdout 长度: {}", out.size());
    return out;
}

Result<std::string> run_bash(const std::string& script) {
    auto run = run_process("bash", {"-c", script}, {.env = env_with_extended_path(), .timeout = std::nullopt});
    if (!run) return fail(run.error());
    if (!run->success()) {
        std::string err = trimmed(run->err);
        // stderr explains the failure best; the exit code is used when it is blank, as with `exit
        // 3`, which ends in "Some(3)".
        if (!err.empty()) return fail(std::move(err));
        return fail(fmt::format("Command failed with exit code: {}", exit_code_text(run->exit_code)));
    }
    return trimmed(run->out);
}

Result<std::string> run_with_path(const std::string& program, const std::string& arg) {
    auto run = run_process(program, {arg}, {.env = env_with_extended_path(), .timeout = std::nullopt});
    if (!run) return fail(run.error());
    // The message is stderr alone, so it is empty for a child that fails without writing there.
    if (!run->success()) return fail(trimmed(run->err));
    return trimmed(run->out);
}

namespace {
Result<std::string> run_windows_script(const std::string& program, std::vector<std::string> args) {
    // No options are passed: the script inherits this process's environment, without the extended
    // PATH, and may run as long as it needs.
    auto run = run_process(program, args);
    if (!run) return fail(run.error());
    if (!run->success()) {
        if (std::string err = trimmed(run->err); !err.empty()) return fail(std::move(err));
        // Some commands report errors on stdout, so it is tried before falling back to the bare
        // exit code.
        if (std::string out = trimmed(run->out); !out.empty()) return fail(std::move(out));
        return fail(fmt::format("Command failed with exit code: {}", exit_code_text(run->exit_code)));
    }
    return trimmed(run->out);
}
}  // namespace

Result<std::string> run_cmd_script(const std::string& script) { return run_windows_script("cmd", {"/c", script}); }

Result<std::string> run_powershell_script(const std::string& script) {
    return run_windows_script("powershell",
                              {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script});
}

std::optional<std::string> get_ravlin_version_text() {
    auto out = run_ravlin({"--version"});
    // Not found, not started and failed all become nothing; the reason is only in the log.
    if (!out) return std::nullopt;
    return std::string(text::trim(*out));
}

std::string get_os_name() {
    {
        std::lock_guard lock(os_name_mu);
        // The override wins over the compiled-in platform. It is copied into the return value
        // while the lock is still held, so a concurrent change cannot touch it.
        if (os_name_override) return *os_name_override;
    }
#if defined(__APPLE__)
    return "macos";
#elif defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

// Stays in force for the whole process until called again; passing nothing brings back the real
// platform name.
void set_os_name_for_tests(std::optional<std::string> name) {
    std::lock_guard lock(os_name_mu);
    os_name_override = std::move(name);
}

}  // namespace ravlin::shell
