#pragma once
// Writing an installer script to a private file and opening it in a terminal
// window without waiting for it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ravlin::installer::terminal {

// Creates "{dir}/{stem}-<random>.command" fresh (O_CREAT|O_EXCL|O_NOFOLLOW,
// so nothing another user planted there, file or link, is ever reused),
// writes `content` and makes it 0700, owned by the caller. Returns the path.
Result<std::string> write_script_file(const std::string& dir, std::string_view stem, std::string_view content);

// The first executable file called `name` in a ":"-separated search path.
std::optional<std::string> find_in_path(std::string_view name, std::string_view search_path);

// The command line that opens `script` in a terminal on platform `os`:
// `open` on macOS; on Linux the desktop's x-terminal-emulator, then the
// common emulators. Fails with a message naming what is missing.
Result<std::vector<std::string>> terminal_command(const std::string& os, const std::string& script,
                                                  std::string_view search_path);

// The script as it is written: it removes its own file when it ends, so
// wizards run again and again leave nothing behind.
std::string self_removing(std::string_view script);

// Writes `script` (a bash script, "#!" line first) to a fresh private file in
// `dir` and opens it in a terminal on `os`, the terminal and the script
// getting the extended search path (they run node, npm and the tool) and the
// variables of `env` (passed in the environment, never written to the file).
// Without a terminal nothing is written, and the failure says what to run by
// hand (`manual`). Returns the script's path.
Result<std::string> open_script_in_terminal(const std::string& os, const std::string& dir, std::string_view stem,
                                            std::string_view script, std::string_view manual,
                                            const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace ravlin::installer::terminal
