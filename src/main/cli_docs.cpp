// The documents generated from the subcommand table at build time: the
// manual page ravlin-manager(1) and the bash and zsh completion scripts.
#include <fmt/format.h>

#include "base/text.h"
#include "main/app_commands.h"
#include "main/cli.h"
#include "main/cli_text.h"

namespace ravlin::cli {
namespace {

// Builds three texts from the subcommand table, the global options and the bridge registry: a roff
// manual page, a bash completion script and a zsh one. Helpers narrow the table to visible rows,
// add the help option and escape text; roff, shell quotes and zsh specs have separate escapers
// because different characters are special in each. The public functions then append fragments to
// one string, in the order the output needs, and return it. Nothing is kept between calls.
constexpr std::string_view program = "ravlin-manager";

// Keeps the table's order. The pointers lead into the vector that subcommands() returns by
// reference, so they hold only while that vector is neither changed nor destroyed.
std::vector<const Subcommand*> visible() {
    std::vector<const Subcommand*> out;
    for (const auto& s : subcommands())
        if (!s.hidden) out.push_back(&s);
    return out;
}

// Works on a copy, so the shared table never gains the help option. Raw rows get none because
// their arguments reach the handler unparsed; a raw row without options therefore gives an empty
// list.
std::vector<Option> parsed_options(const Subcommand& s) {
    std::vector<Option> options = s.options;
    if (!s.raw) options.push_back({"-h, --help", "show this help"});
    return options;
}

std::string join(const std::vector<std::string>& words, std::string_view separator = " ") {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : std::string(separator)) + w;
    return out;
}

std::vector<std::string> bridge_names() {
    std::vector<std::string> out;
    for (auto n : app_registry().names()) out.emplace_back(n);
    return out;
}

std::vector<std::string> subcommand_names() {
    std::vector<std::string> out;
    for (const auto* s : visible()) out.emplace_back(s->name);
    return out;
}

std::vector<std::string> words_of(const std::vector<std::string_view>& words) { return {words.begin(), words.end()}; }

// ---- roff ----

// Text on a roff text line: backslashes and a leading dot or quote made literal.
std::string roff_text(std::string_view s, bool code = false) {
    // A backslash starts a roff escape, so it becomes `\e`, which prints one. In code a dash
    // becomes `\-`; in prose it stays a hyphen. The guard for a leading dot depends on the
    // position in the line, so roff_paragraph() adds it.
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && code)
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// A paragraph: `code` bold, its dashes real minus signs (what a shell needs).
std::string roff_paragraph(std::string_view s) {
    std::string out;
    bool inside = false;
    std::size_t start = 0;
    // Backticks split the text into alternating prose and code. Going on to i == s.size() flushes
    // the last part: "Run `a-b` now" gives "Run \fBa\-b\fR now". A backtick without a partner
    // makes the rest bold, and the font is still reset.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '`') continue;
        const auto part = s.substr(start, i - start);
        out += inside ? "\\fB" + roff_text(part, true) + "\\fR" : roff_text(part);
        inside = !inside;
        start = i + 1;
    }
    // At the start of a line roff reads a dot or an apostrophe as a request; the zero-width `\&`
    // prevents that. A paragraph that opens with code already starts with `\fB` and needs no
    // guard.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out + "\n";
}

std::string roff_options(const std::vector<Option>& options) {
    std::string out;
    for (const auto& o : options) {
        const auto names = option_names(o.flags);
        std::string flags;
        if (!names.short_name.empty()) flags += "\\fB" + roff_text(names.short_name, true) + "\\fR";
        if (!names.long_name.empty())
            flags += (flags.empty() ? "" : ", ") + std::string("\\fB") + roff_text(names.long_name, true) + "\\fR";
        if (!names.value.empty()) flags += " \\fI" + names.value + "\\fR";
        std::string help(o.help);
        if (o.complete == Complete::words) help += " (" + join(words_of(o.words), ", ") + ")";
        out += ".TP\n" + flags + "\n" + roff_paragraph(help);
    }
    return out;
}

// ---- shells ----

// Inside single quotes in a shell script.
std::string single_quoted(std::string_view s) {
    std::string out;
    // A quote cannot be escaped inside single quotes, so each one closes the string, adds `\'` and
    // reopens it: `it's` becomes `it'\''s`. The caller writes the outer quotes.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
}

