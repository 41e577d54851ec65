// status, start, stop, restart: the gateway from the command line.
#include <fmt/format.h>

#include "main/cli.h"

namespace ravlin::cli {
namespace {

// Asks for the gateway's state or changes it by sending bridge commands through the Invocation,
// then prints the answer as text or JSON. start, stop and restart share lifecycle(), which runs
// one command and then asks for the status again, so the output shows the state after the change.
// The handlers keep no state of their own and return the exit status.
constexpr std::string_view doctor_hint = "Run 'ravlin-manager doctor' to check the installation.";

// Shows the two largest units and drops the rest, so the tests must run from large to small: 90061
// gives "1 d 1 h", 3725 gives "1 h 2 min" and 3600 gives "1 h 0 min".
std::string duration(std::uint64_t seconds) {
    if (seconds >= 86400) return fmt::format("{} d {} h", seconds / 86400, seconds % 86400 / 3600);
    if (seconds >= 3600) return fmt::format("{} h {} min", seconds / 3600, seconds % 3600 / 60);
    if (seconds >= 60) return fmt::format("{} min {} s", seconds / 60, seconds % 60);
    return fmt::format("{} s", seconds);
}

// dump() would put quotes around a string, so strings are taken out as they are; other values
// appear as JSON text.
std::string scalar(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The status record as label/value rows; members this table does not know
// yet are shown by their key, so a new one is never hidden.
void print_status(const Invocation& in, const Json& status) {
    const bool running = status.value("running", false);
    Output::Table t{.headers = {"", ""}};
    t.rows.push_back({"Gateway", running ? "running" : "stopped"});
    // The type checks guard the conversions: an uptime that is not an unsigned number falls
    // through to the last branch and appears unformatted under its own key. Nulls are skipped.
    for (const auto& [key, v] : status.items()) {
        if (key == "running" || v.is_null()) continue;
        if (key == "pid")
            t.rows.push_back({"PID", scalar(v)});
        else if (key == "port")
            t.rows.push_back({"Port", scalar(v)});
        else if (key == "uptime_seconds" && v.is_number_unsigned())
            t.rows.push_back({"Uptime", duration(v.get<std::uint64_t>())});
        else if (key == "memory_mb" && v.is_number())
            t.rows.push_back({"Memory", fmt::format("{:.1f} MB", v.get<double>())});
        else if (key == "cpu_percent" && v.is_number())
            t.rows.push_back({"CPU", fmt::format("{:.1f} %", v.get<double>())});
        else
            t.rows.push_back({key, scalar(v)});
    }
    // Row 0 has to stay the "Gateway" row, since only its value is coloured by state.
    t.cell_style = [running](std::size_t row, std::size_t column) {
        if (column == 0) return Style::dim;
        if (row == 0) return running ? Style::good : Style::warn;
        return Style::plain;
    };
    in.out().table(t);
}

// Runs one lifecycle command; prints its message and the status after it.
int lifecycle(Invocation& in, std::string_view doing, std::string_view command, std::string_view what_to_do) {
    auto r = in.call_with_progress(doing, command);
    if (!r) return in.failure(r.error(), what_to_do);
    // The command has already succeeded here, so a failed status query does not change the exit
    // status: JSON gets a null status and text leaves the table out.
    auto after = in.call("get_service_status");
    if (in.json()) return in.print_json({{"message", *r}, {"status", after ? *after : Json(nullptr)}});
    in.out().line(scalar(*r));
    if (after) print_status(in, *after);
    return 0;
}

}  // namespace

// A stopped gateway still gives exit 0; only a failed query gives 1, so scripts must read the
// output to tell the two states apart.
int status(Invocation& in) {
    auto r = in.call("get_service_status");
    if (!r) return in.failure(r.error(), doctor_hint);
    if (in.json()) return in.print_json(*r);
    print_status(in, *r);
    return 0;
}

int start(Invocation& in) {
    // Starting what already runs is done, not an error: scripts can start unconditionally.
    if (auto now = in.call("get_service_status"); now && now->value("running", false)) {
        // Uses the same two keys as lifecycle(), so scripts can read either answer alike.
        if (in.json()) return in.print_json({{"message", "The gateway already runs"}, {"status", *now}});
        in.out().line("The gateway already runs.");
        print_status(in, *now);
        return 0;
    }
    return lifecycle(in, "Starting the gateway…", "start_service",
                     "Run 'ravlin-manager doctor' to check the installation; the gateway's own log is in "
                     "~/.ravlin/logs/.");
}

int stop(Invocation& in) {
    return lifecycle(in, "Stopping the gateway…", "stop_service",
                     "A process of another user may hold port 18789: 'lsof -i :18789' names it.");
}

int restart(Invocation& in) {
    return lifecycle(in, "Restarting the gateway…", "restart_service",
                     "Run 'ravlin-manager doctor' to check the installation; the gateway's own log is in "
                     "~/.ravlin/logs/.");
}

}  // namespace ravlin::cli
