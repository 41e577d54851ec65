/*
 * Builds ordered lists of places where the tool and Node.js may be installed, and searches them.
 * Both searches go from cheap to costly and stop at the first hit, with the user's shell start-up
 * files as the last resort. Both candidate lists and the search path draw on the same nvm sources:
 * the default alias, the installed versions and a pinned list. Without a home folder only the
 * fixed system places remain.
 */
#include "utils/shell/discovery.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "base/text.h"
#include "utils/shell/process.h"
#include "utils/shell/runners.h"

namespace ravlin::shell {
namespace {

constexpr auto log_target = log::target::shell;

// Pinned versions tried even when nvm's folder cannot be listed.
constexpr const char* kPinnedNodeVersions[] = {"v22.22.0", "v22.12.0", "v22.11.0", "v22.0.0", "v23.0.0"};

// The second file is sourced only if the first is missing or ends with a failure. The semicolon
// lets the lookup run even when both fail.
constexpr const char* kProfileWhichRavlin =
    "source ~/.zshrc 2>/dev/null || source ~/.bashrc 2>/dev/null; which ravlin 2>/dev/null";
constexpr const char* kProfileNodeVersion =
    "source ~/.zshrc 2>/dev/null || source ~/.bashrc 2>/dev/null; node --version 2>/dev/null";

// Gives the folder name nvm would use: "22.11.0" becomes "v22.11.0", while "v20.1.0" stays as it
// is. Nothing here checks that such a folder exists.
std::optional<std::string> nvm_default_version(const std::string& home) {
    const auto content = files::read(home + "/.nvm/alias/default");
    // Read as text: bytes that are not UTF-8 make the file unreadable.
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    const std::string_view v = text::trim(*content);
    if (v.empty()) return std::nullopt;
    return v.front() == 'v' ? std::string(v) : "v" + std::string(v);
}

// Entries of nvm's version folder joined with `tail`, those that exist, in
// descending byte order (a string order, not a version order).
std::vector<std::string> nvm_listing(const std::string& home, const std::string& tail) {
    std::vector<std::string> out;
    const std::string base = home + "/.nvm/versions/node";
    DIR* dir = opendir(base.c_str());
    // A missing or unreadable folder means no installed versions, not an error.
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string candidate = base + "/" + name + "/" + tail;
        // Leaves out versions that lack the wanted file, such as a Node.js version in which the
        // tool was never installed.
        if (files::exists(candidate)) out.push_back(std::move(candidate));
    }
    closedir(dir);
    std::sort(out.begin(), out.end());
    // Byte order puts "v9.0.0" ahead of "v22.0.0", because '9' is greater than '2'.
    std::reverse(out.begin(), out.end());
    return out;
}

// The version-manager candidates shared by the three searches, for the file
// `leaf` ("ravlin", "node") or for the bin folders themselves (leaf empty).
void append_nvm_candidates(std::vector<std::string>& out, const std::string& home, const std::string& leaf) {
    const std::string bin_tail = leaf.empty() ? "bin" : "bin/" + leaf;
    // The user's default goes first, then the installed versions, then the pinned ones. A version
    // can appear in more than one group; that costs only a repeated look, since the first hit
    // wins.
    if (auto v = nvm_default_version(home)) out.push_back(home + "/.nvm/versions/node/" + *v + "/" + bin_tail);
    for (auto& p : nvm_listing(home, bin_tail)) out.push_back(std::move(p));
    for (const char* v : kPinnedNodeVersions) out.push_back(home + "/.nvm/versions/node/" + v + "/" + bin_tail);
}

}  // namespace

std::string get_extended_path() {
    std::vector<std::string> dirs{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
    if (auto home = files::home_dir()) {
        // Placed at the very front so that the user's default Node.js is found before one in a
        // system folder.
        if (auto v = nvm_default_version(*home))
            dirs.insert(dirs.begin(), *home + "/.nvm/versions/node/" + *v + "/bin");
        for (auto& p : nvm_listing(*home, "bin")) dirs.push_back(std::move(p));
        for (const char* v : kPinnedNodeVersions) dirs.push_back(*home + "/.nvm/versions/node/" + v + "/bin");
        for (const char* d : {"/.fnm/aliases/default/bin", "/.volta/bin", "/.asdf/shims", "/.local/share/mise/shims"})
            dirs.push_back(*home + d);
    }
    // The inherited PATH goes last and as one piece; its own colons fit the join. An empty one is
    // left out because an empty element would mean the current folder.
    if (const char* path = std::getenv("PATH"); path && *path && text::is_valid_utf8(path)) dirs.emplace_back(path);
    return fmt::format("{}", fmt::join(dirs, ":"));
}

// System-wide places come before those in the home folder. Apart from the installed nvm versions
// the entries are unchecked, so a caller has to test each one.
std::vector<std::string> ravlin_candidates() {
    std::vector<std::string> out{"/usr/local/bin/ravlin", "/opt/homebrew/bin/ravlin", "/usr/bin/ravlin"};
    if (auto home = files::home_dir()) {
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
    if (auto home = files::home_dir()) {
        append_nvm_candidates(out, *home, "node");
        for (const char* tail : {"/.fnm/aliases/default/bin/node", "/.volta/bin/node", "/.asdf/shims/node",
                                 "/.local/share/mise/shims/node"})
            out.push_back(*home + tail);
    }
    return out;
}

std::optional<std::string> find_ravlin_path() {
    for (const auto& candidate : ravlin_candidates()) {
        if (files::exists(candidate)) {
            log::info(log_target, "[Shell] 在 {} 找到 ravlin", candidate);
            return candidate;
        }
    }
    // Found through the manager's own search path: the child gets a search
    // path that contains it.
    if (auto which = run_process("which", {"ravlin"}); which && which->success()) return std::string("ravlin");

    // The start-up files may print text of their own to standard output, so the answer is accepted
    // only if it names an existing path.
    if (auto found = run_bash(kProfileWhichRavlin); found && !found->empty() && files::exists(*found)) {
        log::info(log_target, "[Shell] 通过用户 shell 找到 ravlin: {}", *found);
        return *found;
    }
    return std::nullopt;
}

// Unlike the search for the tool, a hit here must also run: a candidate that exists but gives no
// version is passed over and the next is tried.
std::optional<std::string> find_node_version() {
    if (auto v = run_with_path("node", "--version")) return *v;
    for (const auto& candidate : node_candidates()) {
        if (!files::exists(candidate)) continue;
        if (auto v = run_with_path(candidate, "--version")) {
            log::info(log::target::installer, "[环境检查] 在 {} 找到 Node.js: {}", candidate, *v);
            return *v;
        }
    }
    // The leading 'v' tells a version from other text that the start-up files may have printed.
    if (auto v = run_bash(kProfileNodeVersion); v && !v->empty() && v->front() == 'v') {
        log::info(log::target::installer, "[环境检查] 通过用户 shell 找到 Node.js: {}", *v);
        return *v;
    }
    return std::nullopt;
}

}  // namespace ravlin::shell