// A description inside zsh's _arguments brackets or a _describe entry.
std::string zsh_description(std::string_view s) {
    std::string out;
    for (char c : s) {
        // Brackets delimit a description and colons separate the fields of a spec, so both need a
        // backslash, as does the backslash itself. Backticks are markup and are dropped.
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        if (c != '`') out += c;
    }
    // Quoting comes last, because the backslashes it adds are meant for the shell and must not be
    // doubled above.
    return single_quoted(out);
}

std::string zsh_action(Complete complete, const std::vector<std::string_view>& words) {
    switch (complete) {
        case Complete::words: return "(" + join(words_of(words)) + ")";
        case Complete::files: return "_files";
        case Complete::commands: return "(" + join(bridge_names()) + ")";
        case Complete::topics: return "(" + join(subcommand_names()) + " " + join(bridge_names()) + ")";
        // A lone space tells _arguments that a value is expected but that there are no matches to
        // offer.
        case Complete::nothing: return " ";
    }
    return " ";
}

std::string zsh_option(const Option& o) {
    const auto names = option_names(o.flags);
    std::vector<std::string> all;
    if (!names.short_name.empty()) all.push_back(names.short_name);
    if (!names.long_name.empty()) all.push_back(names.long_name);
    // `+` and `=`: the value may follow in the same word or the next one.
    auto spelled = [&](const std::string& n) {
        if (names.value.empty()) return n;
        return n + (text::starts_with(n, "--") ? "=" : "+");
    };
    const bool help = names.long_name == "--help";
    std::string spec;
    // The group in brackets lists what zsh stops offering once this option is typed: for help, `(-
    // :)` covers the options and the operands; a pair of names excludes both spellings.
    const std::string exclusion = help ? "(- :)" : all.size() > 1 ? "(" + join(all) + ")" : "";
    // The braces must lie outside the quotes for zsh to expand them into one spec per spelling:
    // "-n, --lines N" gives `'(-n --lines)'{-n+,--lines=}'[...]:N: '`. The option string must
    // declare at least one name, or all[0] does not exist.
    if (all.size() > 1)
        spec = "'" + exclusion + "'{" + spelled(all[0]) + "," + spelled(all[1]) + "}'";
    else
        spec = "'" + exclusion + spelled(all[0]);
    spec += "[" + zsh_description(o.help) + "]";
    if (!names.value.empty()) spec += ":" + names.value + ":" + single_quoted(zsh_action(o.complete, o.words));
    return spec + "'";
}

}  // namespace

