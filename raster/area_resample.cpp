#include "raster/area_resample.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <type_traits>

#include "platform/error.h"

namespace tarnwick {

namespace {

// floor(numerator / denominator + 1/2): the nearest whole number, a tie going up. The quotient
// is guessed in double and then put right with whole numbers, so it is exact for every value that
// occurs here (numerators below 2^51) and costs a fraction of a 64-bit division.
inline std::uint64_t rounded_quotient(std::uint64_t numerator, std::uint64_t denominator) {
    const std::uint64_t twice = 2 * numerator + denominator; // compare 2q * d against this
    auto q = static_cast<std::uint64_t>(static_cast<double>(twice) /
                                        static_cast<double>(2 * denominator));
    while (q > 0 && 2 * q * denominator > twice) {
        --q;
    }
    while (2 * (q + 1) * denominator <= twice) {
        ++q;
    }
    return q;
}

// Above this denominator a vertical sum (up to denominator * 255 * 255) leaves 32 bits.
constexpr std::uint64_t kNarrowSumLimit = std::numeric_limits<std::uint32_t>::max() / (255 * 255);

bool processor_has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// sum[4x + k] += weight * (colour k * alpha) for k < 3, and sum[4x + 3] += weight * alpha, over
// `rows` source rows (1 or 2) at once, four source pixels at a time, for as many pixels as the
// 16-byte colour loads allow; returns how many it did. The same whole-number products as the
// plain loop: colour times alpha (at most 65025) in 16 bits, times a weight below 2^16 as the low
// and high halves of a 32-bit product. A null alpha row means opaque.
[[gnu::target("ssse3")]] std::size_t add_weighted_rows_ssse3(std::uint32_t* sum, int rows,
                                                             const std::uint8_t* const* color,
                                                             const std::uint8_t* const* alpha,
                                                             const std::uint16_t* weight,
                                                             std::size_t width) {
    // Colour bytes to [c0, c1, c2, 1] per pixel: the 1 carries alpha through the same multiply.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i ones = _mm_setr_epi8(0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1);
    // Alpha bytes to 16-bit lanes, each pixel's alpha four times.
    const __m128i alpha_low = _mm_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1);
    const __m128i alpha_high =
        _mm_setr_epi8(2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi16(255);
    __m128i weights[2];
    for (int r = 0; r < rows; ++r) {
        weights[r] = _mm_set1_epi16(static_cast<short>(weight[r]));
    }
    std::size_t x = 0;
    // The colour load reads 16 bytes from pixel x: the row must hold them.
    for (; (x + 4) * 3 + 4 <= width * 3; x += 4) {
        __m128i total[4] = {zero, zero, zero, zero}; // pixels x to x + 3
        for (int r = 0; r < rows; ++r) {
            const __m128i bytes = _mm_or_si128(
                _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(color[r] + x * 3)), spread),
                ones);
            __m128i a_low = opaque;
            __m128i a_high = opaque;
            if (alpha[r] != nullptr) {
                std::int32_t four;
                std::memcpy(&four, alpha[r] + x, 4);
                const __m128i a = _mm_cvtsi32_si128(four);
                a_low = _mm_shuffle_epi8(a, alpha_low);
                a_high = _mm_shuffle_epi8(a, alpha_high);
            }
            const __m128i halves[2] = {_mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), a_low),
                                       _mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), a_high)};
            for (int h = 0; h < 2; ++h) {
                const __m128i low = _mm_mullo_epi16(halves[h], weights[r]);
                const __m128i high = _mm_mulhi_epu16(halves[h], weights[r]);
                total[2 * h] = _mm_add_epi32(total[2 * h], _mm_unpacklo_epi16(low, high));
                total[2 * h + 1] = _mm_add_epi32(total[2 * h + 1], _mm_unpackhi_epi16(low, high));
            }
        }
        __m128i* out = reinterpret_cast<__m128i*>(sum + x * 4);
        for (int p = 0; p < 4; ++p) {
            _mm_storeu_si128(out + p, _mm_add_epi32(_mm_loadu_si128(out + p), total[p]));
        }
    }
    return x;
}

