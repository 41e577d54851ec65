/*
 * Writes text, tables, errors and a spinner to stdout and stderr, shaped by three flags that
 * Output::detect() reads once. Colour is decided for each stream apart, so a redirected stdout
 * stays plain while stderr keeps its colours. A table cell on a terminal is measured, padded,
 * painted and then written, in that order, because display_width() would count escape codes as
 * columns. Measuring first makes the text valid UTF-8, which the code point reader relies on.
 * progress() is the one place with a second thread, and it joins that thread before it returns.
 */
#include "main/cli_output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"

namespace ravlin::cli {
namespace {

std::string_view sgr(Style s) {
    switch (s) {
        case Style::plain: return "";
        case Style::bold: return "\033[1m";
        case Style::dim: return "\033[2m";
        case Style::good: return "\033[32m";
        case Style::warn: return "\033[33m";
        case Style::bad: return "\033[31m";
    }
    return "";
}

std::string styled(std::string_view text, Style s, bool on) {
    // Empty text gets no codes, so an empty cell adds no bytes and trimming can still remove the
    // blanks before it.
    if (!on || s == Style::plain || text.empty()) return std::string(text);
    return fmt::format("{}{}\033[0m", sgr(s), text);
}

// Next code point of valid UTF-8 (the caller made it valid).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length. For "é", C3 A9, n is 2; C3 leaves 3 after the mask, and (3
    // << 6) | 0x29 gives U+00E9. `i` ends on the next lead byte, so it must point at one on entry.
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return c;
}

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

int code_point_width(char32_t c) {
    // Characters that take no column of their own: zero-width space and joiners, combining marks
    // and variation selectors. An "e" followed by U+0301 therefore measures 1.
    if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFE0F || in(c, 0x0300, 0x036F) || in(c, 0xFE00, 0xFE0F))
        return 0;
    if (in(c, 0x1100, 0x115F) || in(c, 0x2E80, 0x303E) || in(c, 0x3041, 0x33FF) || in(c, 0x3400, 0x4DBF) ||
        in(c, 0x4E00, 0x9FFF) || in(c, 0xA000, 0xA4CF) || in(c, 0xAC00, 0xD7A3) || in(c, 0xF900, 0xFAFF) ||
        in(c, 0xFE30, 0xFE4F) || in(c, 0xFF00, 0xFF60) || in(c, 0xFFE0, 0xFFE6) || in(c, 0x1F300, 0x1F64F) ||
        in(c, 0x1F900, 0x1F9FF) || in(c, 0x20000, 0x3FFFD))
        return 2;
    return 1;
}

// A cell for a tab-separated line: one line, no tabs.
std::string flat(std::string_view cell) {
    // Turns "one\n  two\tthree" into "one two three". Without this a line break in a cell would
    // start a false row, and a tab a false column, for whatever splits the output.
    std::string out;
    for (auto line : text::lines(cell)) {
        if (!out.empty()) out += ' ';
        out += text::trim(line);
    }
    std::replace(out.begin(), out.end(), '\t', ' ');
    return out;
}

}  // namespace

std::size_t display_width(std::string_view utf8) {
    const std::string valid = text::decode_lossy(utf8);
    std::size_t width = 0;
    for (std::size_t i = 0; i < valid.size();) width += code_point_width(next_code_point(valid, i));
    return width;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    const auto w = display_width(text);
    // The test guards the subtraction: both sides are unsigned, and text wider than `width` would
    // wrap to a huge count.
    if (w < width) out.append(width - w, ' ');
    return out;
}

Output Output::detect() {
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // NO_COLOR counts only when it is not empty. A missing TERM does not turn colours off; only
    // "dumb" does.
    const bool colour = !(no_colour && *no_colour) && !(term && std::strcmp(term, "dumb") == 0);
    return Output(isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1, colour);
}

std::string Output::paint(std::string_view text, Style style) const {
    return styled(text, style, colour_ && out_terminal_);
}

std::string Output::paint_err(std::string_view text, Style style) const {
    return styled(text, style, colour_ && err_terminal_);
}

