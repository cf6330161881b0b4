// Compiled with -ffp-contract=off: a fused multiply-add would skip the rounding of a product
// that the sums below depend on.

#include "raster/smooth_resize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

static_assert(std::numeric_limits<long double>::digits == 64,
              "SmoothResize needs 80-bit extended precision long double (x87)");

namespace {

using Extended = long double;

// Every quantity the algorithm keeps is a float: the extended result of each step is rounded
// to float as it is stored.
float stored(Extended value) {
    return static_cast<float>(value);
}

float scale_factor(std::int32_t new_size, std::int32_t old_size) {
    const std::int32_t divisor = old_size - 1;
    if (divisor == 0) {
        // Raised by us, not by a hardware trap, with the messages of the x87 faults: 0 / 0 is
        // the invalid operation, anything else over 0 the division by zero.
        throw Error(new_size == 0 ? "Invalid floating point operation"
                                  : "Floating point division by zero");
    }
    return stored(static_cast<Extended>(new_size) / static_cast<Extended>(divisor));
}

// Where one destination column (or row) samples the source.
struct Tap {
    std::size_t near_index; // ix
    std::size_t far_index;  // ix + 1
    float near_weight;      // 1 - fx
    float far_weight;       // fx
};

std::vector<Tap> taps(std::int32_t new_size, float scale, std::int32_t old_size) {
    std::vector<Tap> result(static_cast<std::size_t>(new_size));
    const std::int32_t last = old_size - 1;
    for (std::int32_t i = 0; i < new_size; ++i) {
        const float s = stored(static_cast<Extended>(i) / static_cast<Extended>(scale));
        const auto whole = static_cast<std::int32_t>(s); // truncation; s is never negative
        const float fraction = stored(static_cast<Extended>(s) - static_cast<Extended>(whole));
        // In exact arithmetic s stays below old_size - 1, but the float rounding of the scale
        // and of s can put it on the last index (with a far weight of 0) or, for very large
        // targets, a hair beyond. The neighbours are clamped to the last index: the output is
        // unchanged wherever the far weight is 0, and nothing outside the source is read.
        Tap& tap = result[static_cast<std::size_t>(i)];
        tap.near_index = static_cast<std::size_t>(std::clamp(whole, 0, last));
        tap.far_index = static_cast<std::size_t>(std::clamp(whole + 1, 0, last));
        tap.near_weight = stored(1.0L - static_cast<Extended>(fraction));
        tap.far_weight = fraction;
    }
    return result;
}

// sum + sample * weight: the product is not rounded on its own, only the stored sum.
float accumulate(float sum, std::uint8_t sample, float weight) {
    return stored(static_cast<Extended>(sum) +
                  static_cast<Extended>(sample) * static_cast<Extended>(weight));
}

std::uint8_t to_byte(float sum) {
    // nearbyint rounds ties to even under the default rounding mode.
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(sum), 0.0f, 255.0f));
}

} // namespace

void SmoothResize(TPngImage& image, std::int32_t new_width, std::int32_t new_height) {
    const std::uint8_t color_type = image.Header().color_type;
    if (color_type != COLOR_RGB && color_type != COLOR_RGBALPHA) {
        throw Error("Only COLOR_RGBALPHA and COLOR_RGB formats are supported");
    }
    const bool has_alpha = color_type == COLOR_RGBALPHA;
    const std::int32_t old_width = image.Width();
    const std::int32_t old_height = image.Height();

    const float scale_x = scale_factor(new_width, old_width);
    const float scale_y = scale_factor(new_height, old_height);
    TPngImage result;
    result.CreateBlank(color_type, 8, new_width, new_height);
    if (result.Empty()) {
        image = std::move(result);
        return;
    }
    if (image.Empty()) {
        throw Error("An image without pixels cannot be resized");
    }

    const std::vector<Tap> columns = taps(new_width, scale_x, old_width);
    const std::vector<Tap> rows = taps(new_height, scale_y, old_height);

    for (std::int32_t y = 0; y < new_height; ++y) {
        const Tap& row = rows[static_cast<std::size_t>(y)];
        const std::uint8_t* near_row = image.Scanline(static_cast<std::int32_t>(row.near_index));
        const std::uint8_t* far_row = image.Scanline(static_cast<std::int32_t>(row.far_index));
        const std::uint8_t* near_alpha =
            has_alpha ? image.AlphaScanline(static_cast<std::int32_t>(row.near_index)) : nullptr;
        const std::uint8_t* far_alpha =
            has_alpha ? image.AlphaScanline(static_cast<std::int32_t>(row.far_index)) : nullptr;
        std::uint8_t* out = result.Scanline(y);
        std::uint8_t* out_alpha = has_alpha ? result.AlphaScanline(y) : nullptr;

        for (std::int32_t x = 0; x < new_width; ++x) {
            const Tap& column = columns[static_cast<std::size_t>(x)];
            // The four source pixels in visiting order: (ix, iy), (ix, iy + 1), (ix + 1, iy),
            // (ix + 1, iy + 1). The order matters, since each sum is rounded at every step.
            const float weights[4] = {
                stored(static_cast<Extended>(column.near_weight) * row.near_weight),
                stored(static_cast<Extended>(column.near_weight) * row.far_weight),
                stored(static_cast<Extended>(column.far_weight) * row.near_weight),
                stored(static_cast<Extended>(column.far_weight) * row.far_weight),
            };
            const std::size_t near_x = column.near_index;
            const std::size_t far_x = column.far_index;
            const std::uint8_t* colors[4] = {near_row + near_x * 3, far_row + near_x * 3,
                                             near_row + far_x * 3, far_row + far_x * 3};
            for (int c = 0; c < 3; ++c) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    sum = accumulate(sum, colors[k][c], weights[k]);
                }
                out[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = to_byte(sum);
            }
            if (has_alpha) {
                const std::uint8_t alphas[4] = {near_alpha[near_x], far_alpha[near_x],
                                                near_alpha[far_x], far_alpha[far_x]};
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    sum = accumulate(sum, alphas[k], weights[k]);
                }
                out_alpha[x] = to_byte(sum);
            }
        }
    }
    image = std::move(result);
}

} // namespace tarnwick
