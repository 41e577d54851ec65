#pragma once
// Writing an installer script to a private file and opening it in a terminal
// window without waiting for it.
#include <optional>
#include <string>
#include <string_view>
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

// Starts argv[0] (a full path) with stdin and stdout on /dev/null and returns
// at once; the child is reaped in the background.
Result<int> spawn_detached(const std::vector<std::string>& argv);

}  // namespace ravlin::installer::terminal
