/*
 * Checks a saved address, builds the ssh client's argument list from it, and after a failed
 * connection turns the client's error text into a coded message for the user. parse_ssh_target
 * yields the SshTarget that ssh_arguments places behind the fixed options. classify_ssh_failure
 * takes the cause from ssh_complaint and, when the caller brings no fingerprint, looks for one
 * with offered_fingerprint. No process is started here, and nothing is kept between calls except
 * regexes compiled once.
 */
#include "main/ssh_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"

namespace ravlin::hosts {
namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte of UTF-8 text can be.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

// A leading dash is refused because ssh would read such a word as an option. An empty word is
// refused too, so "@host" and ":22" both fail to parse.
bool plain_word(std::string_view s) {
    return !s.empty() && s.front() != '-' && std::all_of(s.begin(), s.end(), word_char);
}

}  // namespace

std::string ssh_complaint(std::string_view err) {
    std::string best;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string_view::npos) end = err.size();
        std::string line(text::trim(err.substr(start, end - start)));
        // Each non-blank line replaces the one before, so "Warning: x\nPermission denied\n\n"
        // gives "Permission denied". Text with no such line gives an empty string.
        if (!line.empty()) best = std::move(line);
        start = end + 1;
    }
    return best;
}

namespace {

// Shortens a key type to the name used in fingerprints: "ssh-ed25519" becomes "ED25519",
// "ecdsa-sha2-nistp256" becomes "ECDSA" and "rsa-sha2-512" becomes "RSA". A name that is already
// short, such as "ED25519", comes out unchanged.
std::string key_type_name(std::string type) {
    if (type.rfind("ssh-", 0) == 0) type.erase(0, 4);
    if (type.rfind("ecdsa", 0) == 0) return "ECDSA";
    if (type.rfind("rsa", 0) == 0) return "RSA";
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return type;
}

}  // namespace

// Splits from the left: user, then host, then port. "me@box:2222" gives destination "me@box" and
// port 2222; "[::1]:22" gives "::1" without brackets and port 22. Without a port the field stays
// empty, so the user's ssh configuration can still supply one.
Result<SshTarget> parse_ssh_target(std::string_view text) {
    const auto invalid = [&] {
        return fail(fmt::format("SSH 地址无效: \"{}\" (应为 user@host[:port] 或 ~/.ssh/config 中的别名)", text));
    };
    if (text.empty() || text.size() > 255) return invalid();
    SshTarget t;
    std::string_view rest = text;
    std::string user;
    // With two "@" signs the split falls at the last one; the user part then still holds an "@"
    // and plain_word rejects it.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        user = std::string(rest.substr(0, at));
        if (!plain_word(user)) return invalid();
        rest.remove_prefix(at + 1);
    }
    std::string host;
    std::optional<std::string_view> port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return invalid();
        host = std::string(rest.substr(1, close - 1));
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return invalid();
            port = after.substr(1);
        }
        // An address, then an optional zone ("%eth0").
        const auto zone = host.find('%');
        // When there is no zone, find gave npos and substr takes the whole host. This is only a
        // check of the characters used; whether they form a real address is left to ssh.
        const std::string_view address = std::string_view(host).substr(0, zone);
        const bool v6 = !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
        if (!v6 || (zone != std::string::npos && !plain_word(host.substr(zone + 1)))) return invalid();
    } else if (std::count(rest.begin(), rest.end(), ':') == 1) {
        const auto colon = rest.find(':');
        host = std::string(rest.substr(0, colon));
        port = rest.substr(colon + 1);
        if (!plain_word(host)) return invalid();
    } else {
        host = std::string(rest);
        if (!plain_word(host)) return invalid();
    }
    if (port) {
        // At most five digits keeps stoi within int: the largest value it can meet is 99999, which
        // the range check below then refuses. An empty port, as in "host:", is an error and not a
        // default.
        if (port->empty() || port->size() > 5 || !std::all_of(port->begin(), port->end(), ::isdigit)) return invalid();
        const int n = std::stoi(std::string(*port));
        if (n < 1 || n > 65535) return invalid();
        t.port = n;
    }
    t.destination = user.empty() ? host : user + "@" + host;
    return t;
}

// Options given on the command line win over the same options in the configuration file, so the
// strict settings hold whatever the user's file says. They must all stand before the destination,
// since ssh takes what follows it as the remote command.
std::vector<std::string> ssh_arguments(const SshTarget& target, const std::optional<std::string>& config_file,
                                       std::string_view remote_command) {
    std::vector<std::string> args;
    if (config_file) args.insert(args.end(), {"-F", *config_file});
    args.insert(args.end(), {
                                "-T",  // no terminal: the session carries JSON lines
                                "-a",  // this machine's agent is never handed to another
                                "-x",
                                // Never ask: no password or passphrase prompt, no "yes" to a new key.
                                "-o",
                                "BatchMode=yes",
                                // Also over a user's "accept-new" or "no": keys are accepted by hand.
                                "-o",
                                "StrictHostKeyChecking=yes",
                                "-o",
                                "ConnectTimeout=10",
                                // A dead link is noticed within about 45 s.
                                "-o",
                                "ServerAliveInterval=15",
                                "-o",
                                "ServerAliveCountMax=3",
                                "-o",
                                "ClearAllForwardings=yes",
                                "-o",
                                "PermitLocalCommand=no",
                            });
    if (target.port) args.insert(args.end(), {"-p", std::to_string(*target.port)});
    // "--" ends the options, so the destination cannot be read as one. The remote command goes in
    // as a single argument, spaces included.
    args.insert(args.end(), {"--", target.destination, std::string(remote_command)});
    return args;
}

