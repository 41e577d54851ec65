// The subcommand table: the one source of the parser, `--help`,
// `help COMMAND`, the manual page ravlin-manager(1) and the bash and zsh
// completion scripts (all generated from these rows at build time).
//
// A new subcommand is one row here plus its handler, declared just below and
// written in its own cli_<name>.cpp:
//
//   {.name = "logs",
//    .usage = "[-f] [-n N] [--grep REGEX] [--json]",          // after the name, for the usage line
//    .summary = "Show the gateway's log",                      // one line, no full stop
//    .description = "Prints ...\n\nWith `-f` ...",             // paragraphs; `code` shows bold
//    .options = {{"-f, --follow", "keep printing new lines"},
//                {"-n, --lines N", "how many lines (default 100)"},
//                {"--level LEVEL", "only lines of this level", Complete::words, {"error", "warn", "info"}},
//                json_option},
//    .operands = {.min = 0, .max = 0},                          // positional words; first one's completion
//    .run = logs},
//
// The handler gets an Invocation: operands(), has("--follow"),
// value("--lines"), json(), call("get_logs", args) through the chosen
// transport (call_with_progress for long work), out() for tables and colours,
// usage_error() (exit 2) and failure(message, what to do) (exit 1). The
// parser has already refused unknown options, missing values and a wrong
// number of operands, and answered -h/--help.
//
// Options before the subcommand are rows of global_options() below; each
// sets a member of Globals (cli.h).
#include <cstdio>

#include <fmt/format.h>

#include "base/logger.h"
#include "commands/service/background.h"
#include "commands/service/background_service.h"
#include "commands/service/unit_stop.h"
#include "main/app_commands.h"
#include "main/cli.h"
#include "main/config_cli.h"
#include "main/host_bridge.h"
#include "main/hosts.h"

namespace ravlin {
// The entry's own forms, kept in main.cpp exactly as scripts know them.
int run_call(int argc, char** argv, const std::string& host);
// Takes the plain argc and argv, not an Invocation; the `serve` row below hands over the ones its
// Invocation holds. Both declarations stand in ravlin, outside ravlin::cli: moved inside, they
// would name different functions and fail to link.
int run_serve(int argc, char** argv);
}  // namespace ravlin

