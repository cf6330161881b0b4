/*
 * Draws synthetic pictures from gradients, shapes and seeded noise, and writes PNG files through
 * libpng's simplified API. The noise comes from fixed arithmetic on a start value, so the same
 * arguments give the same pixels in every run. The writers throw std::runtime_error with libpng's
 * message when a file can't be written.
 */
#include "bench/bench_pictures.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <png.h>

namespace tarnwick::bench {

TPngImage textured_source(std::int32_t side) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, side, side);
    std::uint32_t grain = 12345;
    const double centre = side / 2.0;
    for (std::int32_t y = 0; y < side; ++y) {
        std::uint8_t* color = image.Scanline(y);
        std::uint8_t* alpha = image.AlphaScanline(y);
        for (std::int32_t x = 0; x < side; ++x) {
            grain = grain * 1664525u + 1013904223u;
            // The top three bits give 0 to 7, so the noise runs from -4 to 3. The high bits are
            // taken because the low bits of such a generator repeat after a short cycle.
            const int noise = static_cast<int>(grain >> 29) - 4;
            const double dx = x - centre;
            const double dy = y - centre;
            // The distance is in half-sides: 0 at the centre, 1 at the middle of an edge and about
            // 1.41 in the corners.
            const double r = std::sqrt(dx * dx + dy * dy) / centre;
            const bool stripe = ((x / 64) + (y / 96)) % 7 == 0;
            const int ring = static_cast<int>(127.5 + 127.5 * std::sin(r * 40.0));
            const auto clamp = [](int v) {
                return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            color[x * 3] = clamp((stripe ? 30 : ring) + noise);
            color[x * 3 + 1] = clamp(x * 255 / side + noise);
            color[x * 3 + 2] = clamp(y * 255 / side + noise);
            // Alpha falls from 255 at r = 0.925 to 0 at r = 0.95, which leaves an opaque disc with
            // a narrow soft rim and clear corners. At r = 0.94 edge is 0.4, so alpha is about 102.
            const double edge = (0.95 - r) * 40.0;
            alpha[x] = clamp(static_cast<int>(255.0 * (edge < 0 ? 0 : edge > 1 ? 1 : edge)));
        }
    }
    return image;
}

void write_listed_png(const std::string& path, FileKind kind, std::int32_t width,
                      std::int32_t height, std::uint32_t seed) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    std::size_t channels = 1;
    switch (kind) {
    case FileKind::Rgb:
        image.format = PNG_FORMAT_RGB;
        channels = 3;
        break;
    case FileKind::Rgba:
        image.format = PNG_FORMAT_RGBA;
        channels = 4;
        break;
    case FileKind::Palette:
        image.format = PNG_FORMAT_RGB_COLORMAP;
        // A palette picture keeps one channel: each pixel byte is an index into the 256 colours
        // built below.
        image.colormap_entries = 256;
        break;
    case FileKind::Grey:
        image.format = PNG_FORMAT_GRAY;
        break;
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    std::vector<std::uint8_t> pixels(w * h * channels);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const auto grain = static_cast<int>(state >> 28);
            // The seed sets the size of the checks, 4 to 16 pixels wide and 3 to 9 high. Seed 20
            // gives 11 by 9.
            const bool check = ((x / (4 + seed % 13)) + (y / (3 + seed % 7))) % 2 == 0;
            for (std::size_t c = 0; c < channels; ++c) {
                const auto value = static_cast<int>((x * 255 / w) * (c + 1) / 2 + y * 255 / h) +
                                   (check ? 40 : 0) + grain;
                // The sum can pass 255 and wraps instead of being clamped, so the gradients have
                // sharp jumps: 300 is stored as 44.
                pixels[(y * w + x) * channels + c] = static_cast<std::uint8_t>(value % 256);
            }
            // Replaces the fourth channel's gradient with an ellipse fitted to the picture: opaque
            // up to about 0.417 of a side from the centre, clear from 0.5 on.
            if (kind == FileKind::Rgba) {
                const double dx = (static_cast<double>(x) + 0.5) / static_cast<double>(w) - 0.5;
                const double dy = (static_cast<double>(y) + 0.5) / static_cast<double>(h) - 0.5;
                const double edge = (0.5 - std::sqrt(dx * dx + dy * dy)) * 12.0;
                pixels[(y * w + x) * 4 + 3] =
                    static_cast<std::uint8_t>(255.0 * (edge < 0   ? 0
                                                       : edge > 1 ? 1
                                                                  : edge));
            }
        }
    }
    std::vector<std::uint8_t> colormap;
    if (kind == FileKind::Palette) {
        colormap.resize(256 * 3);
        for (std::size_t i = 0; i < 256; ++i) {
            colormap[i * 3] = static_cast<std::uint8_t>(i);
            // Green steps by 7 and wraps, shifted by the seed: with seed 3, entry 40 is (40, 27,
            // 215).
            colormap[i * 3 + 1] = static_cast<std::uint8_t>((i * 7 + seed) % 256);
            colormap[i * 3 + 2] = static_cast<std::uint8_t>(255 - i);
        }
    }
    // A row stride of 0 tells libpng that the rows are packed without padding, as the loop above
    // laid them out.
    if (png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0,
                                colormap.empty() ? nullptr : colormap.data()) == 0) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("cannot write " + path + ": " + message);
    }
}

// Writes the picture as 8-bit RGBA whatever its own colour type, since the pixels are taken
// through ToRgba; no colormap is needed.
void write_with_libpng(const std::string& path, const TPngImage& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.Width());
    image.height = static_cast<png_uint_32>(picture.Height());
    image.format = PNG_FORMAT_RGBA;
    const std::vector<std::uint8_t> pixels = picture.ToRgba();
    if (png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) == 0) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("cannot write " + path + ": " + message);
    }
}

} // namespace tarnwick::bench