std::string manual_page() {
    std::string out = fmt::format(
        ".\\\" Generated by ravlin-manager from its subcommand table; not edited by hand.\n"
        ".TH RAVLIN\\-MANAGER 1 \"{}\" \"ravlin\\-manager {}\" \"User Commands\"\n",
        RAVLIN_MANAGER_RELEASE_DATE, version());
    out += ".SH NAME\nravlin\\-manager \\- control panel for the ravlin AI\\-agent gateway\n";
    out += ".SH SYNOPSIS\n.B ravlin\\-manager\n.br\n.B ravlin\\-manager\n";
    for (const auto& g : global_options()) {
        const auto names = option_names(g.option.flags);
        out += fmt::format("[\\fB{}\\fR{}]\n",
                           roff_text(names.long_name.empty() ? names.short_name : names.long_name, true),
                           names.value.empty() ? "" : " \\fI" + names.value + "\\fR");
    }
    out += "\\fIcommand\\fR [\\fIoptions\\fR] [\\fIarguments\\fR]\n";
    out += ".SH DESCRIPTION\n";
    out += roff_paragraph(
        "Ravlin Manager is a desktop control panel for `ravlin`, a separately installed AI-agent gateway that runs "
        "as a local server on TCP port 18789 and keeps its settings in `~/.ravlin/ravlin.json` and `~/.ravlin/env`. "
        "It installs Node.js and the tool, starts and stops the gateway, shows its log and edits its settings.");
    out += ".PP\n";
    out += roff_paragraph(
        "Without arguments it opens its window (without a graphical display use the `serve` command). With a "
        "command it works from the command line: on a terminal the results are aligned tables with colours; through "
        "a pipe they are tab-separated lines without colour; with `--json` they are JSON for scripts. Errors go to "
        "standard error and say what to do.");
    out += ".SH COMMANDS\n";
    for (const auto* s : visible()) {
        out += fmt::format(".TP\n\\fB{}\\fR{}\n", roff_text(s->name, true),
                           s->usage.empty() ? "" : " " + roff_text(s->usage, true));
        out += roff_paragraph(std::string(s->summary) + ".");
        for (auto p : paragraphs(s->description)) out += ".IP\n" + roff_paragraph(p);
        const auto options = parsed_options(*s);
        // .RS and .RE must stay a pair, or the commands that follow would be indented too.
        if (!options.empty()) out += ".RS\n" + roff_options(options) + ".RE\n";
    }
    out += ".SH OPTIONS\nBefore the command:\n";
    // These two are not taken from global_options(), so they are written out here and again in
    // both completion scripts; a change here has to be repeated there.
    std::vector<Option> globals = {{"-h, --help", "show the help (after a command: its help)"},
                                   {"-V, --version", "print the version"}};
    for (const auto& g : global_options()) globals.push_back(g.option);
    out += roff_options(globals);
    out += ".SH \"BRIDGE COMMANDS\"\n";
    out += roff_paragraph(
        "The commands `call` runs, the same ones the window and browser mode use, with the keys of their JSON "
        "argument object (`key?` may be left out):");
    for (const auto& c : app_registry().commands()) {
        std::vector<std::string> args;
        for (const auto& p : c.params) args.push_back(p.key + (p.required ? "" : "?") + ": " + p.type);
        out += fmt::format(".TP\n\\fB{}\\fR\n{}", roff_text(c.name, true),
                           roff_paragraph(args.empty() ? "(no arguments)" : join(args, ", ")));
    }
    out += ".SH \"EXIT STATUS\"\n";
    out += ".TP\n.B 0\nSuccess.\n.TP\n.B 1\nThe command failed (for \\fBdoctor\\fR: a check failed).\n";
    out += ".TP\n.B 2\nThe command line was wrong: an unknown command or option, a missing or extra argument.\n";
    out += ".SH ENVIRONMENT\n";
    const std::pair<const char*, const char*> environment[] = {
        {"NO_COLOR", "When set and not empty, no colours (also off through a pipe and with `TERM=dumb`)."},
        {"RAVLIN_MANAGER_LOG",
         "Log filter on standard error: `info` (the default of `call`, `serve` and the window), `debug`, or "
         "directives such as `ravlin_manager::commands::config=debug,warn`. The other commands log only errors "
         "unless it is set."},
        {"RAVLIN_MANAGER_LOG_STYLE", "Log colours: `auto` (the default, only on a terminal), `always` or `never`."},
        {"HOME", "Where `~/.ravlin` is."},
        {"XDG_CONFIG_HOME", "Where the manager's own settings are (default `~/.config`)."},
    };
    for (const auto& [name, text] : environment) out += fmt::format(".TP\n.B {}\n{}", name, roff_paragraph(text));
    out += ".SH FILES\n";
    const std::pair<const char*, const char*> files[] = {
        {"~/.ravlin/ravlin.json", "The tool's settings."},
        {"~/.ravlin/env", "The tool's environment variables and secrets."},
        {"~/.ravlin/logs/", "The gateway's log files."},
        {"$XDG_CONFIG_HOME/ravlin-manager/settings.json", "The manager's own settings."},
    };
    for (const auto& [name, text] : files)
        out += fmt::format(".TP\n.I {}\n{}", roff_text(name, true), roff_paragraph(text));
    out += ".SH EXAMPLES\n";
    const std::pair<const char*, const char*> examples[] = {
        {"ravlin-manager status", "Whether the gateway runs."},
        {"ravlin-manager start && ravlin-manager status --json", "Start it, then its state as JSON."},
        {"ravlin-manager call save_env_value '{\"key\":\"MY_KEY\",\"value\":\"abc\"}'",
         "Set a variable in ~/.ravlin/env."},
        {"ravlin-manager serve --open", "The interface in a browser."},
    };
    // The commands come in as arguments, so fmt does not take their JSON braces for replacement
    // fields.
    for (const auto& [command, text] : examples)
        out += fmt::format(".TP\n.B {}\n{}", roff_text(command, true), roff_paragraph(text));
    return out;
}

