// Compiled with -ffp-contract=off: a fused multiply-add would skip the rounding of a product
// that the sums below depend on.

#include "raster/smooth_resize.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <limits>
#include <vector>

#include "platform/error.h"
#include "raster/bilinear.h"

namespace tarnwick {

static_assert(std::numeric_limits<long double>::digits == 64,
              "SmoothResize needs 80-bit extended precision long double (x87)");

namespace {

using Extended = long double;
using Tap = Resampler::Tap;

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

std::vector<Tap> taps(std::int32_t new_size, float scale, std::int32_t old_size) {
    std::vector<Tap> result(static_cast<std::size_t>(new_size));
    const std::int32_t last = old_size - 1;
    for (std::int32_t i = 0; i < new_size; ++i) {
        // A quotient is rounded twice (to 64 bits, then to float), which a double division
        // would not reproduce; these are made once per column and row, so they stay extended.
        const float s = stored(static_cast<Extended>(i) / static_cast<Extended>(scale));
        const auto whole = static_cast<std::int32_t>(s); // truncation; s is never negative
        const float fraction = stored(static_cast<Extended>(s) - static_cast<Extended>(whole));
        // In exact arithmetic s stays below old_size - 1, but the float rounding of the scale
        // and of s can put it on the last index (with a far weight of 0) or, for very large
        // targets, a hair beyond. The neighbours are clamped to the last index: the output is
        // unchanged wherever the far weight is 0, and nothing outside the source is read.
        Tap& tap = result[static_cast<std::size_t>(i)];
        tap.near_index = static_cast<std::uint32_t>(std::clamp(whole, 0, last));
        tap.far_index = static_cast<std::uint32_t>(std::clamp(whole + 1, 0, last));
        tap.near_weight = stored(1.0L - static_cast<Extended>(fraction));
        tap.far_weight = fraction;
    }
    return result;
}

// sum + sample * weight, as the definition has it: the product is not rounded on its own, the sum
// is rounded to 64 bits and then stored as a float.
float accumulate_extended(float sum, std::uint8_t sample, float weight) {
    return stored(static_cast<Extended>(sum) +
                  static_cast<Extended>(sample) * static_cast<Extended>(weight));
}

// The same steps in double precision, for pixels whose four weights are each 0 or at least
// 2^-21. Then every step is exact in double, so both ways round only once, from the same exact
// value, to the same float:
//   - the product of a byte (8 bits) and a float (24 bits) has at most 32 significant bits;
//   - a weight w >= 2^-21 has its lowest bit at 2^-44 or above, and so has sample * w;
//   - the sum before a step is 0 or a float >= 2^-21 (every earlier term was 0 or >= 2^-21, and
//     rounding is monotonic), so its lowest bit is at 2^-44 or above too;
//   - all terms are positive and the weights add up to about 1, so the sum stays below 2^9.
// The exact sum is thus a multiple of 2^-44 below 2^9: 53 bits, which double (and extended)
// hold without rounding. A zero weight adds exactly nothing either way. Pixels with a smaller
// weight, rare, take the extended path.
constexpr float kSmallestDoubleWeight = 0x1p-21f;

// Whether all four weights are 0 or at least 2^-21, with one branch.
inline bool double_is_exact(__m128 weights) {
    const __m128 tiny = _mm_and_ps(_mm_cmpgt_ps(weights, _mm_setzero_ps()),
                                   _mm_cmplt_ps(weights, _mm_set1_ps(kSmallestDoubleWeight)));
    return _mm_movemask_ps(tiny) == 0;
}

// Every byte value as a double, so that four samples become two vectors by loads alone.
struct ByteDoubles {
    alignas(16) double value[256];
    constexpr ByteDoubles() : value() {
        for (int i = 0; i < 256; ++i) {
            value[i] = i;
        }
    }
};
constexpr ByteDoubles kByteDouble;

// The float rounding of each stored sum, two lanes at once (rounding to nearest, ties to even,
// as the default mode is).
inline __m128d stored2(__m128d v) {
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}

// Where one destination pixel reads: its four source pixels in visiting order, their alpha bytes
// (unused for RGB) and their four weights.
struct PixelTaps {
    const std::uint8_t* pixels[4];
    std::uint8_t alphas[4];
    __m128 weights;
};

// Destination pixels in double precision, `count` of them side by side so that the processor
// can overlap their rounding chains. Blue and green of a pixel go in one vector, red and alpha in
// the other; alpha is 0 for RGB and unused.
template <int count>
inline void blend_pixels_double(const PixelTaps* taps, std::uint8_t* color, std::uint8_t* alpha) {
    const double* byte = kByteDouble.value;
    __m128d w[count][4];
    __m128d first[count];  // colour bytes 0 and 1
    __m128d second[count]; // colour byte 2 and alpha
    for (int i = 0; i < count; ++i) {
        const __m128d low = _mm_cvtps_pd(taps[i].weights); // w0, w1
        const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(taps[i].weights, taps[i].weights));
        w[i][0] = _mm_unpacklo_pd(low, low);
        w[i][1] = _mm_unpackhi_pd(low, low);
        w[i][2] = _mm_unpacklo_pd(high, high);
        w[i][3] = _mm_unpackhi_pd(high, high);
        first[i] = _mm_setzero_pd();
        second[i] = _mm_setzero_pd();
    }
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* p = taps[i].pixels[k];
            const __m128d a = _mm_set_pd(byte[p[1]], byte[p[0]]);
            const __m128d b = _mm_set_pd(byte[taps[i].alphas[k]], byte[p[2]]);
            first[i] = stored2(_mm_add_pd(first[i], _mm_mul_pd(a, w[i][k])));
            second[i] = stored2(_mm_add_pd(second[i], _mm_mul_pd(b, w[i][k])));
        }
    }
    for (int i = 0; i < count; ++i) {
        // To integers by the default rounding (ties to even, as nearbyint), then to bytes: the
        // packs saturate, so a sum a hair above 255.5 gives 255.
        const __m128 sums = _mm_movelh_ps(_mm_cvtpd_ps(first[i]), _mm_cvtpd_ps(second[i]));
        const __m128i words = _mm_packs_epi32(_mm_cvtps_epi32(sums), _mm_setzero_si128());
        const auto bytes =
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        color[i * 3] = static_cast<std::uint8_t>(bytes);
        color[i * 3 + 1] = static_cast<std::uint8_t>(bytes >> 8);
        color[i * 3 + 2] = static_cast<std::uint8_t>(bytes >> 16);
        if (alpha != nullptr) {
            alpha[i] = static_cast<std::uint8_t>(bytes >> 24);
        }
    }
}

