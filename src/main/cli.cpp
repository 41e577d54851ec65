// Parsing and dispatch of the subcommand table, and the help made from it.
#include "main/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/text.h"
#include "main/app_commands.h"
#include "main/cli_text.h"

namespace ravlin::cli {
namespace {

constexpr std::string_view program = "ravlin-manager";

// What `--help` and `-h` are, listed with every parsed row's options.
const Option help_option{"-h, --help", "show this help"};

std::string usage_line(const Subcommand& s) {
    return s.usage.empty() ? fmt::format("{} {}", program, s.name) : fmt::format("{} {} {}", program, s.name, s.usage);
}

// Each piece ends with a space, so callers write "<command>" directly after the result, and with
// no global options nothing is left over.
std::string global_usage() {
    std::string out;
    for (const auto& g : global_options()) {
        const auto names = option_names(g.option.flags);
        const auto& name = names.long_name.empty() ? names.short_name : names.long_name;
        out += names.value.empty() ? fmt::format("[{}] ", name) : fmt::format("[{} {}] ", name, names.value);
    }
    return out;
}

// The option of `options` that `name` ("--lines", "-n") names.
const Option* find_option(const std::vector<Option>& options, std::string_view name) {
    // An option without a short or long form has an empty string there, so name must not be empty.
    // Callers pass words of at least two characters. The answer points into options, which must
    // outlive it.
    for (const auto& o : options) {
        const auto names = option_names(o.flags);
        if (names.long_name == name || names.short_name == name) return &o;
    }
    return nullptr;
}

// Values are stored under the long name when there is one, so -n and --lines fill the same entry,
// and handlers ask for the long name whichever form the user typed.
std::string key_of(const Option& o) {
    auto names = option_names(o.flags);
    return names.long_name.empty() ? names.short_name : names.long_name;
}

std::string choices(const std::vector<std::string_view>& words) {
    std::string out;
    for (auto w : words) out += (out.empty() ? "" : ", ") + std::string(w);
    return out;
}

bool is_choice(const std::vector<std::string_view>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Counts the insertions, deletions and replacements that turn a into b, keeping one row of the
// table: after round i, row[j] is the distance from the first i characters of a to the first j of
// b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is saved before it is overwritten, because the next column needs it
            // as its diagonal.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The closest of `names` to a mistyped word, when one is close.
std::optional<std::string> nearest(std::string_view word, const std::vector<std::string_view>& names) {
    std::optional<std::string> best;
    // Starting at 3 accepts distances up to 2. The strict comparison below keeps the earliest name
    // among equals.
    std::size_t best_distance = 3;
    for (auto n : names) {
        const auto d = edit_distance(word, n);
        if (d < best_distance) {
            best_distance = d;
            best = std::string(n);
        }
    }
    return best;
}

// Names for suggestions only: find_subcommand still finds hidden rows.
std::vector<std::string_view> visible_names() {
    std::vector<std::string_view> out;
    for (const auto& s : subcommands())
        if (!s.hidden) out.push_back(s.name);
    return out;
}

// For errors before a row is chosen, when there is no Invocation to report through. Status 2 means
// wrong usage, as in Invocation::usage_error, while Invocation::failure answers 1.
int usage_error_at_top(const Output& out, std::string_view message) {
    out.error(message);
    out.hint(fmt::format("Usage: {} {}<command> [options]", program, global_usage()));
    out.hint(fmt::format("Run '{} help' for the commands.", program));
    return 2;
}

int unknown_subcommand(const Output& out, std::string_view name) {
    out.error(fmt::format("unknown command `{}`", name));
    // An exact bridge command name comes before a guess at a similar subcommand, as the user most
    // likely left out "call".
    if (app_registry().find(name))
        out.hint(fmt::format("`{0}` is a command of the bridge: run '{1} call {0}'.", name, program));
    else if (auto near = nearest(name, visible_names()))
        out.hint(fmt::format("Did you mean '{} {}'?", program, *near));
    out.hint(fmt::format("Run '{} help' for the commands.", program));
    return 2;
}

// Options and operands of a parsed row; answers an exit status on a usage
// error or when the help was asked for.
std::optional<int> parse(Invocation& in, const Subcommand& s, const std::vector<std::string>& args,
                         std::vector<std::string>& operands,
                         std::map<std::string, std::vector<std::string>, std::less<>>& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after "--" is an operand, even words that begin with a dash.
        if (arg == "--") {
            operands.insert(operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        // Arguments are read from left to right, so help wins over mistakes after it and over
        // missing operands, but an error before it is reported first.
        if (arg == "-h" || arg == "--help") {
            in.out().print(subcommand_help(s, in.out()));
            return 0;
        }
        // A lone "-" and an empty argument are operands. A negative number such as -5 is read as
        // an option unless it follows "--" or is an option's value.
        if (arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        // --name, --name=value, -n, -nVALUE
        std::string name = arg;
        // Being optional, this tells "--name=" (an empty value was given) from "--name" (the value
        // is the next argument).
        std::optional<std::string> attached;
        if (text::starts_with(arg, "--")) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                attached = arg.substr(eq + 1);
            }
        } else if (arg.size() > 2) {
            // Short options cannot be bundled: -abc is option -a with the value "bc". An equals
            // sign is part of the value too, so -n=5 gives "=5".
            name = arg.substr(0, 2);
            attached = arg.substr(2);
        }
        const Option* o = find_option(s.options, name);
        if (!o) {
            // The views handed to nearest point into these strings, so the vector has to stay
            // alive during the call.
            std::vector<std::string> long_names;
            for (const auto& opt : s.options) long_names.push_back(option_names(opt.flags).long_name);
            if (auto near = nearest(name, {long_names.begin(), long_names.end()});
                near && text::starts_with(name, "--"))
                return in.usage_error(fmt::format("unknown option `{}` (did you mean `{}`?)", name, *near));
            return in.usage_error(fmt::format("unknown option `{}`", name));
        }
        const auto names = option_names(o->flags);
        const std::string key = key_of(*o);
        if (names.value.empty()) {
            if (attached) return in.usage_error(fmt::format("option `{}` takes no value", name));
            // The lookup alone creates the entry. An empty list marks a flag as given, and
            // repeating the flag changes nothing.
            options[key];
            continue;
        }
        std::string value;
        if (attached) {
            value = *attached;
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even with a leading dash, and the
            // loop then skips it.
            value = args[++i];
        } else {
            return in.usage_error(fmt::format("option `{}` needs a value ({})", name, names.value));
        }
        // Only a fixed word list is enforced here; other kinds of completion put no limit on the
        // value.
        if (o->complete == Complete::words && !is_choice(o->words, value))
            return in.usage_error(
                fmt::format("`{}` is not a value of `{}`: use one of {}", value, name, choices(o->words)));
        // Repeated options keep all their values in order, and Invocation::value answers the last
        // one.
        options[key].push_back(value);
    }
    const int count = static_cast<int>(operands.size());
    if (count < s.operands.min)
        return in.usage_error(s.operands.min == 1 && s.operands.max == 1 ? "missing an argument" : "missing arguments");
    // The message names the first operand too many: with a maximum of 1 and operands a and b, that
    // is index 1, b.
    if (count > s.operands.max)
        return in.usage_error(s.operands.max == 0 ? fmt::format("unexpected argument `{}`", operands[0])
                                                  : fmt::format("unexpected argument `{}`", operands[s.operands.max]));
    // The word list applies to the first operand only.
    if (s.operands.complete == Complete::words && count > 0 && !is_choice(s.operands.words, operands[0]))
        return in.usage_error(fmt::format("`{}` is not one of {}", operands[0], choices(s.operands.words)));
    return std::nullopt;
}

}  // namespace

std::string_view version() { return RAVLIN_MANAGER_VERSION; }

// Splits a declaration at spaces and commas: "-n, --lines N" gives the short name -n, the long
// name --lines and the value name N. An empty value name is how the parsers know that an option
// takes no value.
OptionNames option_names(std::string_view flags) {
    OptionNames out;
    std::size_t i = 0;
    while (i < flags.size()) {
        while (i < flags.size() && (flags[i] == ' ' || flags[i] == ',')) ++i;
        std::size_t j = i;
        while (j < flags.size() && flags[j] != ' ' && flags[j] != ',') ++j;
        // The double dash is tested first because a long name would also pass the single dash
        // test. Trailing separators leave an empty word, which is ignored.
        const std::string_view word = flags.substr(i, j - i);
        if (text::starts_with(word, "--"))
            out.long_name = word;
        else if (text::starts_with(word, "-"))
            out.short_name = word;
        else if (!word.empty())
            out.value = word;
        i = j;
    }
    return out;
}

const Subcommand* find_subcommand(std::string_view name) {
    for (const auto& s : subcommands())
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<std::string> Invocation::value(std::string_view name) const {
    auto it = options_.find(name);
    if (it == options_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
}

// Handlers reach commands through the transport in the globals, not the registry, so a global
// option that replaces it redirects their calls too.
Result<Json> Invocation::call(std::string_view command, const Json& args) const {
    return globals_.transport(command, args);
}

// The result is set inside the callback, so progress has to run it before returning, or the
// dereference below has no value to read.
Result<Json> Invocation::call_with_progress(std::string_view doing, std::string_view command, const Json& args) const {
    std::optional<Result<Json>> result;
    out_.progress(doing, [&] { result.emplace(call(command, args)); });
    return std::move(*result);
}

// Returns the exit status, so a handler can report and leave in one statement.
int Invocation::usage_error(std::string_view message) const {
    out_.error(fmt::format("{}: {}", command_.name, message));
    out_.hint(fmt::format("Usage: {}", usage_line(command_)));
    out_.hint(fmt::format("Run '{} help {}' for more.", program, command_.name));
    return 2;
}

int Invocation::failure(std::string_view message, std::string_view what_to_do) const {
    out_.error(fmt::format("{}: {}", command_.name, message));
    if (!what_to_do.empty()) out_.hint(what_to_do);
    return 1;
}

// Invalid UTF-8 in a command's answer is replaced in the output instead of throwing.
int Invocation::print_json(const Json& value) const {
    out_.line(value.dump(2, ' ', false, Json::error_handler_t::replace));
    return 0;
}

// Reads global options up to the first word that is not an option, finds the row that word names,
// and hands it the rest. An option's meaning therefore depends on which side of the subcommand it
// stands.
int run(int argc, char** argv) {
    Output out = Output::detect();
    // By default commands run in this process, through the registry.
    Globals globals{
        .transport = [](std::string_view command, const Json& args) { return app_registry().invoke(command, args); },
        .host = {}};
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "-h" || arg == "--help") {
            out.print(program_help(out));
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            out.line(fmt::format("{} {}", program, version()));
            return 0;
        }
        // Only long options are split at the equals sign. Unlike in parse, a value glued to a
        // short option is not recognised here.
        const auto eq = arg.find('=');
        const std::string name = text::starts_with(arg, "--") && eq != std::string::npos ? arg.substr(0, eq) : arg;
        const GlobalOption* global = nullptr;
        for (const auto& g : global_options()) {
            const auto names = option_names(g.option.flags);
            if (names.long_name == name || names.short_name == name) global = &g;
        }
        if (!global) {
            // Likely a subcommand's option written before it: say where it goes.
            const Subcommand* next = nullptr;
            for (int j = i + 1; j < argc && !next; ++j)
                if (argv[j][0] != '-') next = find_subcommand(argv[j]);
            if (next && find_option(next->options, name))
                return usage_error_at_top(out,
                                          fmt::format("unknown option `{}`: options of a command go after it, as in "
                                                      "'{} {} {}'",
                                                      name, program, next->name, name));
            return usage_error_at_top(out, fmt::format("unknown option `{}`", name));
        }
        // The value stays empty for an option that takes none; apply is called either way.
        std::string value;
        if (!option_names(global->option.flags).value.empty()) {
            if (eq != std::string::npos)
                value = arg.substr(eq + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return usage_error_at_top(out, fmt::format("option `{}` needs a value", name));
        }
        // apply changes globals in place, so options take effect in the order written. A returned
        // text is a refusal and ends the run.
        if (auto refused = global->apply(globals, value)) return usage_error_at_top(out, *refused);
    }
    if (i >= argc) return usage_error_at_top(out, "missing a command");

    const Subcommand* s = find_subcommand(argv[i]);
    if (!s) return unknown_subcommand(out, argv[i]);
    Invocation in(*s, globals, out);
    std::vector<std::string> args(argv + i + 1, argv + argc);
    // A raw row gets its arguments unparsed, even -h and "--", and does its own checking. It
    // returns before the log filter below is set.
    if (s->raw) {
        in.operands_ = args;
        in.storage_ = {argv[0], argv[i]};
        in.storage_.insert(in.storage_.end(), args.begin(), args.end());
        // The pointers are taken only after storage_ is complete, because adding strings could
        // move the earlier ones. The null pointer at the end follows the convention for main's
        // argv.
        for (auto& a : in.storage_) in.argv_.push_back(a.data());
        in.argv_.push_back(nullptr);
        return s->run(in);
    }
    // Help and usage errors end here, before the handler runs. For the log setting below only the
    // variable's presence counts, so even an empty one keeps the log lines.
    if (auto done = parse(in, *s, args, in.operands_, in.options_)) return *done;
    // The answer is the output; the core's log lines only when asked for.
    if (!std::getenv("RAVLIN_MANAGER_LOG")) log::set_filter("off");
    return s->run(in);
}

// ---- help ----

std::string program_help(const Output& out) {
    std::string text = fmt::format("{} {}: the control panel of the ravlin AI-agent gateway.\n\n", program, version());
    text += out.paint("Usage:", Style::bold);
    text += fmt::format(" {} {}<command> [options] [arguments]\n", program, global_usage());
    text += fmt::format("       {}  (no command: opens the window; without a display use 'serve')\n", program);
    text += "\n" + out.paint("Commands:", Style::bold) + "\n";
    // Hidden rows do not count towards the width, so a long hidden name cannot widen the column.
    // Names are padded before they are painted, which keeps styling codes out of the measured
    // length.
    std::size_t width = 0;
    for (const auto& s : subcommands())
        if (!s.hidden) width = std::max(width, s.name.size());
    for (const auto& s : subcommands())
        if (!s.hidden)
            text += fmt::format("  {}  {}\n", out.paint(pad_right(s.name, width), Style::bold),
                                inline_code(s.summary, out));
    // run handles these two before it looks at global_options(), so they are added by hand.
    std::vector<Option> globals = {help_option, {"-V, --version", "print the version"}};
    for (const auto& g : global_options()) globals.push_back(g.option);
    text += "\n" + out.paint("Options:", Style::bold) + "\n" + options_text(globals, out);
    text += fmt::format("\nRun '{} help <command>' for a command's options; '{} commands' lists what 'call' runs.\n",
                        program, program);
    return text;
}

std::string subcommand_help(const Subcommand& s, const Output& out) {
    std::string text = out.paint("Usage:", Style::bold) + " " + usage_line(s) + "\n\n";
    text += wrap(fmt::format("{}.", s.summary), 80, 0, out) + "\n";
    if (!s.description.empty()) {
        for (auto paragraph : paragraphs(s.description)) text += "\n" + wrap(paragraph, 80, 0, out) + "\n";
    }
    // A copy, so the shared row is not changed. Raw rows get no help entry because parse, which
    // answers it, never sees their arguments.
    std::vector<Option> options = s.options;
    if (!s.raw) options.push_back(help_option);
    if (!options.empty()) text += "\n" + out.paint("Options:", Style::bold) + "\n" + options_text(options, out);
    return text;
}

// No value means that the registry has no such command, which help takes as the sign to look for a
// similar name.
std::optional<std::string> command_help(std::string_view name, const Output& out) {
    const Command* c = app_registry().find(name);
    if (!c) return std::nullopt;
    std::string text = out.paint("Usage:", Style::bold) +
                       fmt::format(" {} call {}{}\n", program, name, c->params.empty() ? "" : " '<json-args>'");
    text += fmt::format("\nA command of the bridge (the window and browser mode call it too). ");
    if (c->params.empty()) {
        text += "It takes no arguments.\n";
    } else {
        text += "Its arguments are one JSON object:\n\n";
        std::size_t width = 0;
        // 11 is the length of " (optional)" with its leading space, so an optional key "id" needs
        // 13 columns.
        for (const auto& p : c->params) width = std::max(width, p.key.size() + (p.required ? 0 : 11));
        for (const auto& p : c->params)
            text += fmt::format("  {}  {}\n", pad_right(p.required ? p.key : p.key + " (optional)", width), p.type);
        text += fmt::format("\nExample: {} call {} '{}'\n", program, name, example_args(c->params).dump());
    }
    return text;
}

// ---- the handlers of the help rows ----

int list_commands(Invocation& in) {
    const auto& commands = app_registry().commands();
    // The JSON form keeps each argument's key, type and required flag apart, while the table joins
    // them into one text and marks optional ones with "?".
    if (in.json()) {
        Json list = Json::array();
        for (const auto& c : commands) {
            Json args = Json::array();
            for (const auto& p : c.params) args.push_back({{"key", p.key}, {"type", p.type}, {"required", p.required}});
            list.push_back({{"name", c.name}, {"args", std::move(args)}});
        }
        return in.print_json(list);
    }
    Output::Table t{.headers = {"COMMAND", "ARGUMENTS"}};
    for (const auto& c : commands) {
        std::string args;
        // On a terminal each argument gets its own line within the cell. Otherwise commas keep a
        // command on one line, which suits tools that read line by line.
        for (const auto& p : c.params)
            args += fmt::format("{}{}{}: {}",
                                args.empty()          ? ""
                                : in.out().terminal() ? "\n"
                                                      : ", ",
                                p.key, p.required ? "" : "?", p.type);
        t.rows.push_back({std::string(c.name), args});
    }
    t.cell_style = [](std::size_t, std::size_t column) { return column == 0 ? Style::bold : Style::plain; };
    in.out().table(t);
    return 0;
}

int help(Invocation& in) {
    if (in.operands().empty()) {
        in.out().print(program_help(in.out()));
        return 0;
    }
    const std::string& topic = in.operands()[0];
    // Subcommands are tried before bridge commands, so a name that is both shows the subcommand's
    // help.
    if (const Subcommand* s = find_subcommand(topic)) {
        in.out().print(subcommand_help(*s, in.out()));
        return 0;
    }
    if (auto text = command_help(topic, in.out())) {
        in.out().print(*text);
        return 0;
    }
    // Suggestions draw on both kinds of names, since either is a valid topic.
    auto names = visible_names();
    for (auto n : app_registry().names()) names.push_back(n);
    if (auto near = nearest(topic, names))
        return in.usage_error(fmt::format("no command `{}` (did you mean `{}`?)", topic, *near));
    return in.usage_error(fmt::format("no command `{}`", topic));
}

int completion(Invocation& in) {
    // Anything but "bash" gets the zsh script, and the first operand is read without a check, so
    // the row must require one operand and limit its words.
    in.out().print(in.operands()[0] == "bash" ? bash_completion() : zsh_completion());
    return 0;
}

int man_page(Invocation& in) {
    in.out().print(manual_page());
    return 0;
}

}  // namespace ravlin::cli
