/*
 * Probes two external programs, at paths fixed when the tests are built, and loads pictures
 * decoded outside the library. Each lookup runs its probe once, on first use, and keeps the path
 * or an empty string in a function-local static, so callers check for empty before building a
 * command.
 */
#include "tests/raster/source_test_util.h"

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace tarnwick::testing {

namespace {

// A CMake search that finds nothing leaves a value containing NOTFOUND, so that and an empty path
// are refused before a shell starts.
bool pillow_works(const std::string& python) {
    return !python.empty() && python.find("NOTFOUND") == std::string::npos &&
           run_command(quoted(python) + " -c 'import PIL.Image, PIL.ImageOps' >/dev/null 2>&1");
}

} // namespace

const std::string& pillow_python() {
    static const std::string python = [] {
        const std::string found = TARNWICK_PIL_PYTHON;
        return pillow_works(found) ? found : std::string();
    }();
    return python;
}

const std::string& rsvg_convert() {
    static const std::string program = [] {
        const std::string found = TARNWICK_RSVG_CONVERT;
        return !found.empty() && found.find("NOTFOUND") == std::string::npos &&
                       run_command(quoted(found) + " --version >/dev/null 2>&1")
                   ? found
                   : std::string();
    }();
    return program;
}

bool run_command(const std::string& command_line) {
    // A non-zero exit, a death by signal and a shell that cannot start all count as failure.
    return std::system(command_line.c_str()) == 0;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

Rgba read_rgba_dump(const std::string& path) {
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    Rgba rgba;
    // Too short for the header: the result stays 0 x 0 with no pixels.
    if (bytes.size() < 8) {
        return rgba;
    }
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
               std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
    };
    rgba.width = le32(0);
    rgba.height = le32(4);
    rgba.pixels.assign(bytes.begin() + 8, bytes.end());
    return rgba;
}

} // namespace tarnwick::testing
