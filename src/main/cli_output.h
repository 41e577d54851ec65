#pragma once
// What the command line prints, shaped for where it goes: aligned tables and
// colours on a terminal; tab-separated lines without colour through a pipe
// or a file; no colour either with NO_COLOR set or TERM=dumb.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::cli {

enum class Style { plain, bold, dim, good, warn, bad };

// Columns a terminal gives the text (CJK and emoji take two, combining marks none).
std::size_t display_width(std::string_view utf8);
// `text` followed by blanks up to `width` display columns.
std::string pad_right(std::string_view text, std::size_t width);

class Output {
public:
    // From the real descriptors and the environment.
    static Output detect();
    Output(bool out_terminal, bool err_terminal, bool colour)
        : out_terminal_(out_terminal), err_terminal_(err_terminal), colour_(colour) {}

    bool terminal() const { return out_terminal_; }
    bool coloured() const { return colour_ && out_terminal_; }

    // `text` in the style on stdout when colours are on; else as it is.
    std::string paint(std::string_view text, Style style) const;
    void print(std::string_view text) const;  // stdout, as given
    void line(std::string_view text) const;   // stdout, with a line break

    // On a terminal: a bold header row and aligned columns; a cell may hold
    // several lines. Otherwise one tab-separated line per row, no header,
    // tabs and line breaks in cells as spaces. `styles` colour whole columns
    // on a terminal (missing ones plain); `cell_style` picks one per cell.
    struct Table {
        std::vector<std::string> headers = {};
        std::vector<std::vector<std::string>> rows = {};
        std::function<Style(std::size_t row, std::size_t column)> cell_style = {};
    };
    void table(const Table& t) const;

    // Errors and hints on stderr, "ravlin-manager: " first; red on a terminal.
    void error(std::string_view message) const;
    void hint(std::string_view text) const;

    // Runs `work`; on a terminal stderr shows a spinner with `doing` and the
    // seconds passed until it returns, then clears the line.
    void progress(std::string_view doing, const std::function<void()>& work) const;

private:
    std::string paint_err(std::string_view text, Style style) const;

    bool out_terminal_;
    bool err_terminal_;
    bool colour_;
};

}  // namespace ravlin::cli
