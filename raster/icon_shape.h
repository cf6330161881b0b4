#pragma once

// The shapes a platform asks of an icon beyond the plain fit: a margin around the picture, a
// circular or rounded-square mask, an opaque background. Applied to a picture already rendered
// (fitted and centred) at the padded size, so every resampling mode shares them.

#include <cstdint>
#include <memory>

#include "raster/png_image.h"

namespace tarnwick {

enum class IconMask {
    None,
    Circle,  // the circle inscribed in the canvas (its diameter the shorter side)
    Rounded, // the canvas with its corners rounded by `corner_radius` x the shorter side
};

// The colours a platform's themed or tinted icon takes, the picture's alpha kept.
enum class IconTone {
    Colour,     // as drawn
    Monochrome, // white throughout: only the alpha, the logo's coverage, is the picture
    Greyscale,  // each pixel its luma (BT.709 weights on the stored values), which the system tints
};

struct IconShape {
    // The fraction of the canvas's width and height that the fitted picture may use, above 0 and
    // at most 1; the rest is a transparent margin around it.
    double padding = 1.0;
    IconMask mask = IconMask::None;
    // Rounded only: from above 0 to 0.5 (0.5 on a square canvas gives the circle).
    double corner_radius = 0.0;
    // Composite onto `background` and keep no alpha channel: an RGB picture (PNG colour type 2).
    bool flatten = false;
    ColorValue background = 0xFFFFFF;
    // Applied after the mask and before flattening.
    IconTone tone = IconTone::Colour;

    bool plain() const {
        return padding >= 1.0 && mask == IconMask::None && !flatten && tone == IconTone::Colour;
    }
};

// A colour sample of alpha `alpha` laid over an opaque background sample, rounded to nearest:
// what a flattened icon and a splash screen hold where their picture is partly transparent.
constexpr std::uint8_t OverOpaque(std::uint32_t colour, std::uint32_t alpha,
                                  std::uint32_t background) {
    return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

// Each pixel's coverage by a mask is counted on a fixed grid of kMaskGrid x kMaskGrid points, so
// edges come out anti-aliased and identical on every machine.
inline constexpr std::int32_t kMaskGrid = 16;

struct PaddedBox {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Where the picture goes in a width x height canvas: each side the canvas's times `padding`,
// rounded to the nearest pixel and at least 1, centred with an odd margin's extra pixel on the
// right or at the bottom (as the fit of every render places its picture).
PaddedBox PaddedBoxOf(std::int32_t width, std::int32_t height, double padding);

// The canvas of width x height made of `fitted` (8-bit RGBA, the size PaddedBoxOf gives) placed
// in its box, then masked, then toned, then flattened, as `shape` asks. Raises an Error for a
// picture of another size or kind.
std::unique_ptr<TPngImage> ApplyIconShape(const TPngImage& fitted, std::int32_t width,
                                          std::int32_t height, const IconShape& shape);

// How many of the kMaskGrid x kMaskGrid points of pixel (x, y) of a width x height canvas lie
// inside the mask: from 0 to kMaskGrid * kMaskGrid.
std::int32_t MaskCoverage(IconMask mask, double corner_radius, std::int32_t width,
                          std::int32_t height, std::int32_t x, std::int32_t y);

} // namespace tarnwick
