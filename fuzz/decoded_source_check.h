#pragma once

// What the bitmap source harnesses (JPEG, WebP) ask of every picture a decoder returned: RGBA of
// an allowed size, and, when small enough to stay fast, that it renders.

#include <cstdint>

#include "raster/limits.h"
#include "raster/png_image.h"
#include "raster/render.h"

namespace tarnwick::fuzz {

inline constexpr std::int64_t kMaxRenderedPixels = std::int64_t{1} << 20;

inline void check_decoded_source(const TPngImage& image) {
    if (image.Header().color_type != COLOR_RGBALPHA ||
        !image_size_allowed(image.Width(), image.Height())) {
        __builtin_trap();
    }
    if (image.Width() > 1 && image.Height() > 1 &&
        std::int64_t{image.Width()} * image.Height() <= kMaxRenderedPixels) {
        (void)RenderToBytes(image, 7, 5);
    }
}

} // namespace tarnwick::fuzz
