#pragma once

#include <cstdint>
#include <string>

#include "raster/png_image.h"

namespace tarnwick::testing {

// An RGBA PNG of width x height, every pixel of `color` (a colour value: red in the low byte)
// and opaque, written by the program's own encoder.
inline void write_png(const std::string& path, std::int32_t width, std::int32_t height,
                      ColorValue color = 0x0000FF) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* alpha = image.AlphaScanline(y);
        for (std::int32_t x = 0; x < width; ++x) {
            image.SetPixels(x, y, color);
            alpha[x] = 255;
        }
    }
    image.SaveToFile(path);
}

} // namespace tarnwick::testing