// The same, eight source pixels at a time: each 128-bit half does what the loop above does for
// four pixels (pixels 0 to 3 in the low half, 4 to 7 in the high), and the halves are put back in
// pixel order before they are added.
[[gnu::target("avx2")]] std::size_t add_weighted_rows_avx2(std::uint32_t* sum, int rows,
                                                           const std::uint8_t* const* color,
                                                           const std::uint8_t* const* alpha,
                                                           const std::uint16_t* weight,
                                                           std::size_t width) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i ones = _mm256_set1_epi32(0x01000000);
    const __m256i alpha_low =
        _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1, 4, -1, 4, -1, 4,
                         -1, 4, -1, 5, -1, 5, -1, 5, -1, 5, -1);
    const __m256i alpha_high =
        _mm256_setr_epi8(2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1, 6, -1, 6, -1, 6,
                         -1, 6, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi16(255);
    __m256i weights[2];
    for (int r = 0; r < rows; ++r) {
        weights[r] = _mm256_set1_epi16(static_cast<short>(weight[r]));
    }
    std::size_t x = 0;
    // The second colour load reads 16 bytes from pixel x + 4: the row must hold them.
    for (; (x + 8) * 3 + 4 <= width * 3; x += 8) {
        __m256i total[4] = {zero, zero, zero, zero}; // pixels (0, 4), (1, 5), (2, 6), (3, 7)
        for (int r = 0; r < rows; ++r) {
            const std::uint8_t* c = color[r] + x * 3;
            const __m256i loaded = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(c + 12),
                                                       reinterpret_cast<const __m128i*>(c));
            const __m256i bytes = _mm256_or_si256(_mm256_shuffle_epi8(loaded, spread), ones);
            __m256i a_low = opaque;
            __m256i a_high = opaque;
            if (alpha[r] != nullptr) {
                std::int64_t eight;
                std::memcpy(&eight, alpha[r] + x, 8);
                const __m256i a = _mm256_set1_epi64x(eight);
                a_low = _mm256_shuffle_epi8(a, alpha_low);
                a_high = _mm256_shuffle_epi8(a, alpha_high);
            }
            const __m256i halves[2] = {
                _mm256_mullo_epi16(_mm256_unpacklo_epi8(bytes, zero), a_low),
                _mm256_mullo_epi16(_mm256_unpackhi_epi8(bytes, zero), a_high)};
            for (int h = 0; h < 2; ++h) {
                const __m256i low = _mm256_mullo_epi16(halves[h], weights[r]);
                const __m256i high = _mm256_mulhi_epu16(halves[h], weights[r]);
                total[2 * h] = _mm256_add_epi32(total[2 * h], _mm256_unpacklo_epi16(low, high));
                total[2 * h + 1] =
                    _mm256_add_epi32(total[2 * h + 1], _mm256_unpackhi_epi16(low, high));
            }
        }
        const __m256i ordered[4] = {_mm256_permute2x128_si256(total[0], total[1], 0x20),
                                    _mm256_permute2x128_si256(total[2], total[3], 0x20),
                                    _mm256_permute2x128_si256(total[0], total[1], 0x31),
                                    _mm256_permute2x128_si256(total[2], total[3], 0x31)};
        __m256i* out = reinterpret_cast<__m256i*>(sum + x * 4);
        for (int p = 0; p < 4; ++p) {
            _mm256_storeu_si256(out + p, _mm256_add_epi32(_mm256_loadu_si256(out + p), ordered[p]));
        }
    }
    return x;
}

bool processor_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

} // namespace

AreaResampler::Axis AreaResampler::MakeAxis(std::int32_t source_size, std::int32_t new_size) {
    Axis axis;
    const auto n = static_cast<std::int64_t>(std::max(new_size, 0));
    const std::int64_t s = source_size;
    axis.first.reserve(static_cast<std::size_t>(n) + 1);
    const auto add = [&](std::int64_t index, std::int64_t weight) {
        axis.index.push_back(static_cast<std::uint32_t>(index));
        axis.weight.push_back(static_cast<std::uint32_t>(weight));
    };
    if (n < s) {
        // In units of 1/n of a source pixel, output i covers [i*s, (i+1)*s) and source pixel j
        // covers [j*n, (j+1)*n): every overlap is whole, and an output's overlaps add up to s.
        axis.denominator = static_cast<std::uint64_t>(s);
        for (std::int64_t i = 0; i < n; ++i) {
            axis.first.push_back(static_cast<std::uint32_t>(axis.index.size()));
            const std::int64_t low = i * s;
            const std::int64_t high = low + s;
            for (std::int64_t j = low / n; j * n < high; ++j) {
                add(j, std::min(high, (j + 1) * n) - std::max(low, j * n));
            }
        }
    } else {
        // In units of 1/(2n) of a source pixel, output i samples at (2i + 1) * s - n.
        const std::int64_t unit = 2 * n;
        axis.denominator = static_cast<std::uint64_t>(unit);
        for (std::int64_t i = 0; i < n; ++i) {
            axis.first.push_back(static_cast<std::uint32_t>(axis.index.size()));
            const std::int64_t at = (2 * i + 1) * s - n;
            if (at <= 0) {
                add(0, unit);
            } else if (at >= (s - 1) * unit) {
                add(s - 1, unit);
            } else {
                const std::int64_t j = at / unit;
                const std::int64_t fraction = at % unit;
                add(j, unit - fraction);
                if (fraction != 0) {
                    add(j + 1, fraction);
                }
            }
        }
    }
    axis.first.push_back(static_cast<std::uint32_t>(axis.index.size()));
    return axis;
}

