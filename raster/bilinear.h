#pragma once

// The inside of SmoothResize (raster/smooth_resize.h), for the renderer that writes the resampled
// rows straight into its canvas instead of into an image of their own.

#include <cstdint>
#include <vector>

#include "raster/png_image.h"

namespace tarnwick {

// One resize of one source to one size, worked out once: the scale factors, and where every
// destination column and row samples the source. Reads the source; never changes it. The source
// must outlive the resampler and stay unchanged while it is used.
class Resampler {
public:
    // The same bytes either way: Best uses fused multiply-adds where the processor has them,
    // Baseline only what every x86-64 processor has (kept selectable so that it stays tested).
    enum class Kernel { Best, Baseline };

    // SmoothResize's checks up to the point where it creates its result, in its order: the
    // colour type, then the width's scale factor, then the height's.
    Resampler(const TPngImage& source, std::int32_t new_width, std::int32_t new_height,
              Kernel kernel = Kernel::Best);

    std::int32_t width() const { return new_width_; }
    std::int32_t height() const { return new_height_; }
    bool has_alpha() const { return has_alpha_; }

    // SmoothResize's last check, made once the result exists: a result with pixels needs a source
    // with pixels. Then the column and row tables are made. Needed before row().
    void prepare();

    // Destination row y: 3 colour bytes a pixel (in the source's byte order) into `color` and, for
    // RGBA, 1 byte a pixel into `alpha`.
    void row(std::int32_t y, std::uint8_t* color, std::uint8_t* alpha) const;

    // Where one destination column (or row) samples the source.
    struct Tap {
        std::uint32_t near_index; // ix
        std::uint32_t far_index;  // ix + 1
        float near_weight;        // 1 - fx
        float far_weight;         // fx
    };

private:
    const TPngImage& source_;
    std::int32_t new_width_;
    std::int32_t new_height_;
    Kernel kernel_;
    bool has_alpha_;
    float scale_x_;
    float scale_y_;
    std::vector<Tap> columns_;
    std::vector<Tap> rows_;
};

} // namespace tarnwick