namespace ravlin::cli {

// cli_gateway.cpp
int status(Invocation&);
// Declared by hand, not through a header, so the compiler does not compare these lines with the
// definitions in the other .cpp files. A changed parameter list shows only as an undefined symbol
// at link time, and a changed return type may not show at all. They must also stay above the
// unnamed namespace: inside it they would have internal linkage and be cut off from their
// definitions.
int start(Invocation&);
int stop(Invocation&);
int restart(Invocation&);
// cli_tool.cpp
int doctor(Invocation&);
int install(Invocation&);
int update(Invocation&);
// Reached as `version`: a row's .run ties the name to the handler, so the two may differ. Renaming
// the function touches this line, the definition and the row, and leaves alone what users type.
int show_version(Invocation&);
// cli_health.cpp
int history(Invocation&);
// history() and logs() look at globals().host themselves and work for this machine and for others;
// config_form below refuses a host instead.
int logs(Invocation&);
// cli.cpp
int list_commands(Invocation&);
// The table stores only the addresses of these handlers. That lets help, completion and man_page
// read subcommands() when they run; calling one of them while the rows are being built would enter
// the initialisation of the same static again, which is undefined.
int help(Invocation&);
int completion(Invocation&);
int man_page(Invocation&);

namespace {

// config, backup, restore and diagnostics: their historical argv forms
// (config_cli.h), each on this machine's files only.
int config_form(Invocation& in, std::vector<std::string> flags) {
    // Has to come first: run_config_cli below is given no host. Without this test `--host nas
    // restore FILE` would go to this machine's configuration instead of the other one's.
    if (!in.globals().host.empty())
        return in.usage_error(fmt::format("`{}` works on this machine's files only; leave out --host",
                                          in.command().name));
    // Rebuilds the command line in a fixed order: program, subcommand, operands, then switches.
    // `backup --with-secrets my.json` becomes "ravlin-manager", "backup", "my.json",
    // "--with-secrets", wherever the user put the switch.
    std::vector<std::string> words{"ravlin-manager", std::string(in.command().name)};
    words.insert(words.end(), in.operands().begin(), in.operands().end());
    // Passes on a switch only when the row's lambda names it and the user gave it. An option added
    // to such a row's .options must therefore be added to its config_form call too, or the parser
    // accepts it and it goes no further. has() is asked before the string is moved from; the other
    // way round it would see an emptied name.
    for (auto& f : flags)
        if (in.has(f)) words.push_back(std::move(f));
    // The pointers reach into `words`, so that vector must be complete before this loop and live
    // until the call returns: another push_back could move the strings and leave the pointers
    // dangling. Unlike main's argv this one has no null pointer at its end, so the callee has to
    // go by the count.
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    // An empty result, no exit status from the callee, becomes 2, the status usage_error() gives.
    return run_config_cli(app_registry(), static_cast<int>(argv.size()), argv.data(), stdout, stderr)
        .value_or(2);
}

}  // namespace

// The rows are built on the first call and live until the program ends, so references and pointers
// to a row stay valid. The language makes that first call thread-safe, and the const result keeps
// callers from changing the table.
const std::vector<Subcommand>& subcommands() {
    // Designators must follow the order in which Subcommand declares its members, or the row does
    // not compile; members left out take their defaults, as the description does in `restart`.
    // Long texts are adjacent literals joined with nothing between them, so a piece that continues
    // on the next line has to end in its own blank.
    static const std::vector<Subcommand> rows = {
        {.name = "status",
         .usage = "[--json]",
         .summary = "Show whether the gateway runs, with its PID, uptime and memory",
         .description = "Looks for the process listening on the gateway's port (18789) and shows its PID, how long "
                        "it has run and its resident memory. The exit status is 0 whether or not the gateway runs; "
                        "scripts read `running` from `--json`.",
         .options = {json_option},
         .run = status},
        {.name = "start",
         .usage = "[--json]",
         .summary = "Start the gateway in the background",
         .description = "Starts `ravlin gateway` in the background (through its systemd user unit when \"keep the "
                        "gateway running\" is on) and waits up to 15 seconds until it listens. A gateway that already "
                        "runs is left as it is.",
         .options = {json_option},
         .run = start},
        {.name = "stop",
         .usage = "[--json]",
         .summary = "Stop the gateway",
         .description = "Ends every process listening on the gateway's port, first asking, then forcing. A gateway "
                        "that does not run is not an error.",
         .options = {json_option},
         .run = stop},
        {.name = "restart",
         .usage = "[--json]",
         .summary = "Stop the gateway and start it again",
         .options = {json_option},
         .run = restart},
        {.name = "doctor",
         .usage = "[--json]",
         .summary = "Check the installation and the configuration",
         .description = "Checks that the tool and Node.js are installed and that the configuration and environment "
                        "files exist, and runs `ravlin doctor`. Each failed check says what to do. The exit status is "
                        "1 when any check failed.",
         .options = {json_option},
         .run = doctor},
        {.name = "history",
         .usage = "[-n N] [--json]",
         .summary = "Show the gateway's runs: starts, stops, crashes and restarts",
         .description = "Prints the last runs of the gateway, oldest first: when each start and end happened, who "
                        "asked for it (the window, the browser, the command line, the tray, systemd, the gateway "
                        "itself or someone else), the process, how it ended and how long it ran; then the last "
                        "24 hours' uptime, restarts and crashes. The history is kept in "
                        "`$XDG_STATE_HOME/ravlin-manager/gateway-history.jsonl`.",
         .options = {{"-n, --lines N", "how many events (default 20)"}, json_option},
         .run = history},
        {.name = "logs",
         .usage = "[-f] [-n N] [--since-start | --previous-run] [--grep REGEX] [--level LEVEL]",
         .summary = "Show the gateway's log",
         .description = "Prints the last matching lines of the gateway's two log files (`gateway.log` and "
                        "`gateway.err.log`) as one log, in the order they were written. With `--since-start` only "
                        "the current run's lines, with `--previous-run` the run before (to see why it ended). With "
                        "`-f` it keeps printing new lines until interrupted.",
         .options = {{"-f, --follow", "keep printing new lines"},
                     {"-n, --lines N", "how many lines (default 100)"},
                     {"--since-start", "only the lines since the gateway last started"},
                     {"--previous-run", "only the lines of the run before"},
                     {"--grep REGEX", "only lines matching the pattern (RE2 syntax)"},
                     {"--level LEVEL", "only lines of this level or more severe", Complete::words,
                      {"trace", "debug", "info", "warn", "error", "fatal"}}},
         .run = logs},
        {.name = "config",
         .usage = "history | diff ID | restore ID",
         .summary = "List, compare and restore earlier versions of the configuration",
         .description = "Before every change the manager makes to `~/.ravlin/ravlin.json` or `~/.ravlin/env` (and "
                        "before it overwrites a change made elsewhere) the version being replaced is kept. "
                        "`config history` lists them, `config diff ID` shows what differs from the current file "
                        "(secret values masked), `config restore ID` brings a version back: itself a kept change.",
         .operands = {.min = 1, .max = 2, .complete = Complete::words, .words = {"history", "diff", "restore"}},
         .run = [](Invocation& in) { return config_form(in, {}); }},
        {.name = "backup",
         .usage = "FILE [--with-secrets]",
         .summary = "Save the configuration and the manager's settings to one file",
         .description = "Writes `ravlin.json`, `env` and the manager's own settings into FILE. Secret values are "
                        "masked unless `--with-secrets` is given.",
         .options = {{"--with-secrets", "keep API keys, tokens and other secrets in the file"}},
         .operands = {.min = 1, .max = 1, .complete = Complete::files},
         .run = [](Invocation& in) { return config_form(in, {"--with-secrets"}); }},
        {.name = "restore",
         .usage = "FILE [--yes]",
         .summary = "Restore the configuration from a backup file",
         .description = "Shows what would change and asks before writing; the current state is kept in the "
                        "configuration history first. Masked secrets in the file leave the current values as they "
                        "are.",
         .options = {{"--yes", "do not ask"}},
         .operands = {.min = 1, .max = 1, .complete = Complete::files},
         .run = [](Invocation& in) { return config_form(in, {"--yes"}); }},
        {.name = "diagnostics",
         .usage = "[FILE]",
         .summary = "Write a diagnostics bundle for a bug report",
         .description = "One `.tar.gz` with the doctor's results, system information, versions, the background "
                        "service's state, the gateway's history, the last lines of each log and the configuration, "
                        "every secret value masked. Without FILE it goes into the Downloads folder.",
         .operands = {.min = 0, .max = 1, .complete = Complete::files},
         .run = [](Invocation& in) { return config_form(in, {}); }},
        {.name = "install",
         .usage = "[--json]",
         .summary = "Install Node.js and the ravlin tool, as far as they are missing",
         .description = "Installs Node.js 22 when it is missing or older, then the `ravlin` tool from npm, then "
                        "creates the tool's configuration folder: each step only when needed, as the setup wizard "
                        "does. Node.js comes from the official installers (on Linux NodeSource's set-up, which needs "
                        "root).",
         .options = {json_option},
         .run = install},
        {.name = "update",
         .usage = "[--json]",
         .summary = "Update the ravlin tool when npm has a newer version",
         .options = {json_option},
         .run = update},
        {.name = "version",
         .usage = "[--json]",
         .summary = "Show the versions of the manager, the tool and Node.js",
         .options = {json_option},
         .run = show_version},
        {.name = "commands",
         .usage = "[--json]",
         .summary = "List the commands `call` runs, with their arguments",
         .description = "Every command of the bridge that the window and browser mode use, with the arguments it "
                        "reads: `key: type`, `key?` when it may be left out.",
         .options = {json_option},
         .run = list_commands},
        {.name = "call",
         .usage = "<command> [<json-args>]",
         .summary = "Run one command of the bridge with JSON arguments",
         .description = "Runs one command through the same dispatcher as the window. The result is printed as JSON "
                        "on standard output (a failure as its message, a JSON string); the exit status is 0 on "
                        "success and 1 on failure. Logs go to standard error. `ravlin-manager commands` lists the "
                        "commands and their arguments.",
         .operands = {.min = 1, .max = 2, .complete = Complete::commands},
         .run = [](Invocation& in) { return run_call(in.argc(), in.argv(), in.globals().host); },
         .raw = true},
        {.name = "serve",
         .usage = "[--port N] [--open]",
         .summary = "Serve the interface to a browser on 127.0.0.1",
         .description = "For machines without a display: the same interface and commands over HTTP on 127.0.0.1 "
                        "only. Prints the address to open, with a secret that is new on every start. Port 18790 by "
                        "default, or a free one when that is taken. Ctrl+C stops it.",
         .options = {{"--port N", "exactly this port (0: any free port)"},
                     {"--open", "also open the address in the default browser"}},
         .run =
             [](Invocation& in) {
                 // Logged first because run_serve's result is the handler's exit status: it comes
                 // back only when serving is over, too late for a start message.
                 log::info(log::target::main, "🦞 Ravlin Manager 启动");
                 // run_serve gets the whole command line and reads its options from there, not
                 // from the Invocation. The .options above describe them for the help and the
                 // completions, so a new option needs a line there and code in run_serve.
                 return run_serve(in.argc(), in.argv());
             },
         .raw = true},
        {.name = "bridge",
         .summary = "Answer commands as JSON lines on standard input and output (for ssh)",
         .description = "What another machine's manager runs over ssh to reach this one's commands: a greeting "
                        "line, then one request per line (`{\"id\", \"command\", \"args\"}`) and one answer "
                        "per line (`{\"id\", \"ok\", \"value\"|\"error\"}`), answered as each call ends. "
                        "Nothing listens on the network: ssh does the login and the encryption.",
         .run = [](Invocation&) { return run_bridge_mode(app_registry()); }},
        {.name = "help",
         .usage = "[COMMAND]",
         .summary = "Show the help of the program, a subcommand or a bridge command",
         .operands = {.min = 0, .max = 1, .complete = Complete::topics},
         .run = help},
        {.name = "completion",
         .usage = "bash|zsh",
         .summary = "Print the shell completion script",
         .description = "The package installs both scripts. To load one by hand: `source <(ravlin-manager completion "
                        "bash)` in bash, or `source <(ravlin-manager completion zsh)` after compinit in zsh.",
         .operands = {.min = 1, .max = 1, .complete = Complete::words, .words = {"bash", "zsh"}},
         .run = completion},
        // The gateway unit's command: becomes the gateway; returns only when it
        // cannot be run. Raw: its logs stay as they always were (the journal's).
        {.name = service::kLauncherArg,
         .summary = "Run the gateway in this process (the systemd unit's command)",
         .run =
             [](Invocation& in) {
                 // The unit names the tool the manager found: systemd's PATH may not have it.
                 const auto& ops = in.operands();
                 // This row sets no .operands, so the count is checked here. Two paths end as a
                 // usage error before anything is started.
                 if (ops.size() > 1) return in.usage_error("takes at most the tool's path");
                 // Without an operand nullopt is passed and the choice of tool is left to
                 // run_gateway_in_place. front() is reached only when there is an operand; on an
                 // empty list it would be undefined. The explicit optional gives both branches of
                 // the conditional a common type, which nullopt and a plain string do not have.
                 return service::run_gateway_in_place(ops.empty() ? std::nullopt
                                                                  : std::optional<std::string>(ops.front()));
             },
         .raw = true,
         .hidden = true},
        // The gateway unit's ExecStopPost: records how the gateway ended.
        {.name = service::kStopHookArg,
         .summary = "Record how the gateway ended (the systemd unit's stop hook)",
         .run = [](Invocation&) { return service::record_unit_stop(); },
         .raw = true,
         .hidden = true},
        // The build writes the manual page with this.
        {.name = "man-page", .summary = "Print the manual page (roff)", .run = man_page, .hidden = true},
    };
    // Handing out a reference is sound because `rows` is static; a plain local would be gone by
    // the time the caller looked at it.
    return rows;
}

const std::vector<GlobalOption>& global_options() {
    // Built once like the subcommand rows. Each row pairs the option's help text with the function
    // that stores its value in Globals, so an option and its effect are added in one place.
    static const std::vector<GlobalOption> rows = {
        {.option = {"--host NAME", "run on that saved machine (over ssh) instead of this one"},
         .apply =
             [](Globals& g, const std::string& name) -> std::optional<std::string> {
                 // A host that is not empty is what makes the handlers act remotely:
                 // gateway_history() and logs() in cli_health.cpp test it, config_form above
                 // refuses it, and the `call` row passes it to run_call. The transport is set in
                 // the same step, so the name and the way to reach it cannot disagree.
                 g.host = name;
                 // `name` is captured by copy. It is a reference to the parser's string, while the
                 // transport is kept in Globals and called later from a handler; a captured
                 // reference could point at a string that is gone by then.
                 g.transport = [name](std::string_view command, const Json& args) {
                     // Runs once for each call a handler makes. `ravlin-manager --host nas history
                     // -n 5` ends here with the name "nas", the command "get_gateway_history" and
                     // the arguments {"limit": 5}; `logs -f` on a host comes through here once a
                     // second.
                     return hosts::invoke_on(app_registry(), name, command, args);
                 };
                 // There is nothing to report at this point: the name is taken as it stands, and
                 // the host is not contacted while options are parsed. A name that leads nowhere
                 // shows when a handler makes its first call.
                 return std::nullopt;
             }},
    };
    // Static as well, so the reference outlives the call, and with it the `apply` functions the
    // rows hold.
    return rows;
}

}  // namespace ravlin::cli