AreaResampler::AreaResampler(const TPngImage& source, std::int32_t new_width,
                             std::int32_t new_height, Kernel kernel)
    : new_width_(std::max(new_width, 0)), new_height_(std::max(new_height, 0)),
      vector_kernel_(kernel == Kernel::Best && processor_has_avx2()        ? Kernel::Best
                     : kernel != Kernel::Baseline && processor_has_ssse3() ? Kernel::Ssse3
                                                                           : Kernel::Baseline) {
    if (new_width_ == 0 || new_height_ == 0) {
        return;
    }
    if (source.Empty()) {
        throw Error("An image without pixels cannot be resized");
    }
    const std::uint8_t type = source.Header().color_type;
    const bool direct =
        type == COLOR_RGBALPHA ||
        (type == COLOR_RGB && source.GetTransparencyMode() != TransparencyMode::Bit);
    const TPngImage* read = &source;
    if (!direct) {
        const std::vector<std::uint8_t> rgba = source.ToRgba();
        converted_.CreateBlank(COLOR_RGBALPHA, 8, source.Width(), source.Height());
        const auto width = static_cast<std::size_t>(source.Width());
        for (std::int32_t y = 0; y < source.Height(); ++y) {
            const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(y) * width * 4;
            std::uint8_t* color = converted_.Scanline(y);
            std::uint8_t* alpha = converted_.AlphaScanline(y);
            for (std::size_t x = 0; x < width; ++x) {
                color[x * 3] = in[x * 4 + 2];
                color[x * 3 + 1] = in[x * 4 + 1];
                color[x * 3 + 2] = in[x * 4];
                alpha[x] = in[x * 4 + 3];
            }
        }
        read = &converted_;
    }
    const TPngImage& view = *read;
    source_width_ = view.Width();
    for (std::int32_t y = 0; y < view.Height(); ++y) {
        color_rows_.push_back(view.Scanline(y));
        if (view.Header().color_type == COLOR_RGBALPHA) {
            alpha_rows_.push_back(view.AlphaScanline(y));
        }
    }
    columns_ = MakeAxis(view.Width(), new_width_);
    rows_ = MakeAxis(view.Height(), new_height_);
    wide_sums_ = rows_.denominator > kNarrowSumLimit;
}

