// Compiled with -ffp-contract=off: a fused multiply-add would skip the rounding of a product
// that the sums below depend on.

#include "raster/smooth_resize.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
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

// Four sums (three colour bytes and alpha) to bytes: to integers by the default rounding (ties
// to even, as nearbyint), then packed with saturation, so a sum a hair above 255.5 gives 255.
inline void store_pixel(__m128 sums, std::uint8_t* color, std::uint8_t* alpha) {
    const __m128i words = _mm_packs_epi32(_mm_cvtps_epi32(sums), _mm_setzero_si128());
    const auto bytes =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    color[0] = static_cast<std::uint8_t>(bytes);
    color[1] = static_cast<std::uint8_t>(bytes >> 8);
    color[2] = static_cast<std::uint8_t>(bytes >> 16);
    if (alpha != nullptr) {
        *alpha = static_cast<std::uint8_t>(bytes >> 24);
    }
}

// Where one destination pixel reads: its four source pixels in visiting order, their alpha bytes
// (unused for RGB) and their four weights.
struct PixelTaps {
    const std::uint8_t* pixels[4];
    std::uint32_t alphas[4]; // words, not bytes: read back whole, they forward from the stores
    __m128 weights;
};

// One destination pixel in double precision. Blue and green go in one vector, red and alpha in
// the other; alpha is 0 for RGB and unused.
inline void blend_pixel_double(const PixelTaps& taps, std::uint8_t* color, std::uint8_t* alpha) {
    const double* byte = kByteDouble.value;
    const __m128d low = _mm_cvtps_pd(taps.weights);                               // w0, w1
    const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(taps.weights, taps.weights)); // w2, w3
    const __m128d w[4] = {_mm_unpacklo_pd(low, low), _mm_unpackhi_pd(low, low),
                          _mm_unpacklo_pd(high, high), _mm_unpackhi_pd(high, high)};
    __m128d first = _mm_setzero_pd();  // colour bytes 0 and 1
    __m128d second = _mm_setzero_pd(); // colour byte 2 and alpha
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t* p = taps.pixels[k];
        const __m128d a = _mm_set_pd(byte[p[1]], byte[p[0]]);
        const __m128d b = _mm_set_pd(byte[taps.alphas[k]], byte[p[2]]);
        first = stored2(_mm_add_pd(first, _mm_mul_pd(a, w[k])));
        second = stored2(_mm_add_pd(second, _mm_mul_pd(b, w[k])));
    }
    store_pixel(_mm_movelh_ps(_mm_cvtpd_ps(first), _mm_cvtpd_ps(second)), color, alpha);
}

// The same in single precision with fused multiply-adds, where the processor has them: a fused
// step rounds the exact sum once, to float, which is what the double step above gives whenever
// it is exact. The four samples of a source pixel (three colour bytes and alpha) are one vector.
[[gnu::target("avx2,fma")]] inline __m128 samples_of(const std::uint8_t* p, std::uint32_t alpha) {
    const auto packed = static_cast<int>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                         std::uint32_t{p[2]} << 16 | alpha << 24);
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(packed)));
}

[[gnu::target("avx2,fma")]] inline void blend_pixel_fma(const PixelTaps& taps, std::uint8_t* color,
                                                        std::uint8_t* alpha) {
    const __m128 w = taps.weights;
    // The first step adds to 0: the product alone, rounded once.
    __m128 sum = _mm_mul_ps(samples_of(taps.pixels[0], taps.alphas[0]),
                            _mm_permute_ps(w, _MM_SHUFFLE(0, 0, 0, 0)));
    sum = _mm_fmadd_ps(samples_of(taps.pixels[1], taps.alphas[1]),
                       _mm_permute_ps(w, _MM_SHUFFLE(1, 1, 1, 1)), sum);
    sum = _mm_fmadd_ps(samples_of(taps.pixels[2], taps.alphas[2]),
                       _mm_permute_ps(w, _MM_SHUFFLE(2, 2, 2, 2)), sum);
    sum = _mm_fmadd_ps(samples_of(taps.pixels[3], taps.alphas[3]),
                       _mm_permute_ps(w, _MM_SHUFFLE(3, 3, 3, 3)), sum);
    store_pixel(sum, color, alpha);
}

inline std::uint8_t to_byte(float sum) {
    // nearbyint rounds ties to even under the default rounding mode.
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(sum), 0.0f, 255.0f));
}

