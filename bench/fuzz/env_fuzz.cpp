// Fuzz target: the env file's reader and writer on arbitrary text, names and
// values. Whatever the file holds, a written value reads back, other
// variables read as before, the file's line ends stay, and a removed
// variable is gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "commands/config/env_file.h"

using namespace ravlin;

namespace {

std::size_t count(std::string_view s, std::string_view what) {
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string_view::npos; p = s.find(what, p + what.size())) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Input: name \0 value \0 file text (missing parts are empty).
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const auto cut = [&]() {
        const auto z = in.find('\0');
        const std::string_view part = in.substr(0, z);
        in = z == std::string_view::npos ? std::string_view() : in.substr(z + 1);
        return part;
    };
    const std::string name(cut()), value(cut());
    const std::string file(in);

    (void)config::env_pairs(file);
    const auto before = config::env_value_in(file, name);
    const std::string others[] = {"A", "KEY", "PATH", "K1"};

    auto line = config::env_line(name, value);
    if (!line || !text::is_valid_utf8(file) || !text::is_valid_utf8(value)) return 0;
    const std::string after = config::with_env_line(file, name, *line);
    if (config::env_value_in(after, name) != value) __builtin_trap();
    for (const auto& other : others)
        if (other != name && config::env_value_in(after, other) != config::env_value_in(file, other)) __builtin_trap();
    // The form: CRLF ends never lost, a final line break never dropped, the
    // written line ended by a break.
    if (count(after, "\r\n") < count(file, "\r\n")) __builtin_trap();
    if (!file.empty() && file.back() == '\n' && after.back() != '\n') __builtin_trap();
    if (after.find(*line + "\n") == std::string::npos && after.find(*line + "\r\n") == std::string::npos)
        __builtin_trap();
    // Writing the same value again changes nothing.
    if (config::with_env_line(after, name, *line) != after) __builtin_trap();

    const std::string removed = config::without_env(after, name);
    if (config::env_value_in(removed, name).has_value()) __builtin_trap();
    for (const auto& other : others)
        if (other != name && config::env_value_in(removed, other) != config::env_value_in(file, other))
            __builtin_trap();
    (void)before;
    return 0;
}
