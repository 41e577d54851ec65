// open_install_terminal and its helpers.
#include "commands/installer/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/secure_random.h"
#include "base/text.h"
#include "commands/installer/installer.h"
#include "commands/installer/scripts.h"
#include "utils/shell/discovery.h"
#include "utils/shell/platform.h"
#include "utils/shell/process.h"

namespace ravlin::installer {
namespace terminal {
namespace {

// How each emulator is told to run one program; the script path follows.
struct Emulator {
    std::string_view name;
    std::vector<std::string_view> run_flag;
};

// The order is the preference: terminal_command takes the first entry it finds on the search path,
// so moving an entry changes which terminal opens on a desktop with several installed.
const std::vector<Emulator>& linux_emulators() {
    static const std::vector<Emulator> list = {
        {"x-terminal-emulator", {"-e"}},  // the desktop's choice (Debian alternatives)
        {"gnome-terminal", {"--"}},      {"konsole", {"-e"}}, {"xfce4-terminal", {"-x"}}, {"mate-terminal", {"-x"}},
        {"lxterminal", {"-e"}},          {"tilix", {"-e"}},   {"terminator", {"-x"}},     {"kitty", {}},
        {"alacritty", {"-e"}},           {"xterm", {"-e"}},
    };
    return list;
}

// One write may take only part of the data, so the accepted bytes are cut from the front and the
// rest is tried again: if 4096 of 5000 bytes are taken, the next round writes 904. Empty data
// succeeds without a call.
Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // Interrupted before a byte was taken, so `data` is unchanged and the same write is
            // repeated.
            if (errno == EINTR) continue;
            return fail(text::os_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Result<std::string> write_script_file(const std::string& dir, std::string_view stem, std::string_view content) {
    // Only a name that already exists leads to another attempt with new random digits. Another
    // error, such as a missing directory, would come back each time and is returned at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = fmt::format("{}/{}-{}.command", dir, stem, secure_random_hex(8));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(text::os_error(errno));
        }
        Status s = write_all(fd, content);
        // The umask may have taken the execute bits; set them on the open file.
        if (s && ::fchmod(fd, 0700) != 0) s = fail(text::os_error(errno));
        // Closed before the path is handed out, because Linux refuses to execute a file that is
        // still open for writing. The close runs whatever happened before, and its error counts
        // only when there is no earlier one.
        if (::close(fd) != 0 && s) s = fail(text::os_error(errno));
        // A partly written script is deleted here, so a caller that gets a failure has no file to
        // clean up.
        if (!s) {
            ::unlink(path.c_str());
            return fail(s.error());
        }
        return path;
    }
    return fail(text::os_error(EEXIST));
}

std::optional<std::string> find_in_path(std::string_view name, std::string_view search_path) {
    while (true) {
        const auto colon = search_path.find(':');
        std::string_view dir = search_path.substr(0, colon);
        // Empty elements are skipped, although a shell would read them as the current directory:
        // "/a::/b" looks in /a and /b only. An empty search path finds nothing.
        if (!dir.empty()) {
            std::string candidate = fmt::format("{}/{}", dir, name);
            struct stat st;
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

// The script path is an argument of its own, so no shell quoting is needed. With gnome-terminal in
// /usr/bin the result is "/usr/bin/gnome-terminal", "--", script; kitty has no flag, so its script
// follows directly.
Result<std::vector<std::string>> terminal_command(const std::string& os, const std::string& script,
                                                  std::string_view search_path) {
    if (os == "macos") {
        // Finder's `open` runs a .command file in a new Terminal window.
        auto open = find_in_path("open", search_path);
        if (!open) return fail(fmt::format("open: {}", text::os_error(ENOENT)));
        return std::vector<std::string>{*open, script};
    }
    if (os == "linux") {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // One of the two variables is enough, and one set to an empty text counts as unset.
        if (!(x11 && *x11) && !(wayland && *wayland))
            return fail("没有可用的图形桌面（DISPLAY 和 WAYLAND_DISPLAY 均未设置）");
        for (const auto& e : linux_emulators()) {
            auto program = find_in_path(e.name, search_path);
            if (!program) continue;
            std::vector<std::string> argv{*program};
            for (auto flag : e.run_flag) argv.emplace_back(flag);
            argv.push_back(script);
            return argv;
        }
        return fail("找不到终端程序（已尝试 x-terminal-emulator、gnome-terminal、konsole、xfce4-terminal、xterm 等）");
    }
    return fail(fmt::format("当前平台（{}）不支持打开安装终端", os));
}

// A text without a "#!" start or without a line feed is returned unchanged and so does not remove
// itself.
std::string self_removing(std::string_view script) {
    const auto first_line = script.find('\n');
    if (!text::starts_with(script, "#!") || first_line == std::string_view::npos) return std::string(script);
    // The "#!" line must stay first, since the interpreter is read only from there. The trap
    // becomes the second line, ahead of the wizard's own commands, so it also covers an early
    // exit. A later EXIT trap in the script would replace it.
    std::string out(script.substr(0, first_line + 1));
    out += "trap 'rm -f -- \"$0\"' EXIT\n";
    out += script.substr(first_line + 1);
    return out;
}

Result<std::string> open_script_in_terminal(const std::string& os, const std::string& dir, std::string_view stem,
                                            std::string_view script, std::string_view manual,
                                            const std::vector<std::pair<std::string, std::string>>& extra_env) {
    const auto by_hand = [&](const std::string& why) {
        return fail(fmt::format("启动终端失败: {}，请在终端中运行: {}", why, manual));
    };
    // The terminal is found first: without one there is no script to leave behind.
    const char* own = std::getenv("PATH");
    // Stands in for the script path, which is not known until the file is written. The control
    // byte keeps it from equalling a flag or the path of the terminal program.
    const std::string placeholder = "\x01script";
    // The terminal is looked up in this process's own PATH, or in the two system directories when
    // that is unset or empty. The extended path set below is for the started program.
    auto command = terminal_command(os, placeholder, own && *own ? own : "/usr/bin:/bin");
    if (!command) return by_hand(command.error());

    auto path = write_script_file(dir, stem, self_removing(script));
    if (!path) return fail(fmt::format("创建脚本失败: {}", path.error()));
    for (auto& arg : *command)
        if (arg == placeholder) arg = *path;

    const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto env = shell::Environment::current();
    env.set("PATH", shell::get_extended_path());
    // Applied after PATH, so an entry of that name takes the place of the extended path.
    for (const auto& [name, value] : extra_env) env.set(name, value);
    // stdout stays clean for `ravlin-manager call`; errors still reach stderr.
    auto started = shell::spawn_detached(command->front(), {command->begin() + 1, command->end()}, env,
                                         {.out_fd = null_out, .err_fd = -1});
    if (null_out >= 0) ::close(null_out);
    // Only a failed start deletes the file here. After a successful one the terminal may not have
    // read it yet, so removal is left to the script's own trap.
    if (!started) {
        ::unlink(path->c_str());
        return by_hand(started.error());
    }
    return *path;
}

}  // namespace terminal

// Maps the install type to a wizard, a file name stem and a command to run by hand. Success means
// the terminal was started, not that the installation worked; the script path is dropped and a
// fixed message returned.
Result<std::string> open_install_terminal(const std::string& install_type) {
    std::string_view stem, manual;
    // Set in both accepted branches; an unknown type returns before it is dereferenced.
    const std::string* script = nullptr;
    if (install_type == "nodejs") {
        stem = "ravlin_install_nodejs";
        script = &scripts::node_wizard();
        manual = "brew install node@22（或从 https://nodejs.org 下载安装 Node.js 22）";
    } else if (install_type == "ravlin") {
        stem = "ravlin_install_ravlin";
        script = &scripts::ravlin_wizard();
        manual = "npm install -g ravlin@latest";
    } else {
        return fail(fmt::format("未知的安装类型: {}", install_type));
    }

    // The wizards are bash scripts: there is no terminal to run them on Windows.
    const std::string os = shell::get_os_name();
    if (os != "macos" && os != "linux") return fail(fmt::format("启动终端失败: 当前平台（{}）不支持打开安装终端", os));

    // Created executable in one step, so no separate chmod run is needed.
    auto opened = terminal::open_script_in_terminal(os, "/tmp", stem, *script, manual);
    if (!opened) return fail(opened.error());
    return std::string("已打开安装终端");
}

}  // namespace ravlin::installer
