#include "raster/layer_stack.h"

#include <cmath>

#include "platform/error.h"
#include "raster/limits.h"
#include "raster/render.h"

namespace tarnwick {

namespace {

// `top` (RGBA, as ComposeTarget makes it) over the opaque `canvas` with its top-left pixel at
// (x, y) of the canvas; the parts of `top` outside the canvas are left out.
void lay_over(TPngImage& canvas, const TPngImage& top, std::int32_t x, std::int32_t y) {
    for (std::int32_t row = 0; row < top.Height(); ++row) {
        const std::int32_t cy = y + row;
        if (cy < 0 || cy >= canvas.Height()) {
            continue;
        }
        const std::uint8_t* colour = top.Scanline(row);
        const std::uint8_t* alpha = top.AlphaScanline(row);
        std::uint8_t* under = canvas.Scanline(cy);
        for (std::int32_t column = 0; column < top.Width(); ++column) {
            const std::int32_t cx = x + column;
            if (cx < 0 || cx >= canvas.Width()) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                under[3 * cx + c] =
                    OverOpaque(colour[3 * column + c], alpha[column], under[3 * cx + c]);
            }
        }
    }
}

// The layer's picture fitted and centred in a width x height canvas.
std::unique_ptr<TPngImage> fitted(const StackLayer& layer, std::int32_t width, std::int32_t height,
                                  ResampleMode mode) {
    if (layer.vector != nullptr) {
        return std::make_unique<TPngImage>(layer.vector->Draw(width, height));
    }
    return ComposeTarget(*layer.picture, width, height, mode);
}

} // namespace

std::unique_ptr<TPngImage> ComposeLayerStack(const StackLayer& foreground,
                                             const StackLayer& background, ColorValue colour,
                                             const LayerStack& stack, std::int32_t side,
                                             ResampleMode mode) {
    if (!foreground.given()) {
        throw Error("A layer stack needs a foreground");
    }
    if (!(stack.padding > 0.0 && stack.padding <= 1.0) ||
        !(stack.view > 0.0 && stack.view <= 1.0)) {
        throw Error("A layer stack's padding and view are shares above 0 and at most 1");
    }
    const double layer_side = std::round(side / stack.view);
    if (side < 1 || layer_side > kMaxImageSide) {
        throw Error("A layer stack of " + std::to_string(side) + " px cannot be made");
    }
    const auto layer = static_cast<std::int32_t>(layer_side);
    auto canvas = NewRgbaImage(side, side);
    // The colour value holds red in its low byte; a scan line is blue, green, red.
    const std::uint8_t fill[3] = {static_cast<std::uint8_t>(colour >> 16),
                                  static_cast<std::uint8_t>(colour >> 8),
                                  static_cast<std::uint8_t>(colour)};
    for (std::int32_t y = 0; y < side; ++y) {
        std::uint8_t* row = canvas->Scanline(y);
        for (std::int32_t x = 0; x < side; ++x) {
            row[3 * x] = fill[0];
            row[3 * x + 1] = fill[1];
            row[3 * x + 2] = fill[2];
            canvas->AlphaScanline(y)[x] = 255;
        }
    }
    // The layer's pixel (side - layer) / 2 is the view's first; an odd difference gives the extra
    // pixel to the right and the bottom, as every fit here centres.
    const std::int32_t origin = (side - layer) / 2;
    if (background.given()) {
        lay_over(*canvas, *fitted(background, layer, layer, mode), origin, origin);
    }
    const PaddedBox box = PaddedBoxOf(layer, layer, stack.padding);
    lay_over(*canvas, *fitted(foreground, box.width, box.height, mode), origin + box.x,
             origin + box.y);
    return canvas;
}

} // namespace tarnwick