// One destination pixel by the definition's own arithmetic; `alpha` is null for RGB. Rare, and
// kept out of line (with its own copy of the taps) so that the fast loops keep theirs in
// registers.
[[gnu::noinline]] void blend_pixel_extended(PixelTaps taps, std::uint8_t* color,
                                            std::uint8_t* alpha) {
    alignas(16) float weights[4];
    _mm_store_ps(weights, taps.weights);
    for (int ch = 0; ch < 3; ++ch) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            sum = accumulate_extended(sum, taps.pixels[k][ch], weights[k]);
        }
        color[ch] = to_byte(sum);
    }
    if (alpha != nullptr) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            sum = accumulate_extended(sum, static_cast<std::uint8_t>(taps.alphas[k]), weights[k]);
        }
        *alpha = to_byte(sum);
    }
}

} // namespace

Resampler::Resampler(const TPngImage& source, std::int32_t new_width, std::int32_t new_height,
                     Kernel kernel)
    : source_(source), new_width_(new_width), new_height_(new_height), kernel_(kernel),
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

namespace {

using Taps = std::vector<Resampler::Tap>;

// One destination row. The four source pixels of column x in visiting order: (ix, iy),
// (ix, iy + 1), (ix + 1, iy), (ix + 1, iy + 1). The order matters, since each sum is rounded at
// every step. Each weight is the product of a column weight and a row weight, exact before its
// one rounding to float, as float multiplication (here four at once) gives it.
#define TARNWICK_RESAMPLE_ROW(blend)                                                               \
    const __m128 row_weights =                                                                     \
        _mm_setr_ps(r.near_weight, r.far_weight, r.near_weight, r.far_weight);                     \
    for (std::size_t x = 0; x < columns.size(); ++x) {                                             \
        const Resampler::Tap& c = columns[x];                                                      \
        const std::size_t near_x = c.near_index;                                                   \
        const std::size_t far_x = c.far_index;                                                     \
        PixelTaps t{                                                                               \
            {near_row + near_x * 3, far_row + near_x * 3, near_row + far_x * 3,                    \
             far_row + far_x * 3},                                                                 \
            {0, 0, 0, 0},                                                                          \
            _mm_mul_ps(_mm_setr_ps(c.near_weight, c.near_weight, c.far_weight, c.far_weight),      \
                       row_weights)};                                                              \
        std::uint8_t* out_alpha = nullptr;                                                         \
        if (near_alpha != nullptr) {                                                               \
            t.alphas[0] = near_alpha[near_x];                                                      \
            t.alphas[1] = far_alpha[near_x];                                                       \
            t.alphas[2] = near_alpha[far_x];                                                       \
            t.alphas[3] = far_alpha[far_x];                                                        \
            out_alpha = alpha + x;                                                                 \
        }                                                                                          \
        std::uint8_t* out = color + x * 3;                                                         \
        if (double_is_exact(t.weights)) {                                                          \
            blend(t, out, out_alpha);                                                              \
        } else {                                                                                   \
            blend_pixel_extended(t, out, out_alpha);                                               \
        }                                                                                          \
    }

void resample_row_baseline(const Taps& columns, const Resampler::Tap& r,
                           const std::uint8_t* near_row, const std::uint8_t* far_row,
                           const std::uint8_t* near_alpha, const std::uint8_t* far_alpha,
                           std::uint8_t* color, std::uint8_t* alpha) {
    TARNWICK_RESAMPLE_ROW(blend_pixel_double)
}

[[gnu::target("avx2,fma")]] void
resample_row_fma(const Taps& columns, const Resampler::Tap& r, const std::uint8_t* near_row,
                 const std::uint8_t* far_row, const std::uint8_t* near_alpha,
                 const std::uint8_t* far_alpha, std::uint8_t* color, std::uint8_t* alpha) {
    TARNWICK_RESAMPLE_ROW(blend_pixel_fma)
}

#undef TARNWICK_RESAMPLE_ROW

bool processor_has_fma() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

} // namespace

void Resampler::row(std::int32_t y, std::uint8_t* color, std::uint8_t* alpha) const {
    const Tap& r = rows_[static_cast<std::size_t>(y)];
    const std::uint8_t* near_row = source_.Scanline(static_cast<std::int32_t>(r.near_index));
    const std::uint8_t* far_row = source_.Scanline(static_cast<std::int32_t>(r.far_index));
    const std::uint8_t* near_alpha =
        has_alpha_ ? source_.AlphaScanline(static_cast<std::int32_t>(r.near_index)) : nullptr;
    const std::uint8_t* far_alpha =
        has_alpha_ ? source_.AlphaScanline(static_cast<std::int32_t>(r.far_index)) : nullptr;
    if (kernel_ == Kernel::Best && processor_has_fma()) {
        resample_row_fma(columns_, r, near_row, far_row, near_alpha, far_alpha, color, alpha);
    } else {
        resample_row_baseline(columns_, r, near_row, far_row, near_alpha, far_alpha, color, alpha);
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
