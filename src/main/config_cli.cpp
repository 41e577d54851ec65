/*
 * Parses the arguments, runs the matching registry command and prints its JSON result as text.
 * run_config_cli picks the form and hands over to a Cli method, which goes through Cli::call for
 * the command and its error message. Results go to `out`; errors, warnings and usage go to `err`.
 * The exit status is 0 for success, 1 for a failed command or a declined restore, and 2 for wrong
 * usage.
 */
#include "main/config_cli.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/config/json_diff.h"

namespace ravlin {
namespace {

// Limits how much of a value's JSON text is printed, so one large value cannot flood a list of
// changes.
constexpr std::size_t kShownValue = 160;

int usage(std::FILE* err) {
    std::fputs(
        "usage: ravlin-manager config history | config diff ID | config restore ID\n"
        "       ravlin-manager backup FILE [--with-secrets]\n"
        "       ravlin-manager restore FILE [--yes]\n"
        "       ravlin-manager diagnostics [FILE]\n",
        err);
    return 2;
}

std::string shown(const Json& v) {
    // The replace handler substitutes invalid UTF-8; the default one would throw in the middle of
    // the listing.
    std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (s.size() > kShownValue) s = s.substr(0, kShownValue) + "…";
    return s;
}

void print_changes(std::FILE* out, const Json& changes) {
    for (const auto& c : changes) {
        const std::string path = config::path_text(c["path"]);
        const std::string kind = c["kind"].get<std::string>();
        // A kind other than "added" or "removed" is printed as a change and needs both "before"
        // and "after".
        if (kind == "added")
            fmt::print(out, "  + {}: {}\n", path, shown(c["after"]));
        else if (kind == "removed")
            fmt::print(out, "  - {}: {}\n", path, shown(c["before"]));
        else
            fmt::print(out, "  ~ {}: {} → {}\n", path, shown(c["before"]), shown(c["after"]));
    }
}

// Accepts plain decimal digits, so a sign, a blank or an empty string gives nothing. For "42" the
// id goes 0, 4, 4 * 10 + 2 = 42.
std::optional<std::uint64_t> parse_id(std::string_view s) {
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so the loop cannot overflow.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t id = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return id;
}

bool ask_on_terminal(std::FILE* out) {
    // Without a terminal on stdin nobody can answer, so the answer is no and piped input is not
    // read as consent.
    if (!isatty(STDIN_FILENO)) return false;
    std::fputs("应用这些修改？[y/N] ", out);
    // The prompt has no newline, so a line-buffered stream would hold it back while fgets waits.
    std::fflush(out);
    char line[16] = {};
    if (!std::fgets(line, sizeof line, stdin)) return false;
    // The first character decides: "yes" agrees, while a bare Enter or end of input declines.
    return line[0] == 'y' || line[0] == 'Y';
}

// One method for each command form, each returning the exit status. It keeps a reference to the
// registry and does not close the streams, so both must outlive it.
class Cli {
public:
    Cli(const Registry& r, std::FILE* out, std::FILE* err) : registry_(r), out_(out), err_(err) {}

    // Runs the command; on failure prints its message and answers nothing.
    std::optional<Json> call(std::string_view name, const Json& args) {
        auto r = registry_.invoke(name, args);
        if (r.ok()) return std::move(r.value());
        fmt::print(err_, "{}\n", r.error());
        return std::nullopt;
    }

    int history() {
        auto h = call("get_config_history", Json::object());
        if (!h) return 1;
        // Indexing a non-const object adds a null for a missing key, so an absent warning is
        // treated like a null one.
        if (!(*h)["warning"].is_null()) fmt::print(err_, "⚠ {}\n", (*h)["warning"].get<std::string>());
        const Json& versions = (*h)["versions"];
        if (versions.empty()) {
            fmt::print(out_, "还没有历史版本\n");
            return 0;
        }
        fmt::print(out_, "{:>6}  {:<20}  {:<11}  {:<28}  {:>9}\n", "ID", "TIME (UTC)", "FILE", "BY", "BYTES");
        for (const auto& v : versions)
            fmt::print(out_, "{:>6}  {:<20}  {:<11}  {:<28}  {:>9}\n", v["id"].get<std::uint64_t>(),
                       v["time"].get<std::string>(), v["file"].get<std::string>(), v["by"].get<std::string>(),
                       v["size"].get<std::uint64_t>());
        return 0;
    }

    int diff(std::uint64_t id) {
        auto d = call("get_config_diff", Json{{"id", id}});
        if (!d) return 1;
        const Json& v = (*d)["version"];
        fmt::print(out_, "版本 {}（{}，{}，{}）→ 当前文件\n", id, v["file"].get<std::string>(),
                   v["by"].get<std::string>(), v["time"].get<std::string>());
        // Three outcomes: the files are identical, they differ without any change in content, or
        // there are changes to list. The call after the branches prints nothing for an empty list.
        if ((*d)["identical"].get<bool>())
            fmt::print(out_, "  与当前文件完全相同\n");
        else if ((*d)["changes"].empty())
            fmt::print(out_, "  内容相同，只有格式或注释不同\n");
        print_changes(out_, (*d)["changes"]);
        return 0;
    }