inline std::uint8_t to_byte(float sum) {
    // nearbyint rounds ties to even under the default rounding mode.
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(sum), 0.0f, 255.0f));
}

// One destination pixel by the definition's own arithmetic; `alphas` is null for RGB.
void blend_pixel_extended(const std::uint8_t* const pixels[4], const std::uint8_t* alphas,
                          const float weights[4], std::uint8_t* color, std::uint8_t* alpha) {
    for (int ch = 0; ch < 3; ++ch) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            sum = accumulate_extended(sum, pixels[k][ch], weights[k]);
        }
        color[ch] = to_byte(sum);
    }
    if (alphas != nullptr) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            sum = accumulate_extended(sum, alphas[k], weights[k]);
        }
        *alpha = to_byte(sum);
    }
}

} // namespace

Resampler::Resampler(const TPngImage& source, std::int32_t new_width, std::int32_t new_height)
    : source_(source), new_width_(new_width), new_height_(new_height),
      has_alpha_(source.Header().color_type == COLOR_RGBALPHA), scale_x_(0), scale_y_(0) {
    const std::uint8_t color_type = source.Header().color_type;
    if (color_type != COLOR_RGB && color_type != COLOR_RGBALPHA) {
        throw Error("Only COLOR_RGBALPHA and COLOR_RGB formats are supported");
    }
    scale_x_ = scale_factor(new_width, source.Width());
    scale_y_ = scale_factor(new_height, source.Height());
}

