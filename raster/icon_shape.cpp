#include "raster/icon_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/error.h"

namespace tarnwick {

namespace {

constexpr std::int64_t kSamples = std::int64_t{kMaskGrid} * kMaskGrid;

// The mask in whole numbers: coordinates are in units of half a grid step, so the canvas centre,
// the grid points (at the middle of each grid cell) and the pixel corners all fall on integers
// and the test of a point is exact. A point is inside when its distance beyond the inner
// rectangle (0 along an axis where it lies within it) is at most the radius; a circle is the
// inner rectangle of one point.
struct MaskGeometry {
    std::int64_t centre_x = 0, centre_y = 0;
    std::int64_t inner_x = 0, inner_y = 0; // half extents of the inner rectangle
    std::int64_t radius = 0;

    bool inside(std::int64_t offset_x, std::int64_t offset_y) const {
        const std::int64_t dx = std::max<std::int64_t>(0, offset_x - inner_x);
        const std::int64_t dy = std::max<std::int64_t>(0, offset_y - inner_y);
        return dx * dx + dy * dy <= radius * radius;
    }
};

constexpr std::int64_t kUnit = 2 * kMaskGrid; // half grid steps in a pixel

MaskGeometry geometry_of(IconMask mask, double corner_radius, std::int32_t width,
                         std::int32_t height) {
    MaskGeometry g;
    g.centre_x = kUnit * width / 2;
    g.centre_y = kUnit * height / 2;
    const std::int64_t shorter = kUnit * std::min(width, height);
    if (mask == IconMask::Circle) {
        g.radius = shorter / 2;
    } else {
        g.radius = std::llround(std::clamp(corner_radius, 0.0, 0.5) * static_cast<double>(shorter));
        g.inner_x = g.centre_x - g.radius;
        g.inner_y = g.centre_y - g.radius;
    }
    return g;
}

// The distances from the centre along one axis that the pixel spans, nearest and farthest.
std::pair<std::int64_t, std::int64_t> span_of(std::int64_t first, std::int64_t centre) {
    const std::int64_t a = std::llabs(first - centre);
    const std::int64_t b = std::llabs(first + kUnit - centre);
    const bool straddles = first < centre && first + kUnit > centre;
    return {straddles ? 0 : std::min(a, b), std::max(a, b)};
}

std::int64_t coverage(const MaskGeometry& g, std::int32_t x, std::int32_t y) {
    const std::int64_t left = kUnit * x, top = kUnit * y;
    const auto [near_x, far_x] = span_of(left, g.centre_x);
    const auto [near_y, far_y] = span_of(top, g.centre_y);
    // Most pixels lie wholly inside or outside; only those on the edge are counted point by point.
    if (g.inside(far_x, far_y)) {
        return kSamples;
    }
    if (!g.inside(near_x, near_y)) {
        return 0;
    }
    std::int64_t count = 0;
    for (std::int64_t j = 0; j < kMaskGrid; ++j) {
        const std::int64_t dy = std::llabs(top + 2 * j + 1 - g.centre_y);
        for (std::int64_t i = 0; i < kMaskGrid; ++i) {
            count += g.inside(std::llabs(left + 2 * i + 1 - g.centre_x), dy) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

PaddedBox PaddedBoxOf(std::int32_t width, std::int32_t height, double padding) {
    const double fraction = std::clamp(padding, 0.0, 1.0);
    PaddedBox box;
    box.width = std::clamp<std::int32_t>(static_cast<std::int32_t>(std::lround(width * fraction)),
                                         1, std::max(width, 1));
    box.height = std::clamp<std::int32_t>(static_cast<std::int32_t>(std::lround(height * fraction)),
                                          1, std::max(height, 1));
    box.x = (width - box.width) / 2;
    box.y = (height - box.height) / 2;
    return box;
}

std::int32_t MaskCoverage(IconMask mask, double corner_radius, std::int32_t width,
                          std::int32_t height, std::int32_t x, std::int32_t y) {
    if (mask == IconMask::None) {
        return static_cast<std::int32_t>(kSamples);
    }
    return static_cast<std::int32_t>(
        coverage(geometry_of(mask, corner_radius, width, height), x, y));
}

std::unique_ptr<TPngImage> ApplyIconShape(const TPngImage& fitted, std::int32_t width,
                                          std::int32_t height, const IconShape& shape) {
    const PaddedBox box = PaddedBoxOf(width, height, shape.padding);
    if (fitted.Width() != box.width || fitted.Height() != box.height ||
        fitted.Header().color_type != COLOR_RGBALPHA || fitted.Header().bit_depth != 8) {
        throw Error("The picture to shape must be an 8-bit RGBA picture of " +
                    std::to_string(box.width) + " x " + std::to_string(box.height) + " pixels");
    }
    auto canvas = std::make_unique<TPngImage>();
    canvas->CreateBlank(COLOR_RGBALPHA, 8, width, height);
    for (std::int32_t y = 0; y < box.height; ++y) {
        const std::uint8_t* colour = fitted.Scanline(y);
        const std::uint8_t* alpha = fitted.AlphaScanline(y);
        std::copy(colour, colour + 3 * static_cast<std::size_t>(box.width),
                  canvas->Scanline(box.y + y) + 3 * static_cast<std::size_t>(box.x));
        std::copy(alpha, alpha + box.width, canvas->AlphaScanline(box.y + y) + box.x);
    }

    if (shape.mask != IconMask::None) {
        const MaskGeometry g = geometry_of(shape.mask, shape.corner_radius, width, height);
        for (std::int32_t y = 0; y < height; ++y) {
            std::uint8_t* alpha = canvas->AlphaScanline(y);
            for (std::int32_t x = 0; x < width; ++x) {
                const std::int64_t covered = coverage(g, x, y);
                if (covered < kSamples) {
                    // Rounded to nearest; full coverage keeps the alpha, none clears it.
                    alpha[x] =
                        static_cast<std::uint8_t>((alpha[x] * covered + kSamples / 2) / kSamples);
                }
            }
        }
    }

    if (shape.tone != IconTone::Colour) {
        for (std::int32_t y = 0; y < height; ++y) {
            std::uint8_t* row = canvas->Scanline(y);
            for (std::int32_t x = 0; x < width; ++x) {
                std::uint8_t* pixel = row + 3 * static_cast<std::size_t>(x); // B, G, R
                std::uint8_t grey = 255;
                if (shape.tone == IconTone::Greyscale) {
                    // Rounded to nearest in whole numbers: 2126 + 7152 + 722 = 10000.
                    grey = static_cast<std::uint8_t>(
                        (2126u * pixel[2] + 7152u * pixel[1] + 722u * pixel[0] + 5000u) / 10000u);
                }
                pixel[0] = pixel[1] = pixel[2] = grey;
            }
        }
    }
    if (!shape.flatten) {
        return canvas;
    }
    // Straight alpha over an opaque background, each channel rounded to nearest:
    // (top * a + back * (255 - a) + 127) div 255.
    auto flat = std::make_unique<TPngImage>();
    flat->CreateBlank(COLOR_RGB, 8, width, height);
    const std::uint8_t back[3] = {static_cast<std::uint8_t>(shape.background >> 16),
                                  static_cast<std::uint8_t>(shape.background >> 8),
                                  static_cast<std::uint8_t>(shape.background)}; // B, G, R
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* colour = canvas->Scanline(y);
        const std::uint8_t* alpha = canvas->AlphaScanline(y);
        std::uint8_t* out = flat->Scanline(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t a = alpha[x];
            for (int c = 0; c < 3; ++c) {
                out[3 * x + c] = OverOpaque(colour[3 * x + c], a, back[c]);
            }
        }
    }
    return flat;
}

} // namespace tarnwick
