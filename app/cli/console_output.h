#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarnwick::cli {

// How status text reaches standard error.
enum class StatusMode {
    Lines, // each status line as the window's status bar would show it, one a line
    Bar,   // one line redrawn in place: a progress bar with the latest status text
    Quiet, // nothing
};

// Standard error of the tool. Errors and messages always print; status text follows the mode.
class ConsoleOutput {
public:
    explicit ConsoleOutput(StatusMode mode, std::FILE* out = stderr);

    StatusMode mode() const { return mode_; }

    void status(const std::string& text);
    void progress(std::int32_t position, std::int32_t total);
    // Files a scan has found so far, for the progress line of a scan.
    void found(std::size_t count);

    // A job completed: the bar drawn full, and its line ended.
    void finish();
    // Ends a progress line so that what follows starts on a line of its own. `keep` leaves the
    // last state on screen; otherwise the line is wiped.
    void end_line(bool keep);
    // A line of its own, whatever the mode.
    void message(const std::string& text);

private:
    void draw();

    StatusMode mode_;
    std::FILE* out_;
    std::string label_;
    std::int32_t position_ = 0;
    std::int32_t total_ = -1; // no total yet: a scan
    std::size_t found_ = 0;
    bool done_ = false;
    bool line_open_ = false;
};

// The terminal's width in columns, 80 when it cannot be told.
int terminal_columns(int fd);

// `head` and then `tail` made safe for one terminal line of at most `columns` characters: the
// tail loses its beginning first ("..." stands for it), and no UTF-8 sequence is split.
std::string fit_line(const std::string& head, const std::string& tail, std::size_t columns);

} // namespace tarnwick::cli