std::optional<std::string> user_ssh_config() {
    auto home = files::home_dir();
    if (!home) return std::nullopt;
    std::string path = *home + "/.ssh/config";
    struct stat st;
    // Only existence is tested. A stat that fails for another reason, such as a folder that may
    // not be searched, also counts as no file.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return path;
}

// Tries the verbose log line first and the changed-key warning second. "Server host key:
// ssh-ed25519 SHA256:abc" gives "ED25519 SHA256:abc"; text with neither wording gives nothing.
std::optional<std::string> offered_fingerprint(std::string_view verbose_err) {
    static const std::regex server_key(R"(Server host key: (\S+) (SHA256:[A-Za-z0-9+/=]+))");
    // The \s+ lets the match run across a line break between the sentence and the fingerprint.
    static const std::regex changed_key(
        R"(The fingerprint for the (\S+) key sent by the remote host is\s+(SHA256:[A-Za-z0-9+/=]+))");
    const std::string s(verbose_err);
    std::smatch m;
    if (std::regex_search(s, m, server_key) || std::regex_search(s, m, changed_key))
        return key_type_name(m[1].str()) + " " + m[2].str();
    return std::nullopt;
}

// The tests run from the most specific to the least and the first match decides, so their order is
// part of the result. Error text is looked at before the exit code, because 255 is what ssh
// returns for its own errors of every kind, while other codes come from the remote command.
SshFailure classify_ssh_failure(std::string_view host, std::string_view ssh, std::optional<int> exit_code,
                                std::string_view err, std::optional<std::string> fingerprint) {
    const auto has = [&](std::string_view what) { return err.find(what) != std::string_view::npos; };
    const std::string why = ssh_complaint(err);
    if (!fingerprint) fingerprint = offered_fingerprint(err);
    const std::string fp = fingerprint.value_or("?");

    // Must come before the unknown-key test: ssh also prints "Host key verification failed" after
    // a changed-key warning, and the user would then be told that the key is merely unknown.
    if (has("REMOTE HOST IDENTIFICATION HAS CHANGED") || has("has changed and you have requested strict checking")) {
        static const std::regex remove_with(R"(ssh-keygen -f "[^"\n]*" -R "[^"\n]*")");
        const std::string s(err);
        std::smatch m;
        // The command printed by ssh is preferred since it names the exact file and host entry.
        // Without it, one is built from the `ssh` argument.
        const std::string remove =
            std::regex_search(s, m, remove_with) ? m.str() : fmt::format("ssh-keygen -R {}", ssh);
        return {"host_key_changed",
                fmt::format("主机 {} 的密钥已改变 (现在的指纹: {})！可能有人在冒充这台主机。确认对方确实更换了密钥后，"
                            "运行 {} 删除旧密钥，再在终端中运行 ssh {}，核对指纹后回答 yes",
                            host, fp, remove, ssh),
                fingerprint};
    }
    if (has("Host key verification failed") || has("host key is known for")) {
        return {"host_key_unknown",
                fmt::format("主机 {} 的密钥未知 (指纹: {})，管理器不会自动接受。请向主机的管理员核对指纹，"
                            "然后在终端中运行 ssh {} 并回答 yes 接受它",
                            host, fp, ssh),
                fingerprint};
    }
    // Comes before the connection tests, so output with both "Permission denied" and "Connection
    // closed by" is reported as a refused login.
    if (has("Permission denied") || has("Too many authentication failures") || has("No more authentication methods"))
        return {"auth",
                fmt::format("主机 {} 拒绝了登录 ({})。管理器不会询问密码：请使用 SSH 密钥或 ssh-agent", host, why),
                std::nullopt};
    if (has("Could not resolve hostname") || has("Connection refused") || has("Connection timed out") ||
        has("No route to host") || has("Network is unreachable") || has("Name or service not known") ||
        has("connect to host") || has("Connection closed by") || has("Connection reset"))
        return {"unreachable", fmt::format("无法连接到主机 {} ({}): {}", host, ssh, why.empty() ? "ssh 失败" : why),
                std::nullopt};
    // A shell returns 127 when it cannot find the command it was told to run.
    if (exit_code && *exit_code == 127)
        return {"missing",
                fmt::format("主机 {} 上没有找到 ravlin-manager：请在该主机上安装 ravlin-manager 的 .deb 包 "
                            "(sudo apt install ./ravlin-manager_<版本>_amd64.deb)，并确保它在 PATH 上",
                            host),
                std::nullopt};
    // Any other code than 255 counts as the remote program ending by itself, 0 included. With no
    // exit code at all, both checks are skipped and the result is "failed" with "?" as the code.
    if (exit_code && *exit_code != 255)
        return {
            "no_bridge",
            fmt::format("主机 {} 上的 ravlin-manager 不支持远程连接 (ravlin-manager bridge)：请在该主机上安装新版本的 "
                        ".deb 包",
                        host),
            std::nullopt};
    return {"failed",
            fmt::format("连接主机 {} 失败 (ssh 退出码 {}){}{}", host, exit_code ? std::to_string(*exit_code) : "?",
                        why.empty() ? "" : ": ", why),
            std::nullopt};
}

}  // namespace ravlin::hosts