    int restore_version(std::uint64_t id) {
        auto r = call("restore_config_version", Json{{"id", id}});
        if (!r) return 1;
        fmt::print(out_, "{}\n", r->get<std::string>());
        return 0;
    }

    int backup(const std::string& file, bool with_secrets) {
        auto r = call("export_backup", Json{{"withSecrets", with_secrets}, {"path", file}});
        if (!r) return 1;
        fmt::print(out_, "{}\n", r->get<std::string>());
        return 0;
    }

    // Works in two passes over the same command: with "apply" false it gets a preview to print,
    // and after consent it runs again with "apply" true. Returning before the second call means
    // nothing was asked to be applied.
    int restore(const std::string& file, bool yes, bool (*confirm)(std::FILE*)) {
        auto preview = call("import_backup", Json{{"path", file}, {"apply", false}});
        if (!preview) return 1;
        // Becomes true once a file differs; if none does, the restore ends with status 0 and no
        // question.
        bool any = false;
        for (const auto& f : (*preview)["files"]) {
            const bool same = f["identical"].get<bool>();
            any |= !same;
            fmt::print(out_, "{}: {}\n", f["file"].get<std::string>(), same ? "无变化" : "将被修改");
            print_changes(out_, f["changes"]);
        }
        for (const auto& k : (*preview)["kept_secrets"]) fmt::print(out_, "保留当前的密钥: {}\n", k.get<std::string>());
        for (const auto& k : (*preview)["missing_secrets"])
            fmt::print(out_, "备份中的密钥已隐藏、当前也没有，将被移除: {}\n", k.get<std::string>());
        if (!any) {
            fmt::print(out_, "当前配置与备份相同，无需恢复\n");
            return 0;
        }
        // With `yes` set no question is asked. Otherwise a given `confirm` replaces the terminal
        // prompt, and a refusal gives status 1.
        if (!yes && !(confirm ? confirm(out_) : ask_on_terminal(out_))) {
            fmt::print(err_, "未做任何修改（加 --yes 直接恢复）\n");
            return 1;
        }
        if (!call("import_backup", Json{{"path", file}, {"apply", true}})) return 1;
        fmt::print(out_, "备份已恢复；之前的 ravlin.json 和 env 已保存在配置历史中\n");
        return 0;
    }

    int diagnostics(const std::optional<std::string>& file) {
        Json args = Json::object();
        // Without a file the key is left out, not sent as an empty string.
        if (file) args["path"] = *file;
        auto r = call("create_diagnostics_bundle", args);
        if (!r) return 1;
        fmt::print(out_, "{}\n", r->get<std::string>());
        return 0;
    }

private:
    const Registry& registry_;
    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace

std::optional<int> run_config_cli(const Registry& registry, int argc, const char* const* argv, std::FILE* out,
                                   std::FILE* err, bool (*confirm)(std::FILE*)) {
    // Nothing is returned for an unknown verb, so the caller can try other forms. Once a verb
    // matches, wrong arguments end in usage and status 2.
    if (argc < 2) return std::nullopt;
    const std::string_view verb = argv[1];
    Cli cli(registry, out, err);
    // Does no bounds check; each use below tests argc first, and that order must stay.
    const auto arg = [&](int i) { return std::string_view(argv[i]); };
    if (verb == "config") {
        if (argc == 3 && arg(2) == "history") return cli.history();
        if (argc == 4 && (arg(2) == "diff" || arg(2) == "restore")) {
            const auto id = parse_id(arg(3));
            if (!id) return usage(err);
            return arg(2) == "diff" ? cli.diff(*id) : cli.restore_version(*id);
        }
        return usage(err);
    }
    if (verb == "backup") {
        // A lone option is not taken for a file name: "backup --with-secrets" falls through to
        // usage. The next two lines accept the option after or before the file.
        if (argc == 3 && !arg(2).starts_with("--")) return cli.backup(argv[2], false);
        if (argc == 4 && arg(3) == "--with-secrets") return cli.backup(argv[2], true);
        if (argc == 4 && arg(2) == "--with-secrets") return cli.backup(argv[3], true);
        return usage(err);
    }
    if (verb == "restore") {
        if (argc == 3 && !arg(2).starts_with("--")) return cli.restore(argv[2], false, confirm);
        if (argc == 4 && arg(3) == "--yes") return cli.restore(argv[2], true, confirm);
        if (argc == 4 && arg(2) == "--yes") return cli.restore(argv[3], true, confirm);
        return usage(err);
    }
    if (verb == "diagnostics") {
        if (argc == 2) return cli.diagnostics(std::nullopt);
        if (argc == 3 && !arg(2).starts_with("--")) return cli.diagnostics(std::string(argv[2]));
        return usage(err);
    }
    return std::nullopt;
}

}  // namespace ravlin
