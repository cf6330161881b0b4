#pragma once

// The resampler of the `smooth` mode (raster/resample_mode.h): area reduction and centred linear
// enlargement on premultiplied colour. Any PNG kind that loads, any size of 1 pixel or more.
//
// Sampling, per axis and separably, from a source of s pixels to n pixels:
// - n < s (reduction): output pixel i covers the source interval [i*s/n, (i+1)*s/n); each source
//   pixel counts with the length of its overlap with that interval (a box filter whose partial
//   pixels are weighted by coverage).
// - n >= s (enlargement and same size): output pixel i samples the source at the coordinate
//   (i + 0.5) * s / n - 0.5 (pixel centres at integer coordinates), clamped to [0, s - 1], and
//   blends the two source pixels around it linearly. The same size is the identity.
// The two axes weigh independently: a source pixel's weight is its column weight times its row
// weight.
//
// Colour is filtered premultiplied: every source pixel counts with its colour times its alpha,
// so a transparent pixel adds nothing to its neighbours' colour whatever colour it carries. The
// output alpha is the weighted mean of the alphas, and the output colour the filtered
// premultiplied colour divided by that alpha before it is rounded.
//
// Rounding: both values are rounded to the nearest integer once, at the end, a tie going up; a
// pixel whose alpha rounds to 0 gets colour 0, 0, 0. Nothing is rounded on the way: every weight
// above is a whole number over a fixed denominator (overlaps in units of 1/n, interpolation
// fractions in units of 1/(2n)), and the sums are kept as whole numbers, so the result is the
// exact value of the definition rounded once. That makes it the same on every processor, with or
// without vector instructions, in any row order and on any thread.
//
// Sources of colour type 2 (without a transparent colour) and 6 are read as they are; the other
// kinds (grey, grey and alpha, palette, a bit-transparent colour) are first turned into 8-bit
// RGBA as ToRgba() gives them, so 16-bit files count by their high bytes and tRNS by the alpha
// it gives. Gamma is not applied: the samples are filtered as the file stores them.

#include <cstdint>
#include <vector>

#include "raster/png_image.h"

namespace tarnwick {

class AreaResampler {
public:
    // The same bytes every way: Best uses the widest vector instructions the processor has (AVX2,
    // else SSSE3), Ssse3 at most SSSE3, Baseline plain loops only (kept selectable so that every
    // path stays tested).
    enum class Kernel { Best, Ssse3, Baseline };

    // Reads `source`, which must outlive the resampler and stay unchanged while it is used. A
    // size of 0 in either direction gives no rows; otherwise an empty source raises an error.
    AreaResampler(const TPngImage& source, std::int32_t new_width, std::int32_t new_height,
                  Kernel kernel = Kernel::Best);

    std::int32_t width() const { return new_width_; }
    std::int32_t height() const { return new_height_; }

    // Output row y: 3 colour bytes a pixel in the order of an RGB scan line (blue, green, red)
    // into `color` and 1 alpha byte a pixel into `alpha`. Rows are independent: any order, and
    // several threads at once.
    void row(std::int32_t y, std::uint8_t* color, std::uint8_t* alpha) const;

    // Which source pixels one output column (or row) reads and with what whole-number weights;
    // the weights of every output index add up to the axis's denominator.
    struct Axis {
        std::uint64_t denominator = 1;
        std::vector<std::uint32_t> first;  // output index -> its first entry in index/weight
        std::vector<std::uint32_t> index;  // source index of each entry
        std::vector<std::uint32_t> weight; // its weight
        // Entries of output i: first[i] to first[i + 1] - 1 (first has n + 1 elements).
    };
    static Axis MakeAxis(std::int32_t source_size, std::int32_t new_size);

private:
    template <typename Acc, bool kHasAlpha>
    void row_with(std::int32_t y, std::uint8_t* color, std::uint8_t* alpha) const;

    std::int32_t new_width_;
    std::int32_t new_height_;
    std::int32_t source_width_ = 0;
    // Rows of the source as read: 3 colour bytes a pixel (blue, green, red) and an alpha row, or
    // no alpha rows (every pixel opaque).
    std::vector<const std::uint8_t*> color_rows_;
    std::vector<const std::uint8_t*> alpha_rows_;
    TPngImage converted_; // the RGBA copy of a source of another kind
    Axis columns_;
    Axis rows_;
    Kernel vector_kernel_;   // the one this processor runs
    bool wide_sums_ = false; // the vertical sums need 64 bits
};

// The whole picture at new_width x new_height, as an 8-bit RGBA image (colour type 6).
TPngImage AreaResize(const TPngImage& source, std::int32_t new_width, std::int32_t new_height,
                     AreaResampler::Kernel kernel = AreaResampler::Kernel::Best);

} // namespace tarnwick
