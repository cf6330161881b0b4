#pragma once

// The small pictures the command-line tests put into the trees they run the tool over.

#include <array>
#include <cstdint>
#include <string>

#include "raster/png_image.h"

namespace tarnwick::testing {

// Saves a w x h 8-bit RGBA PNG whose pixel (x, y) is `pixel(x, y)` as red, green, blue and alpha,
// each taken modulo 256. Each test keeps its own pattern: what a refresh or a backup is seen to
// change depends on which of its pictures differ.
template <class Pixel> void save_rgba_picture(const std::string& path, int w, int h, Pixel pixel) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::array<int, 4> rgba = pixel(x, y);
            image.Scanline(y)[3 * x] = static_cast<std::uint8_t>(rgba[0]);
            image.Scanline(y)[3 * x + 1] = static_cast<std::uint8_t>(rgba[1]);
            image.Scanline(y)[3 * x + 2] = static_cast<std::uint8_t>(rgba[2]);
            image.AlphaScanline(y)[x] = static_cast<std::uint8_t>(rgba[3]);
        }
    }
    image.SaveToFile(path);
}

} // namespace tarnwick::testing
