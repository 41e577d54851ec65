// doctor, install, update, version: the tool and its environment.
#include <fmt/format.h>

#include "main/cli.h"

namespace ravlin::cli {
namespace {

// Reads a string member without throwing: a missing key, a null or a value of another type gives
// `absent`. An empty string that is present is returned as it is.
std::string text_of(const Json& record, const char* key, std::string_view absent = "") {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string(absent);
}

// An InstallResult as one line: its message, and its error after a colon.
std::string outcome(const Json& r) {
    const auto error = text_of(r, "error");
    return error.empty() ? text_of(r, "message") : fmt::format("{}: {}", text_of(r, "message"), error);
}

}  // namespace

// Lists the checks and answers 1 when at least one failed, else 0, in JSON and table form alike. A
// failure to run the checks at all goes through in.failure instead.
int doctor(Invocation& in) {
    auto r = in.call_with_progress("Running the checks…", "run_doctor");
    if (!r) return in.failure(r.error(), "");
    std::size_t failed = 0;
    // A check without a "passed" member counts as failed.
    for (const auto& check : *r) failed += check.value("passed", false) ? 0 : 1;
    if (in.json()) {
        in.print_json(*r);
        return failed ? 1 : 0;
    }
    const bool terminal = in.out().terminal();
    Output::Table t{.headers = {"", "CHECK", "RESULT", "WHAT TO DO"}};
    // Holds one entry for each table row, in the same order, so that cell_style can look a row's
    // colour up by its index. The lambda refers to this vector, which therefore has to live until
    // table() has run.
    std::vector<bool> passed;
    for (const auto& check : *r) {
        passed.push_back(check.value("passed", false));
        t.rows.push_back({passed.back() ? (terminal ? "✓" : "pass") : (terminal ? "✗" : "fail"), text_of(check, "name"),
                          text_of(check, "message"), text_of(check, "suggestion")});
    }
    t.cell_style = [&](std::size_t row, std::size_t column) {
        if (column == 0) return passed[row] ? Style::good : Style::bad;
        return column == 1 ? Style::bold : Style::plain;
    };
    in.out().table(t);
    // The closing summary is for terminals; redirected output ends with the table, but the exit
    // status is the same.
    if (!terminal) return failed ? 1 : 0;
    if (failed) {
        in.out().line(in.out().paint(fmt::format("{} of {} checks failed.", failed, r->size()), Style::bad));
        return 1;
    }
    in.out().line(in.out().paint(fmt::format("All {} checks passed.", r->size()), Style::good));
    return 0;
}

// Looks at the environment once, runs the steps it finds needed, then looks again to report the
// result. Whether a step is needed is settled before the first one runs and is not reconsidered in
// between.
int install(Invocation& in) {
    auto env = in.call_with_progress("Checking what is installed…", "check_environment");
    if (!env) return in.failure(env.error(), "");
    struct Step {
        const char* name;
        const char* command;
        const char* doing;
        bool needed;
    };
    // The array order is the order of execution, and a failing step ends the run before the later
    // ones. A member absent from the environment reads as false, so its step counts as needed.
    const Step steps[] = {
        {"nodejs", "install_nodejs", "Installing Node.js…",
         !env->value("node_installed", false) || !env->value("node_version_ok", false)},
        {"ravlin", "install_ravlin", "Installing ravlin…", !env->value("ravlin_installed", false)},
        {"config", "init_ravlin_config", "Creating the configuration…", !env->value("config_dir_exists", false)},
    };
    Json done = Json::array();
    for (const auto& step : steps) {
        if (!step.needed) continue;
        auto r = in.call_with_progress(step.doing, step.command);
        if (!r) return in.failure(r.error(), "");
        Json record = {{"step", step.name}};
        // The command's own members join "step" in one flat record; a member of the same name
        // would replace it.
        record.update(*r);
        done.push_back(record);
        // The command ran but reports no success. The failed step is already in `done`, so the
        // JSON shows it last, with a null environment because the second look is not taken.
        if (!r->value("success", false)) {
            if (in.json()) in.print_json({{"steps", done}, {"environment", nullptr}});
            return in.failure(outcome(*r), "'ravlin-manager doctor' shows what is missing.");
        }
        if (!in.json()) in.out().line(in.out().paint("✓ ", Style::good) + outcome(*r));
    }
    // A failure here does not undo the steps: the JSON form then carries a null environment, and
    // the text form leaves out the closing line.
    auto after = in.call("check_environment");
    if (in.json()) return in.print_json({{"steps", done}, {"environment", after ? *after : Json(nullptr)}});
    if (done.empty() && after)
        in.out().line(fmt::format("Node.js {} and ravlin {} are installed; nothing to do.",
                                  text_of(*after, "node_version", "?"), text_of(*after, "ravlin_version", "?")));
    return 0;
}

int update(Invocation& in) {
    auto check = in.call_with_progress("Looking for a newer ravlin…", "check_ravlin_update");
    if (!check) return in.failure(check.error(), "");
    const auto current = text_of(*check, "current_version");
    // No update on offer has two meanings: the check itself reported an error, or the installed
    // version is the latest. The error has to be ruled out first, or a failed check would be
    // announced as up to date.
    if (!check->value("update_available", false)) {
        const auto error = text_of(*check, "error");
        // Without a current version the hint is to install; with one, it is to check the network.
        if (!error.empty())
            return in.failure(error, current.empty() ? "Install it first: 'ravlin-manager install'."
                                                     : "Check the network and npm: 'npm view ravlin version'.");
        if (in.json()) return in.print_json({{"updated", false}, {"check", *check}, {"result", nullptr}});
        in.out().line(fmt::format("ravlin {} is the latest version.", current));
        return 0;
    }
    const auto latest = text_of(*check, "latest_version");
    auto r = in.call_with_progress(fmt::format("Updating ravlin {} to {}…", current, latest), "update_ravlin");
    if (!r) return in.failure(r.error(), "");
    const bool ok = r->value("success", false);
    // Printed before the success test, so a failed update also leaves its full result in the JSON
    // output.
    if (in.json()) in.print_json({{"updated", ok}, {"check", *check}, {"result", *r}});
    if (!ok) return in.failure(outcome(*r), "Try it by hand: 'npm install -g ravlin@latest'.");
    if (!in.json()) in.out().line(in.out().paint("✓ ", Style::good) + outcome(*r));
    return 0;
}

int show_version(Invocation& in) {
    auto env = in.call("check_environment");
    if (!env) return in.failure(env.error(), "");
    // A missing version becomes null, which JSON output keeps as null and the table shows as "not
    // installed".
    const Json ravlin = env->value("ravlin_version", Json(nullptr));
    const Json node = env->value("node_version", Json(nullptr));
    if (in.json()) return in.print_json({{"manager", version()}, {"ravlin", ravlin}, {"node", node}});
    auto shown = [](const Json& v) { return v.is_string() ? v.get<std::string>() : std::string("not installed"); };
    Output::Table t{
        .headers = {"", ""},
        .rows = {{"ravlin-manager", std::string(version())}, {"ravlin", shown(ravlin)}, {"Node.js", shown(node)}}};
    t.cell_style = [&](std::size_t row, std::size_t column) {
        if (column == 0) return Style::dim;
        // The row numbers follow the order of the rows above: 1 is ravlin, 2 is Node.js.
        // Reordering them means changing this test too.
        return (row == 1 && !ravlin.is_string()) || (row == 2 && !node.is_string()) ? Style::warn : Style::plain;
    };
    in.out().table(t);
    return 0;
}

}  // namespace ravlin::cli
