/*
 * Gathers what is needed to look into a problem, such as versions, system facts, check results,
 * processes, masked configuration and log tails, into one compressed archive. One redactor is
 * built from the files first, and each text passes through it on its way into the archive. A
 * source that is missing or cannot be read leaves a note in its entry, and the bundle goes on.
 * Entries collect in memory; the target is written last, after compression, and a failure of
 * either of these two steps is returned to the caller.
 */
#include "commands/diagnostics/bundle.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/logger.h"
#include "base/settings.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/backup.h"
#include "commands/config/history.h"
#include "commands/config/paths.h"
#include "commands/config/secrets.h"
#include "commands/diagnostics/archive.h"
#include "commands/diagnostics/system_info.h"
#include "commands/process/port_version_logs.h"
#include "commands/service/background.h"
#include "commands/service/service.h"
#include "utils/shell/runners.h"

#ifndef RAVLIN_MANAGER_VERSION
#define RAVLIN_MANAGER_VERSION "unknown"
#endif

namespace ravlin::diagnostics {
namespace {

constexpr auto log_target = log::target::diagnostics;
// Enough for every log the tool keeps; a folder of thousands is cut short.
constexpr std::size_t kMaxLogFiles = 32;

// Looks at the last path component, so "/usr/bin/ravlin" and "ravlin.mjs" match while
// "ravlin-manager" does not. A script with another name still matches when it lies inside the
// tool's package folder.
bool is_tool_path(std::string_view arg) {
    const auto slash = arg.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? arg : arg.substr(slash + 1);
    return base == "ravlin" || base.starts_with("ravlin.") ||
           arg.find("/node_modules/ravlin/") != std::string_view::npos;
}

std::string os_release() {
    auto text = files::read("/etc/os-release");
    if (!text) return "unknown";
    // The first matching line wins; 12 is the length of "PRETTY_NAME=".
    for (auto line : text::lines(*text))
        if (line.starts_with("PRETTY_NAME=")) return std::string(text::trim_char(line.substr(12), '"'));
    return "unknown";
}

Json system_json() {
    Json j = get_system_info();
    utsname u{};
    // When uname fails, the two keys are left out and the rest of the report stands.
    if (uname(&u) == 0) {
        j["kernel"] = fmt::format("{} {}", u.sysname, u.release);
        j["machine"] = u.machine;
    }
    j["distribution"] = os_release();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "LANG", "SHELL"}) {
        const char* v = std::getenv(name);
        // An unset variable is kept as null under its lower-case name, so a reader can tell it
        // from one that was set but empty.
        j[text::ascii_lower(name)] = v ? Json(v) : Json(nullptr);
    }
    return j;
}

// Takes the tool and Node.js versions from the system report already made; npm is the one asked
// for here. A version that could not be found becomes null.
Json versions_json(const Json& system) {
    const auto trimmed = [](const Json& v) { return v.is_string() ? Json(text::trim(v.get<std::string>())) : v; };
    Json j = Json::object();
    j["ravlin_manager"] = RAVLIN_MANAGER_VERSION;
    j["ravlin"] = trimmed(system.value("ravlin_version", Json(nullptr)));
    j["node"] = trimmed(system.value("node_version", Json(nullptr)));
    auto npm = shell::run_with_path("npm", "--version");
    j["npm"] = npm ? trimmed(Json(*npm)) : Json(nullptr);
    return j;
}

// The files worth a look: the ones get_logs reads and whatever else the
// tool keeps in its logs folder.
std::vector<std::string> log_files() {
    std::vector<std::string> out;
    std::set<std::string> seen;
    const auto add = [&](const std::string& path) {
        // The insertion into `seen` comes last, so a path is remembered only once it has passed
        // the other tests. A path found by both searches is listed once. stat follows links, so a
        // link to a regular file counts as one.
        struct stat st;
        if (out.size() < kMaxLogFiles && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            seen.insert(path).second)
            out.push_back(path);
    };
    // These go first, so when the limit of 32 is reached it is files from the folder that are
    // dropped.
    for (const auto& path : process::log_sources()) add(path);
    const std::string dir = config::get_config_dir() + "/logs";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order; sorting makes both the archive order and the cut at the limit
    // repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) add(dir + "/" + name);
    return out;
}

// A name inside the archive for a log: its place under ~/.ravlin.
std::string log_entry(const std::string& path) {
    const std::string root = config::get_config_dir() + "/";
    // Slashes become underscores to keep the entries in one flat folder: "logs/a.log" under the
    // configuration folder becomes "logs/logs_a.log", and "/tmp/a.log" becomes "logs/_tmp_a.log".
    std::string rel = path.starts_with(root) ? path.substr(root.size()) : path;
    std::replace(rel.begin(), rel.end(), '/', '_');
    return "logs/" + rel;
}

// Invalid UTF-8 is replaced; with the default handler, one bad byte in a value would throw and end
// the bundle.
std::string dump(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// The document or settings file with every secret masked, or a note when it
// does not read as JSON (then its text, masked as free text).
std::string masked_json_file(const std::string& path, const config::Redactor& redact) {
    // Tested first, so that a missing file and one that exists but cannot be read get different
    // notes.
    if (!files::exists(path)) return "(missing)\n";
    auto content = files::read(path);
    if (!content) return fmt::format("(unreadable: {})\n", content.error());
    auto doc = read_json<Document>(*content);
    if (!doc) return fmt::format("(does not parse: {})\n{}", doc.error(), redact.text(*content));
    return dump(Json(config::mask_document(*doc, redact)));
}

constexpr std::string_view kReadme =
    "Ravlin Manager diagnostics bundle / Ravlin Manager 诊断包\n"
    "\n"
    "Every secret value (API keys, tokens, secrets, passwords, env values of\n"
    "secret-like names) is replaced by ***. 所有密钥类的值均已替换为 ***。\n"
    "\n"
    "  versions.json     the manager, the tool, Node.js and npm\n"
    "  system.json       operating system, architecture, desktop, locale\n"
    "  doctor.json       the doctor's checks\n"
    "  service.json      the gateway's status, the background service, the tool's processes\n"
    "  history.json      the list of kept versions of ravlin.json and env\n"
    "  config/           ravlin.json, env and the manager's settings.json\n"
    "  logs/             the last 2000 lines of each log\n";

}  // namespace