// Rows first, then columns: output row y first sums its source rows into one row of source width
// (colour times alpha, and alpha, each times its row weight), which is a plain pass over
// contiguous memory; the columns then reduce that row. Whole numbers throughout, so the order
// changes nothing but the speed.
template <typename Acc, bool kHasAlpha>
void AreaResampler::row_with(std::int32_t y, std::uint8_t* color, std::uint8_t* alpha) const {
    const auto width = static_cast<std::size_t>(source_width_);
    std::vector<Acc> sums(width * 4, 0);
    Acc* sum = sums.data();
    const auto y_index = static_cast<std::size_t>(y);
    const std::uint32_t end = rows_.first[y_index + 1];
    for (std::uint32_t k = rows_.first[y_index]; k < end;) {
        // Two source rows a pass where the vector loop can take them, else one.
        const int rows = k + 1 < end ? 2 : 1;
        std::size_t done = 0;
        if constexpr (std::is_same_v<Acc, std::uint32_t>) {
            if (vector_kernel_ != Kernel::Baseline && rows_.weight[k] <= 0xFFFF &&
                (rows == 1 || rows_.weight[k + 1] <= 0xFFFF)) {
                const std::uint8_t* colors[2] = {color_rows_[rows_.index[k]], nullptr};
                const std::uint8_t* alphas[2] = {kHasAlpha ? alpha_rows_[rows_.index[k]] : nullptr,
                                                 nullptr};
                std::uint16_t weights[2] = {static_cast<std::uint16_t>(rows_.weight[k]), 0};
                if (rows == 2) {
                    colors[1] = color_rows_[rows_.index[k + 1]];
                    alphas[1] = kHasAlpha ? alpha_rows_[rows_.index[k + 1]] : nullptr;
                    weights[1] = static_cast<std::uint16_t>(rows_.weight[k + 1]);
                }
                done = vector_kernel_ == Kernel::Best
                           ? add_weighted_rows_avx2(sum, rows, colors, alphas, weights, width)
                           : add_weighted_rows_ssse3(sum, rows, colors, alphas, weights, width);
            }
        }
        const int plain_rows = done == 0 ? 1 : rows; // without the vector loop, one row a pass
        for (int r = 0; r < plain_rows; ++r) {
            const std::uint32_t source_row = rows_.index[k + static_cast<std::uint32_t>(r)];
            const Acc weight = rows_.weight[k + static_cast<std::uint32_t>(r)];
            const std::uint8_t* c = color_rows_[source_row];
            const std::uint8_t* a = kHasAlpha ? alpha_rows_[source_row] : nullptr;
            for (std::size_t x = done; x < width; ++x) {
                const Acc weighted_alpha = weight * (kHasAlpha ? Acc{a[x]} : Acc{255});
                sum[x * 4] += c[x * 3] * weighted_alpha;
                sum[x * 4 + 1] += c[x * 3 + 1] * weighted_alpha;
                sum[x * 4 + 2] += c[x * 3 + 2] * weighted_alpha;
                sum[x * 4 + 3] += weighted_alpha;
            }
        }
        k += static_cast<std::uint32_t>(plain_rows);
    }
    const std::uint64_t denominator = columns_.denominator * rows_.denominator;
    for (std::size_t x = 0; x < static_cast<std::size_t>(new_width_); ++x) {
        std::uint64_t total[4] = {0, 0, 0, 0};
        for (std::uint32_t k = columns_.first[x]; k < columns_.first[x + 1]; ++k) {
            const std::uint64_t weight = columns_.weight[k];
            const Acc* s = sum + std::size_t{columns_.index[k]} * 4;
            total[0] += weight * s[0];
            total[1] += weight * s[1];
            total[2] += weight * s[2];
            total[3] += weight * s[3];
        }
        const std::uint64_t a = rounded_quotient(total[3], denominator);
        std::uint8_t* out = color + x * 3;
        alpha[x] = static_cast<std::uint8_t>(a);
        if (a == 0) {
            out[0] = out[1] = out[2] = 0;
            continue;
        }
        // total[3] is the alpha before its rounding; the colour sums carry the same weights.
        for (int ch = 0; ch < 3; ++ch) {
            out[ch] = static_cast<std::uint8_t>(rounded_quotient(total[ch], total[3]));
        }
    }
}

void AreaResampler::row(std::int32_t y, std::uint8_t* color, std::uint8_t* alpha) const {
    if (color_rows_.empty()) {
        return; // no pixels to make: a width or height of 0
    }
    const bool has_alpha = !alpha_rows_.empty();
    if (wide_sums_) {
        has_alpha ? row_with<std::uint64_t, true>(y, color, alpha)
                  : row_with<std::uint64_t, false>(y, color, alpha);
    } else {
        has_alpha ? row_with<std::uint32_t, true>(y, color, alpha)
                  : row_with<std::uint32_t, false>(y, color, alpha);
    }
}

TPngImage AreaResize(const TPngImage& source, std::int32_t new_width, std::int32_t new_height,
                     AreaResampler::Kernel kernel) {
    const AreaResampler resampler(source, new_width, new_height, kernel);
    TPngImage result;
    result.CreateBlank(COLOR_RGBALPHA, 8, resampler.width(), resampler.height());
    for (std::int32_t y = 0; y < resampler.height(); ++y) {
        resampler.row(y, result.Scanline(y), result.AlphaScanline(y));
    }
    return result;
}

} // namespace tarnwick
