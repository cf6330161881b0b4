#pragma once

#include <cstdint>

#include "raster/png_image.h"

namespace tarnwick {

// Bilinear resize of an RGB (type 2) or RGBA (type 6) image, in place. The result is
// new_width x new_height, bit depth 8, the same colour type; everything else the image carried
// (a transparent colour, the file's bit depth) is gone.
//
// Sampling: destination column x reads the source at x / (new_width / (old_width - 1)), so
// column 0 sits on source column 0 and the last column stops short of the last source column;
// rows likewise. Each destination pixel blends exactly the 2 x 2 source pixels around that
// point, colour and alpha separately (colour is not weighted by alpha).
//
// Rounding: the output must match other implementations of this rule byte for byte, so every
// arithmetic step runs in 80-bit extended precision and each stored quantity (scale factors,
// source coordinates, fractions, weights, running sums) is rounded to a 32-bit float; the
// final sums are rounded to the nearest integer, ties to even.
//
// Errors: a colour type other than 2 and 6 raises "Only COLOR_RGBALPHA and COLOR_RGB formats
// are supported"; a source width or height of 1 makes the scale factor's divisor 0 and raises
// "Floating point division by zero", or "Invalid floating point operation" when the new size
// in that direction is 0 as well (width before height). The image is unchanged on any error.
void SmoothResize(TPngImage& image, std::int32_t new_width, std::int32_t new_height);

} // namespace tarnwick