std::string bash_completion() {
    std::string globals_valued;
    std::string global_flags = "-h --help -V --version";
    for (const auto& g : global_options()) {
        const auto names = option_names(g.option.flags);
        for (const auto& n : {names.short_name, names.long_name}) {
            if (n.empty()) continue;
            global_flags += " " + n;
            if (!names.value.empty()) globals_valued += (globals_valued.empty() ? "" : "|") + n;
        }
    }
    // Appended as plain text, since fmt::format would read `${...}` as a replacement field. The
    // script's first loop looks for the subcommand among the words before the cursor and keeps its
    // index in subi.
    std::string out =
        "# bash completion for ravlin-manager; generated from its subcommand table\n"
        "# (ravlin-manager completion bash).\n"
        "_ravlin_manager() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local i w sub='' subi=0 n=0 opts='' valued=' '\n"
        "    COMPREPLY=()\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n";
    // Steps over the option's value so it is not taken for the subcommand: in `ravlin-manager
    // --host box status` i goes from 1 to 3 and sub becomes `status`. With no such option the line
    // is left out, because an arm with an empty pattern is a syntax error.
    if (!globals_valued.empty()) out += "            " + globals_valued + ") ((i++)) ;;\n";
    out +=
        "            -*) ;;\n"
        "            *) sub=${COMP_WORDS[i]}; subi=$i; break ;;\n"
        "        esac\n"
        "    done\n"
        "    if [[ -z $sub ]]; then\n";
    // Directly after such an option a value belongs, so subcommand names must not be offered.
    if (!globals_valued.empty()) out += "        case $prev in " + globals_valued + ") return ;; esac\n";
    out +=
        "        if [[ $cur == -* ]]; then\n"
        "            COMPREPLY=($(compgen -W '" +
        global_flags +
        "' -- \"$cur\"))\n"
        "        else\n"
        "            COMPREPLY=($(compgen -W '" +
        join(subcommand_names()) +
        "' -- \"$cur\"))\n"
        "        fi\n"
        "        return\n"
        "    fi\n"
        "    case $sub in\n";
    // One pass over the rows feeds three case statements: option lists go straight to the output,
    // while these two collect the arms of the statements that come after it.
    std::string values;
    std::string first;
    for (const auto* s : visible()) {
        std::vector<std::string> flags;
        std::vector<std::string> valued;
        for (const auto& o : parsed_options(*s)) {
            const auto names = option_names(o.flags);
            for (const auto& n : {names.short_name, names.long_name}) {
                if (n.empty()) continue;
                flags.push_back(n);
                if (names.value.empty()) continue;
                valued.push_back(n);
                // The default offers nothing, which suits free text such as a number. Every action
                // returns, so that a value is never completed as an operand further down.
                std::string action = "return";
                if (o.complete == Complete::words)
                    action = "COMPREPLY=($(compgen -W '" + join(words_of(o.words)) + "' -- \"$cur\")); return";
                else if (o.complete == Complete::files)
                    action = "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return";
                // The arm matches the subcommand together with the previous word, as rows may
                // share an option name. For a row `x`, "-n, --lines N" makes the arms `'x -n'` and
                // `'x --lines'`.
                values += fmt::format("        '{} {}') {} ;;\n", s->name, n, action);
            }
        }
        // The blanks around the valued list let the script search for whole words, so `--l` does
        // not match `--lines`.
        out += fmt::format("        {}) opts='{}'; valued=' {} ' ;;\n", s->name, join(flags), join(valued));
        std::string words;
        // File names need compgen -f, so that case writes its own arm; the word lists share the
        // one below. Where bash has no compopt, its error is silenced and completion goes on.
        switch (s->operands.complete) {
            case Complete::words: words = join(words_of(s->operands.words)); break;
            case Complete::commands: words = join(bridge_names()); break;
            case Complete::topics: words = join(subcommand_names()) + " " + join(bridge_names()); break;
            case Complete::files:
                first += fmt::format(
                    "            {}) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n",
                    s->name);
                break;
            case Complete::nothing: break;
        }
        if (!words.empty())
            first += fmt::format("            {}) COMPREPLY=($(compgen -W '{}' -- \"$cur\")) ;;\n", s->name, words);
    }
    out += "    esac\n";
    if (!values.empty()) out += "    case \"$sub $prev\" in\n" + values + "    esac\n";
    // Counts the operands before the cursor, stepping over option values: after `x -n 5` n is
    // still 0 and the first operand is completed; after `x -n 5 foo` it is 1 and no operand is
    // offered.
    out +=
        "    for ((i = subi + 1; i < COMP_CWORD; i++)); do\n"
        "        w=${COMP_WORDS[i]}\n"
        "        if [[ $valued == *\" $w \"* ]]; then ((i++)); elif [[ $w != -* ]]; then ((n++)); fi\n"
        "    done\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
        "    elif ((n == 0)); then\n"
        "        case $sub in\n" +
        first +
        "        esac\n"
        "    fi\n"
        "}\n"
        "complete -F _ravlin_manager ravlin-manager\n";
    return out;
}