std::vector<ToolProcess> tool_processes(const std::vector<std::string>& known) {
    const config::Redactor redact(known);
    std::vector<ToolProcess> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    const uid_t me = getuid();
    while (const dirent* e = readdir(d)) {
        std::uint32_t pid = 0;
        // Only all-digit names in /proc are processes. The number is built on the way, "42" giving
        // 4 and then 42, and is used only if every character was a digit.
        bool numeric = e->d_name[0] != '\0';
        for (const char* c = e->d_name; *c && numeric; ++c) {
            numeric = *c >= '0' && *c <= '9';
            pid = pid * 10 + static_cast<std::uint32_t>(*c - '0');
        }
        if (!numeric) continue;
        struct stat st;
        const std::string dir = fmt::format("/proc/{}", pid);
        // A process may end between the listing and this call; it is then skipped, as are those of
        // other users.
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
        auto raw = files::read(dir + "/cmdline");
        // Kernel threads and zombies have an empty command line. Skipping them also guarantees
        // that `args[0]` exists below.
        if (!raw || raw->empty()) continue;
        std::vector<std::string_view> args;
        // Arguments are separated by NUL bytes. The one that ends the last argument leaves `rest`
        // empty, so no empty argument is added after it.
        for (std::string_view rest = *raw; !rest.empty();) {
            const auto nul = rest.find('\0');
            args.push_back(rest.substr(0, nul));
            rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
        }
        // A script run by an interpreter has its own path second, as in "node
        // /usr/lib/node_modules/ravlin/x.js".
        if (!(is_tool_path(args[0]) || (args.size() > 1 && is_tool_path(args[1])))) continue;
        // The arguments are views into `raw`, so they are joined into a string of their own before
        // `raw` goes out of scope.
        out.push_back({pid, redact.text(text::decode_lossy(fmt::format("{}", fmt::join(args, " "))))});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const ToolProcess& a, const ToolProcess& b) { return a.pid < b.pid; });
    return out;
}

Result<std::string> create_diagnostics_bundle(const std::optional<std::string>& path) {
    log::info(log_target, "[诊断包] 生成诊断包...");
    const config::Redactor redact = config::Redactor::from_files();
    // An explicit path is used as given; without one, the export helper picks the target.
    const std::string target = path ? *path : config::backup::export_path("ravlin-diagnostics", "tar.gz");
    const std::string folder = "ravlin-diagnostics";

    TarGz archive;
    // Everything passes the redactor once more on its way in: a secret from
    // the files may turn up in any output.
    const auto add_text = [&](const std::string& name, std::string_view content) {
        // The common prefix makes the archive unpack into a single folder.
        archive.add(folder + "/" + name, redact.text(content));
    };
    // JSON is masked twice, first by its structure and then, in `add_text`, as printed text.
    const auto add_json = [&](const std::string& name, const Json& value) { add_text(name, dump(redact.json(value))); };

    add_text("README.txt", fmt::format("{}\ncreated: {}\n", kReadme, config::history::utc_time()));
    // Collected once, because both the versions and the system entry are made from it.
    const Json system = system_json();
    add_json("versions.json", versions_json(system));
    add_json("system.json", system);
    add_json("doctor.json", run_doctor());
    add_json("service.json", Json{{"status", service::get_service_status()},
                                  {"background", service::get_background_settings()},
                                  {"tool_processes", tool_processes(redact.known())}});
    add_json("history.json", config::history::get_config_history());
    add_text("config/ravlin.json", masked_json_file(config::get_config_path(), redact));
    add_text("config/settings.json", masked_json_file(settings::settings_path(), redact));
    if (auto env = files::read(config::get_env_path()))
        add_text("config/env", config::mask_env_text(*env, redact));
    else
        add_text("config/env", files::exists(config::get_env_path()) ? "(unreadable)\n" : "(missing)\n");
    for (const auto& log : log_files()) {
        // A log can vanish or become unreadable after it was listed; its entry then holds the
        // reason.
        auto tail = files::tail(log, kLogLines);
        add_text(log_entry(log), tail ? *tail : fmt::format("(unreadable: {})\n", tail.error()));
    }

    auto bytes = archive.finish();
    // Nothing has been written to the target yet, so a failed compression leaves no partial bundle
    // there.
    if (!bytes) return fail(fmt::format("生成诊断包失败: {}", bytes.error()));
    if (auto s = config::backup::write_private(target, *bytes); !s) {
        log::error(log_target, "[诊断包] ✗ 写入失败: {}", s.error());
        return fail(fmt::format("生成诊断包失败: {}", s.error()));
    }
    log::info(log_target, "[诊断包] ✓ 诊断包已生成: {}", target);
    // The path is returned so that a caller who gave none learns where the bundle is.
    return target;
}

}  // namespace ravlin::diagnostics

namespace ravlin {

std::vector<Command> bundle_commands() {
    return {
        {"create_diagnostics_bundle", "path?: string",
         [](const Args& a) { return diagnostics::create_diagnostics_bundle(a.optional<std::string>("path")); }},
    };
}

}  // namespace ravlin