// Written by length, since a string_view need not end in a null byte.
void Output::print(std::string_view text) const { std::fwrite(text.data(), 1, text.size(), stdout); }

void Output::line(std::string_view text) const {
    print(text);
    std::fputc('\n', stdout);
}

void Output::table(const Table& t) const {
    auto style_of = [&](std::size_t r, std::size_t c) { return t.cell_style ? t.cell_style(r, c) : Style::plain; };
    if (!out_terminal_) {
        for (const auto& row : t.rows) {
            std::string line;
            for (std::size_t c = 0; c < row.size(); ++c) line += (c ? "\t" : "") + flat(row[c]);
            this->line(line);
        }
        return;
    }
    // The headers set the number of columns, and `widths` has one entry for each. A table without
    // titles still needs one empty header per column; with all of them empty no header row is
    // printed.
    const std::size_t columns = t.headers.size();
    std::vector<std::size_t> widths(columns, 0);
    for (std::size_t c = 0; c < columns; ++c) widths[c] = display_width(t.headers[c]);
    for (const auto& row : t.rows)
        for (std::size_t c = 0; c < row.size() && c < columns; ++c)
            for (auto l : text::lines(row[c])) widths[c] = std::max(widths[c], display_width(l));
    // The last column is never padded: no trailing blanks.
    auto emit = [&](const std::vector<std::string>& cells, auto&& style) {
        std::string out;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const bool last = c + 1 == cells.size();
            // Padding goes inside the paint call, so the width is measured on the bare text.
            out += paint(last ? cells[c] : pad_right(cells[c], widths[c]), style(c));
            if (!last) out += "  ";
        }
        line(std::string(text::trim_end(out)));
    };
    bool any_header = std::any_of(t.headers.begin(), t.headers.end(), [](const auto& h) { return !h.empty(); });
    if (any_header) emit(t.headers, [](std::size_t) { return Style::bold; });
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const auto& row = t.rows[r];
        // Views into the rows of `t`, which outlive the loop. A row is as high as its tallest
        // cell: with cells of one and three lines it prints three, the short cell blank in the
        // last two.
        std::vector<std::vector<std::string_view>> cell_lines;
        std::size_t height = 1;
        for (const auto& cell : row) {
            cell_lines.push_back(text::lines(cell));
            height = std::max(height, cell_lines.back().size());
        }
        for (std::size_t l = 0; l < height; ++l) {
            std::vector<std::string> cells;
            for (const auto& lines : cell_lines) cells.emplace_back(l < lines.size() ? lines[l] : std::string_view{});
            emit(cells, [&](std::size_t c) { return style_of(r, c); });
        }
    }
}

void Output::error(std::string_view message) const {
    std::fputs(fmt::format("ravlin-manager: {}\n", paint_err(message, Style::bad)).c_str(), stderr);
}

void Output::hint(std::string_view text) const { std::fputs(fmt::format("{}\n", text).c_str(), stderr); }

void Output::progress(std::string_view doing, const std::function<void()>& work) const {
    // With stderr redirected there is no thread and nothing is drawn; `work` simply runs.
    if (!err_terminal_) return work();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread spinner([&] {
        static constexpr const char* frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(m);
        for (std::size_t i = 0; !done; ++i) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
            std::fputs(fmt::format("\r{} {} {}", paint_err(frames[i % 10], Style::bold), doing,
                                   paint_err(fmt::format("{} s", seconds), Style::dim))
                           .c_str(),
                       stderr);
            std::fflush(stderr);
            // Gives up the lock while it waits, so the caller can set `done`. The notification
            // ends the wait at once instead of after the rest of the 100 ms.
            cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
        }
        // Back to the line's start and erase it: the result takes its place.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    });
    work();
    {
        // `done` changes under the lock, so the change cannot fall between the spinner's test and
        // its sleep and be missed.
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    // Waits until the line is erased, so what the caller prints next does not mix with it. The
    // thread also uses this function's locals by reference and must end before they do.
    spinner.join();
}

}  // namespace ravlin::cli