std::string zsh_completion() {
    std::string out =
        "#compdef ravlin-manager\n"
        "# zsh completion for ravlin-manager; generated from its subcommand table\n"
        "# (ravlin-manager completion zsh).\n\n"
        "_ravlin_manager() {\n"
        "  local -a subcommands\n"
        "  subcommands=(\n";
    for (const auto* s : visible())
        out += fmt::format("    {}\n", "'" + std::string(s->name) + ":" + zsh_description(s->summary) + "'");
    // ret starts at 1 and becomes 0 once a completer succeeds, which is how zsh learns of matches.
    // `-C` lets _arguments change curcontext, hence the local copy.
    out +=
        "  )\n"
        "  local curcontext=$curcontext state state_descr line ret=1\n"
        "  typeset -A opt_args\n"
        "  _arguments -C \\\n"
        "    '(- :)'{-h,--help}'[show the help]' \\\n"
        "    '(- :)'{-V,--version}'[print the version]' \\\n";
    for (const auto& g : global_options()) out += "    " + zsh_option(g.option) + " \\\n";
    // The first word sets state to `command`, later ones to `argument`. The double colon in `*::`
    // narrows words to the normal arguments, so `$words[1]` is the subcommand and the inner
    // _arguments takes it as the command name.
    out +=
        "    '1:command:->command' \\\n"
        "    '*::argument:->argument' && ret=0\n"
        "  case $state in\n"
        "    command) _describe -t commands 'ravlin-manager command' subcommands && ret=0 ;;\n"
        "    argument)\n"
        "      curcontext=${curcontext%:*:*}:ravlin-manager-$words[1]:\n"
        "      case $words[1] in\n";
    for (const auto* s : visible()) {
        std::string specs;
        for (const auto& o : parsed_options(*s)) specs += " \\\n          " + zsh_option(o);
        if (s->operands.max > 0) {
            const std::string action = zsh_action(s->operands.complete, s->operands.words);
            specs += " \\\n          '1:" +
                     std::string(s->operands.complete == Complete::commands ? "bridge command"
                                 : s->operands.complete == Complete::topics ? "topic"
                                                                            : "argument") +
                     ":" + single_quoted(action) + "'";
            // The table describes only the first operand's completion. File names are repeated for
            // the others; any other kind gets a lone space, which offers nothing.
            if (s->operands.max > 1)
                specs += " \\\n          '*:argument:" +
                         single_quoted(s->operands.complete == Complete::files ? "_files" : " ") + "'";
        }
        out += fmt::format("        {})\n          _arguments{} && ret=0 ;;\n", s->name, specs);
    }
    // zsh runs an autoloaded file as the body of a function named after the file, here
    // `_ravlin-manager` with a dash. That first call must also complete, so it calls the function
    // just defined.
    out +=
        "      esac ;;\n"
        "  esac\n"
        "  return ret\n"
        "}\n\n"
        "# Autoloaded from $fpath it completes at once; sourced, it registers itself.\n"
        "if [[ $funcstack[1] == _ravlin-manager ]]; then\n"
        "  _ravlin_manager \"$@\"\n"
        "else\n"
        "  compdef _ravlin_manager ravlin-manager\n"
        "fi\n";
    return out;
}

}  // namespace ravlin::cli
