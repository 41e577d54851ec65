#pragma once
// The command line: one table of subcommands (cli_table.cpp) from which the
// parser, `--help`, `help COMMAND`, the manual page and the bash and zsh
// completion scripts are all made. A new subcommand is one row there and a
// handler; nothing else needs to learn about it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "main/cli_output.h"

namespace ravlin::cli {

// What the shells offer for an operand or an option's value.
enum class Complete {
    nothing,
    words,     // the listed words
    files,     // file names
    commands,  // the bridge's command names (for `call`)
    topics,    // subcommands and command names (for `help`)
};

// "-n, --lines N": the names (a short one, a long one or both) and, for an
// option that takes a value, the value's name in capitals. The parser and
// the help read everything from this one string.
struct Option {
    std::string_view flags;
    std::string_view help = {};
    Complete complete = Complete::nothing;  // the value's completion
    std::vector<std::string_view> words = {};
};

// The operands after the subcommand (not its options).
struct Operands {
    int min = 0;
    int max = 0;
    Complete complete = Complete::nothing;  // the first operand's completion
    std::vector<std::string_view> words = {};
};

class Invocation;

struct Subcommand {
    std::string_view name;
    std::string_view usage = {};        // what follows the name, e.g. "[-f] [-n N] [--json]"
    std::string_view summary = {};      // one line, no full stop
    std::string_view description = {};  // paragraphs separated by blank lines
    std::vector<Option> options = {};
    Operands operands = {};
    std::function<int(Invocation&)> run = {};
    // Arguments go to the handler as they are (no option parsing, no
    // `--help`): for `call` and `serve`, whose forms scripts rely on.
    bool raw = false;
    // Runs, but is left out of the help, the manual page and completion.
    bool hidden = false;
};

// How a call reaches the bridge's commands: this process's registry unless a
// global option chose another way.
using Transport = std::function<Result<Json>(std::string_view command, const Json& args)>;

// What the options before the subcommand set.
struct Globals {
    Transport transport;
    std::string host;  // a saved machine's name ("" = this one)
};

// An option given before the subcommand ("--host NAME"); `apply` takes the
// value ("" for a flag) and answers an error message to refuse it.
struct GlobalOption {
    Option option;
    std::function<std::optional<std::string>(Globals&, const std::string& value)> apply;
};

const std::vector<Subcommand>& subcommands();
const std::vector<GlobalOption>& global_options();
const Subcommand* find_subcommand(std::string_view name);

// The names an option string declares ("-n, --lines N" -> {"-n", "--lines"})
// and its value's name ("N", or "" for a flag).
struct OptionNames {
    std::string short_name;
    std::string long_name;
    std::string value;
};
OptionNames option_names(std::string_view flags);

// Shown in every JSON-capable row's options.
inline const Option json_option{"--json", "print the result as JSON (for scripts)"};

// One run of one subcommand, handed to its handler.
class Invocation {
public:
    Invocation(const Subcommand& command, Globals& globals, Output& out)
        : command_(command), globals_(globals), out_(out) {}

    const Subcommand& command() const { return command_; }
    const Globals& globals() const { return globals_; }
    Output& out() const { return out_; }
    // The operands, or for a raw row every argument after its name.
    const std::vector<std::string>& operands() const { return operands_; }
    // Options by their long name (or short name when they have no long one).
    bool has(std::string_view name) const { return options_.contains(std::string(name)); }
    std::optional<std::string> value(std::string_view name) const;
    bool json() const { return has("--json"); }

    // One bridge command through the chosen transport.
    Result<Json> call(std::string_view command, const Json& args = Json::object()) const;
    // The same, with a spinner naming `doing` on a terminal while it runs.
    Result<Json> call_with_progress(std::string_view doing, std::string_view command,
                                    const Json& args = Json::object()) const;

    // Exit 2: says what was wrong and where the usage is.
    int usage_error(std::string_view message) const;
    // Exit 1: the failure, then what to do about it.
    int failure(std::string_view message, std::string_view what_to_do) const;
    // Prints `value` as JSON on stdout; exit 0.
    int print_json(const Json& value) const;

    // The raw row's arguments as the historical argv: {program, name, args...}.
    int argc() const { return static_cast<int>(argv_.size()) - 1; }
    char** argv() { return argv_.data(); }

private:
    friend int run(int argc, char** argv);
    const Subcommand& command_;
    Globals& globals_;
    Output& out_;
    std::vector<std::string> operands_;
    std::map<std::string, std::vector<std::string>, std::less<>> options_;
    std::vector<std::string> storage_;
    std::vector<char*> argv_;
};

// The program's entry for everything but the desktop start without
// arguments: parses, dispatches, answers the exit status.
int run(int argc, char** argv);

// Help texts, all made from the table.
std::string program_help(const Output& out);
std::string subcommand_help(const Subcommand& s, const Output& out);
// A bridge command's arguments and how to call it; nothing for an unknown name.
std::optional<std::string> command_help(std::string_view name, const Output& out);

// The generated documents.
std::string manual_page();
std::string bash_completion();
std::string zsh_completion();

// The program's version ("0.0.11").
std::string_view version();

}  // namespace ravlin::cli
