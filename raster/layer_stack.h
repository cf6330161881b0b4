#pragma once

// An adaptive icon's layers stacked into the one picture a launcher shows of them, for the icons
// that a platform still wants as a single picture (Android's legacy and round icons, the web's
// maskable icon) when the layers have pictures of their own.

#include <cstdint>
#include <memory>

#include "raster/icon_shape.h"
#include "raster/png_image.h"
#include "raster/resample_mode.h"
#include "raster/svg_source.h"

namespace tarnwick {

struct LayerStack {
    // The share of the layer's side that the foreground picture is fitted into, centred (as the
    // foreground layer's own file places it), above 0 and at most 1.
    double padding = 1.0;
    // The share of the layer's side that is shown, centred: Android's launchers show the inner
    // 72 dp of the 108 dp layers; a maskable web icon is shown whole. Above 0 and at most 1.
    double view = 1.0;
};

// A layer's picture: a bitmap, or a vector, which is drawn at each size it is laid at (its
// bitmap then unread), so that an SVG's stacked icons are as sharp as its other pictures.
struct StackLayer {
    const TPngImage* picture = nullptr;
    const VectorSource* vector = nullptr;

    bool given() const { return picture != nullptr || vector != nullptr; }
};

// The side x side picture of the centre `view` of a square layer of side / view pixels (rounded to
// the nearest pixel) filled with the opaque `colour`, then `background` (when given) fitted to the
// whole layer, then `foreground` fitted into its `padding`, each laid over what is below by its
// alpha. Opaque RGBA. A bitmap is fitted by the resampler of `mode`. Raises an Error for a side
// below 1, a stack outside its ranges or no foreground, and what the fit raises for a picture it
// cannot resample.
std::unique_ptr<TPngImage> ComposeLayerStack(const StackLayer& foreground,
                                             const StackLayer& background, ColorValue colour,
                                             const LayerStack& stack, std::int32_t side,
                                             ResampleMode mode);

} // namespace tarnwick
