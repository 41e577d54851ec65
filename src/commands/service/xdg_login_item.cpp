// Starting the manager at login: an XDG autostart entry, a copy of the
// menu entry whose Exec names this program.
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "base/text.h"
#include "commands/service/background_service.h"

namespace ravlin::service {
namespace {

constexpr auto log_target = log::target::service;

// One argument of an Exec line: quoted when it holds anything the desktop
// entry format reserves, with `"`, `` ` ``, `$` and `\` escaped inside the
// quotes, "%" doubled (field codes), then backslashes doubled once more for
// the string value itself.
std::string exec_word(const std::string& s) {
    bool plain = !s.empty();
    for (char c : s)
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`%").find(c) != std::string_view::npos) plain = false;
    if (plain) return s;
    std::string quoted = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The value of `key` in the [Desktop Entry] group, or "".
std::string entry_value(std::string_view content, std::string_view key) {
    bool in_group = false;
    for (auto line : text::lines(content)) {
        line = text::trim(line);
        if (!line.empty() && line.front() == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group || !text::starts_with(line, key)) continue;
        auto rest = text::trim(line.substr(key.size()));
        if (!rest.empty() && rest.front() == '=') return std::string(text::trim(rest.substr(1)));
    }
    return {};
}

class XdgLoginItem final : public LoginItem {
public:
    // Present, and not switched off inside the entry (as desktop settings do).
    bool enabled() override {
        auto content = files::read(autostart_entry_path());
        if (!content) return false;
        return entry_value(*content, "Hidden") != "true" &&
               entry_value(*content, "X-GNOME-Autostart-enabled") != "false";
    }

    Status enable(const std::string& program) override {
        // systemd's autostart generator (GNOME and KDE sessions start entries
        // through it) looks for the program before turning "%%" back into "%",
        // and cannot put "$", quotes or backslashes into the unit it makes:
        // such an entry would never start.
        if (auto refused = characters_of(program, "%$\"'\\"); !refused.empty())
            return fail(fmt::format(
                "程序路径 {} 含有 {}，桌面的登录启动无法运行它；请把 Ravlin Manager 放到不含这些字符的路径下",
                text::decode_lossy(program), refused));
        const std::string path = autostart_entry_path();
        if (auto dir = files::make_dirs(files::parent_of(path), 0755); !dir)
            return fail(fmt::format("无法创建 {}: {}", files::parent_of(path), dir.error()));
        if (auto w = files::write_atomic(path, autostart_entry_text(program), 0644); !w)
            return fail(fmt::format("无法写入 {}: {}", path, w.error()));
        log::info(log_target, "[后台] 已写入登录启动项: {}", path);
        return {};
    }

    Status disable() override {
        const std::string path = autostart_entry_path();
        if (::unlink(path.c_str()) == 0)
            log::info(log_target, "[后台] 已删除登录启动项: {}", path);
        else if (errno != ENOENT)
            return fail(fmt::format("无法删除 {}: {}", path, text::os_error(errno)));
        return {};
    }
};

}  // namespace

std::string autostart_entry_path() { return config_home() + "/autostart/app.ravlin.Manager.desktop"; }

std::string autostart_entry_text(const std::string& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Ravlin Manager\n"
        "GenericName=AI Gateway Manager\n"
        "GenericName[zh_CN]=AI 网关管理器\n"
        "Comment=Install, run and configure the ravlin AI-agent gateway\n"
        "Comment[zh_CN]=安装、运行和配置 ravlin AI 智能体网关\n"
        "Exec={}\n"
        "Icon=app.ravlin.Manager\n"
        "Terminal=false\n"
        "Categories=Development;\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec_word(program));
}

LoginItem& login_item() {
    static XdgLoginItem item;
    return item;
}

}  // namespace ravlin::service
