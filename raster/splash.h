#pragma once

// Splash screens: the logo at a fraction of the short side, centred on an opaque background.
//
// Geometry, for a splash of width x height and a logo scale s (0 < s <= 1):
//   - the logo box is a square of side round(s * min(width, height)) (halves up, at least 1),
//     centred with an odd margin's extra pixel on the right or at the bottom, as FitToTarget
//     centres;
//   - the logo is fitted into that box by the rule of every render (FitToTarget, or
//     FitSizeToTarget for a vector) and centred in it.
// Colour: every pixel is the background laid under the logo's straight alpha,
//   out = (logo * a + background * (255 - a) + 127) div 255 per channel,
// so a splash has no transparency at all. It is written as an RGB PNG (colour type 2): every
// reader sees an opaque picture, and the file is a quarter smaller than RGBA with alpha 255.

#include <cstdint>
#include <memory>

#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/resample_mode.h"
#include "raster/source.h"

namespace tarnwick {

struct SplashSpec {
    std::int32_t width = 0;
    std::int32_t height = 0;
    ColorValue background = 0xFFFFFF; // red in bits 0-7, as every ColorValue
    double logo_scale = 0.25;
};

// The logo's box in a splash of `spec`'s size; raises Error for a size below 1 or beyond the
// limits, or a logo scale outside (0, 1].
TargetFit SplashLogoBox(const SplashSpec& spec);

// The splash picture: colour type 2, bit depth 8, spec.width x spec.height. How the logo is
// made at its box's size follows the render modes:
//   Exact: the existing resampler (ComposeTarget); a vector logo is first drawn once at its
//          intrinsic size (DrawForExact with the box as the target), as in every exact render.
//   Smooth: a vector logo is drawn straight at its fitted size in the box; a bitmap logo goes
//          through ComposeTarget in the smooth mode.
std::unique_ptr<TPngImage> RenderSplash(const Source& logo, const SplashSpec& spec,
                                        ResampleMode mode);

} // namespace tarnwick