void Resampler::prepare() {
    if (new_width_ <= 0 || new_height_ <= 0) {
        return;
    }
    if (source_.Empty()) {
        throw Error("An image without pixels cannot be resized");
    }
    columns_ = taps(new_width_, scale_x_, source_.Width());
    rows_ = taps(new_height_, scale_y_, source_.Height());
}

void Resampler::row(std::int32_t y, std::uint8_t* color, std::uint8_t* alpha) const {
    const Tap& r = rows_[static_cast<std::size_t>(y)];
    const std::uint8_t* near_row = source_.Scanline(static_cast<std::int32_t>(r.near_index));
    const std::uint8_t* far_row = source_.Scanline(static_cast<std::int32_t>(r.far_index));
    const std::uint8_t* near_alpha =
        has_alpha_ ? source_.AlphaScanline(static_cast<std::int32_t>(r.near_index)) : nullptr;
    const std::uint8_t* far_alpha =
        has_alpha_ ? source_.AlphaScanline(static_cast<std::int32_t>(r.far_index)) : nullptr;

    // The row's two weights as they pair with a column's: (near, far, near, far).
    const __m128 row_weights =
        _mm_setr_ps(r.near_weight, r.far_weight, r.near_weight, r.far_weight);
    // The four source pixels of destination column x in visiting order: (ix, iy), (ix, iy + 1),
    // (ix + 1, iy), (ix + 1, iy + 1). The order matters, since each sum is rounded at every
    // step. Each weight is the product of a column weight and a row weight, exact before its one
    // rounding to float, as float multiplication (here four at once) gives it.
    const auto taps_of = [&](std::int32_t x) {
        const Tap& c = columns_[static_cast<std::size_t>(x)];
        const std::size_t near_x = c.near_index;
        const std::size_t far_x = c.far_index;
        PixelTaps t{
            {near_row + near_x * 3, far_row + near_x * 3, near_row + far_x * 3,
             far_row + far_x * 3},
            {0, 0, 0, 0},
            _mm_mul_ps(_mm_setr_ps(c.near_weight, c.near_weight, c.far_weight, c.far_weight),
                       row_weights)};
        if (has_alpha_) {
            t.alphas[0] = near_alpha[near_x];
            t.alphas[1] = far_alpha[near_x];
            t.alphas[2] = near_alpha[far_x];
            t.alphas[3] = far_alpha[far_x];
        }
        return t;
    };
    const auto blend_one = [&](const PixelTaps& t, std::int32_t x) {
        std::uint8_t* out = color + static_cast<std::size_t>(x) * 3;
        std::uint8_t* out_alpha = has_alpha_ ? alpha + x : nullptr;
        if (double_is_exact(t.weights)) {
            blend_pixels_double<1>(&t, out, out_alpha);
        } else {
            alignas(16) float w[4];
            _mm_store_ps(w, t.weights);
            blend_pixel_extended(t.pixels, has_alpha_ ? t.alphas : nullptr, w, out, out_alpha);
        }
    };

    for (std::int32_t x = 0; x < new_width_; ++x) {
        blend_one(taps_of(x), x);
    }
}

void SmoothResize(TPngImage& image, std::int32_t new_width, std::int32_t new_height) {
    // The source is only read (through the const view, so that a shared picture is not copied
    // for nothing) until the result replaces it.
    const TPngImage& source = image;
    Resampler resampler(source, new_width, new_height);
    TPngImage result;
    result.CreateBlank(source.Header().color_type, 8, new_width, new_height);
    if (result.Empty()) {
        image = std::move(result);
        return;
    }
    resampler.prepare();
    for (std::int32_t y = 0; y < new_height; ++y) {
        resampler.row(y, result.Scanline(y),
                      resampler.has_alpha() ? result.AlphaScanline(y) : nullptr);
    }
    image = std::move(result);
}

} // namespace tarnwick
