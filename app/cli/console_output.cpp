#include "app/cli/console_output.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "platform/status_line.h"
#include "platform/text.h"

namespace tarnwick::cli {

namespace {

constexpr int kBarCells = 24;

} // namespace

// Asked again at every draw, so a resized window is followed. A reported width of 0 counts as
// unknown.
int terminal_columns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

namespace {

// `text` as terminal characters: one UTF-8 sequence each, control bytes made visible as '?'
// (a file name may hold a line break or an escape).
std::vector<std::string> characters_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        // The lead byte alone gives the length; a stray continuation byte (0x80 to 0xBF) falls
        // through and counts as one character.
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        // A sequence cut off at the end of the text must not reach past it.
        length = std::min(length, text.size() - i);
        out.push_back(lead < 0x20 || lead == 0x7F ? std::string("?") : text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace

std::string fit_line(const std::string& head, const std::string& tail, std::size_t columns) {
    const std::vector<std::string> h = characters_of(head);
    const std::vector<std::string> t = characters_of(tail);
    std::string line;
    const std::size_t head_count = std::min(h.size(), columns);
    for (std::size_t i = 0; i < head_count; ++i) {
        line += h[i];
    }
    // Cannot wrap below zero, as head_count is at most columns. With room for 3 or fewer, a tail
    // that does not fit is dropped whole.
    const std::size_t room = columns - head_count;
    if (t.size() <= room) {
        for (const std::string& c : t) {
            line += c;
        }
    } else if (room > 3) {
        // The end of a path names the file, so that is the part kept.
        line += "...";
        // With room 10 and a tail of 30 characters, the dots take 3 and the copy starts at 23,
        // giving the last 7.
        for (std::size_t i = t.size() - (room - 3); i < t.size(); ++i) {
            line += t[i];
        }
    }
    return line;
}

ConsoleOutput::ConsoleOutput(StatusMode mode, std::FILE* out) : mode_(mode), out_(out) {}

void ConsoleOutput::status(const std::string& text) {
    switch (mode_) {
    case StatusMode::Lines:
        // A status line names a file: one line, whatever the name holds.
        std::fprintf(out_, "%s\n", status_line(escape_controls(text)).c_str());
        std::fflush(out_);
        break;
    case StatusMode::Bar:
        label_ = text;
        draw();
        break;
    case StatusMode::Quiet:
        break;
    }
}

void ConsoleOutput::progress(std::int32_t position, std::int32_t total) {
    position_ = position;
    total_ = total;
    if (mode_ == StatusMode::Bar) {
        draw();
    }
}

// Only stores the count; it shows at the next draw.
void ConsoleOutput::found(std::size_t count) {
    found_ = count;
}

void ConsoleOutput::draw() {
    std::string head;
    if (total_ >= 0) {
        // The file being worked on is not done yet; finish() fills the bar.
        const std::int32_t shown =
            done_ ? total_ : std::clamp(position_ - 1, 0, std::max(total_, 0));
        // File 3 of 8 has 2 done: 2 * 24 / 8 fills 6 cells. The product is taken in 64 bits so a
        // large count cannot overflow, and a total of 0 leaves the bar empty.
        const int filled =
            total_ > 0 ? static_cast<int>(static_cast<std::int64_t>(shown) * kBarCells / total_)
                       : 0;
        head += '[';
        head.append(static_cast<std::size_t>(filled), '#');
        head.append(static_cast<std::size_t>(kBarCells - filled), '.');
        head += "] file ";
        head += std::to_string(position_);
        head += " of ";
        head += std::to_string(total_);
    } else {
        head += "Scanning, ";
        head += std::to_string(found_);
        head += found_ == 1 ? " file found" : " files found";
    }
    head += "  ";
    // One column short of the width, so the cursor never wraps onto a new line.
    const auto columns =
        static_cast<std::size_t>(std::max(terminal_columns(::fileno(out_)) - 1, 1));
    // The return goes back to column one, and the escape wipes what a longer earlier line left
    // behind.
    std::fprintf(out_, "\r%s\x1b[K", fit_line(head, label_, columns).c_str());
    std::fflush(out_);
    line_open_ = true;
}

void ConsoleOutput::finish() {
    // A scan has no total to fill, so its last line is just ended as it stands.
    if (mode_ == StatusMode::Bar && total_ >= 0) {
        done_ = true;
        position_ = total_;
        label_ = "done";
        draw();
    }
    end_line(true);
}

void ConsoleOutput::end_line(bool keep) {
    if (!line_open_) {
        return;
    }
    std::fputs(keep ? "\n" : "\r\x1b[K", out_);
    std::fflush(out_);
    line_open_ = false;
}

void ConsoleOutput::message(const std::string& text) {
    end_line(true);
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

} // namespace tarnwick::cli
