#pragma once

// Test-only helpers of the source tests: the third-party programs they check against, which run
// when installed and make a test skip when not.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Debian's Python with Pillow (not whatever python3 comes first on PATH), or empty.
const std::string& pillow_python();
// librsvg's own command-line drawer, or empty.
const std::string& rsvg_convert();

// Runs a shell command line; true when it exits with 0.
bool run_command(const std::string& command_line);
std::string quoted(const std::string& text);

// A picture as 8-bit R, G, B, A rows, as a third party decoded it.
struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Files written by tests/raster/pillow_decode.py: width and height as 32-bit little-endian, then
// the RGBA bytes.
Rgba read_rgba_dump(const std::string& path);

} // namespace tarnwick::testing
