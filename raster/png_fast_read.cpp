#include "raster/png_fast_read.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <libdeflate.h>
#include <memory>
#include <vector>

#include "raster/limits.h"
#include "raster/worker_pool.h"

namespace tarnwick::png_fast {

namespace {

std::atomic<bool> g_enabled{true};

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// libpng refuses an ancillary chunk longer than the loader's chunk limit (png_read.cpp), and so
// do we, by leaving such a file to it.
constexpr std::uint32_t kChunkLimit = 8u << 20;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
// As png_read.cpp: no zlib stream inflates to more than 1032 times its size.
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

bool is_letter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t color_type = 0;
    std::size_t channels = 0;
};

// The signature and an IHDR of a kind decoded here, with a good CRC.
std::optional<Header> read_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kPrefixBytes || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
        be32(bytes.data() + 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* p = bytes.data() + 16;
    Header h;
    h.width = be32(p);
    h.height = be32(p + 4);
    h.color_type = p[9];
    if (h.width == 0 || h.height == 0 || !image_size_allowed(h.width, h.height) || p[8] != 8 ||
        (h.color_type != COLOR_RGB && h.color_type != COLOR_RGBALPHA) || p[10] != 0 || p[11] != 0 ||
        p[12] != 0) {
        return std::nullopt;
    }
    h.channels = h.color_type == COLOR_RGBALPHA ? 4 : 3;
    return h;
}

// libpng's bound on one IDAT chunk's length for this image (png_check_chunk_length).
std::uint64_t idat_length_limit(const Header& h) {
    const std::uint64_t row_factor = std::uint64_t{h.width} * h.channels + 1;
    std::uint64_t limit = std::uint64_t{h.height} * row_factor;
    const std::uint64_t factor = std::min<std::uint64_t>(row_factor, 32566);
    limit += 6 + 5 * (limit / factor + 1);
    limit = std::min<std::uint64_t>(limit, kMaxChunkLength);
    return std::max<std::uint64_t>(limit, kChunkLimit);
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int{a} + int{b} - int{c};
    const int pa = std::abs(p - int{a});
    const int pb = std::abs(p - int{b});
    const int pc = std::abs(p - int{c});
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Paeth over 4-byte pixels, one pixel a step in 16-bit lanes: the prediction needs the pixel just
// reconstructed, so only the four samples of a pixel run side by side.
[[gnu::target("sse4.1")]] void paeth4_sse41(std::uint8_t* row, const std::uint8_t* prior,
                                            std::size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    __m128i c = zero;
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        std::int32_t bw = 0;
        std::int32_t xw = 0;
        std::memcpy(&bw, prior + i, 4);
        std::memcpy(&xw, row + i, 4);
        const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bw), zero);
        const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(xw), zero);
        const __m128i pa = _mm_abs_epi16(_mm_sub_epi16(b, c));
        const __m128i pb = _mm_abs_epi16(_mm_sub_epi16(a, c));
        const __m128i pc = _mm_abs_epi16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
        const __m128i take_b_or_c = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i b_or_c = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
        const __m128i predicted = _mm_blendv_epi8(a, b_or_c, take_b_or_c);
        a = _mm_and_si128(_mm_add_epi16(x, predicted), _mm_set1_epi16(0xFF));
        const std::int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(a, zero));
        std::memcpy(row + i, &out, 4);
        c = b;
    }
}

// Average over 4-byte pixels: the sum of the left and the upper sample halved, in 16-bit lanes.
[[gnu::target("sse4.1")]] void average4_sse41(std::uint8_t* row, const std::uint8_t* prior,
                                              std::size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        std::int32_t bw = 0;
        std::int32_t xw = 0;
        std::memcpy(&bw, prior + i, 4);
        std::memcpy(&xw, row + i, 4);
        const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bw), zero);
        const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(xw), zero);
        a = _mm_and_si128(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)),
                          _mm_set1_epi16(0xFF));
        const std::int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(a, zero));
        std::memcpy(row + i, &out, 4);
    }
}

// Sub over 4-byte pixels: a running sum of pixels, bytewise.
[[gnu::target("sse4.1")]] void sub4_sse41(std::uint8_t* row, std::size_t bytes) {
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        std::int32_t xw = 0;
        std::memcpy(&xw, row + i, 4);
        a = _mm_add_epi8(a, _mm_cvtsi32_si128(xw));
        const std::int32_t out = _mm_cvtsi128_si32(a);
        std::memcpy(row + i, &out, 4);
    }
}

bool processor_has_sse41() {
    static const bool has = __builtin_cpu_supports("sse4.1");
    return has;
}

// Reconstructs one row in place from its filter type and the reconstructed row above (zeros for
// the first row). False for a filter type beyond 4, which libpng reports.
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                  std::size_t bytes, std::size_t bpp) {
    switch (filter) {
    case 0:
        return true;
    case 1:
        if (bpp == 4 && processor_has_sse41()) {
            sub4_sse41(row, bytes);
            return true;
        }
        for (std::size_t i = bpp; i < bytes; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
        }
        return true;
    case 2:
        for (std::size_t i = 0; i < bytes; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        }
        return true;
    case 3:
        if (bpp == 4 && processor_has_sse41()) {
            average4_sse41(row, prior, bytes);
            return true;
        }
        for (std::size_t i = 0; i < bpp; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
        }
        for (std::size_t i = bpp; i < bytes; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
        }
        return true;
    case 4:
        if (bpp == 4 && processor_has_sse41()) {
            paeth4_sse41(row, prior, bytes);
            return true;
        }
        for (std::size_t i = 0; i < bpp; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        }
        for (std::size_t i = bpp; i < bytes; ++i) {
            row[i] =
                static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
        }
        return true;
    default:
        return false;
    }
}

// One unfiltered row as the image keeps it: colour in blue, green, red order (through the gamma
// table when there is one), alpha in its own plane.
void pack_row(const std::uint8_t* row, std::size_t width, std::size_t channels, std::uint8_t* color,
              std::uint8_t* alpha, const std::uint8_t* gamma) {
    if (channels == 4) {
        for (std::size_t x = 0; x < width; ++x) {
            color[x * 3] = row[x * 4 + 2];
            color[x * 3 + 1] = row[x * 4 + 1];
            color[x * 3 + 2] = row[x * 4];
            alpha[x] = row[x * 4 + 3];
        }
    } else {
        for (std::size_t x = 0; x < width; ++x) {
            color[x * 3] = row[x * 3 + 2];
            color[x * 3 + 1] = row[x * 3 + 1];
            color[x * 3 + 2] = row[x * 3];
        }
    }
    if (gamma != nullptr) {
        for (std::size_t i = 0; i < width * 3; ++i) {
            color[i] = gamma[color[i]];
        }
    }
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

} // namespace

std::array<std::uint8_t, 256> gamma_table(std::uint32_t gamma) {
    const long double exponent = 1.0L / (static_cast<long double>(gamma) / 100000.0L * 2.2L);
    std::array<std::uint8_t, 256> table{};
    for (int s = 0; s < 256; ++s) {
        const long double value =
            std::nearbyint(255.0L * std::pow(static_cast<long double>(s) / 255.0L, exponent));
        table[static_cast<std::size_t>(s)] =
            static_cast<std::uint8_t>(std::clamp(value, 0.0L, 255.0L));
    }
    return table;
}

void set_enabled(bool enabled) {
    g_enabled.store(enabled, std::memory_order_relaxed);
}
bool enabled() {
    return g_enabled.load(std::memory_order_relaxed);
}

bool worth_reading_whole(std::span<const std::uint8_t> prefix, std::uint64_t file_bytes) {
    const std::optional<Header> h = read_header(prefix);
    if (!h) {
        return false;
    }
    const std::uint64_t raw = (std::uint64_t{h->width} * h->channels + 1) * h->height;
    // Incompressible rows in stored blocks, and room for a few ancillary chunks.
    return file_bytes <= raw + raw / 64 + (std::uint64_t{16} << 20);
}

std::optional<TPngImage::Content> try_decode(std::span<const std::uint8_t> bytes) {
    const std::optional<Header> header = read_header(bytes);
    if (!header || libdeflate_crc32(0, bytes.data() + 12, 17) != be32(bytes.data() + 29)) {
        return std::nullopt;
    }
    const Header& h = *header;
    const std::size_t width = h.width;
    const std::size_t height = h.height;
    const std::size_t row_bytes = width * h.channels;
    const std::size_t raw_bytes = (row_bytes + 1) * height;
    if (raw_bytes / kMaxInflateRatio > bytes.size()) {
        return std::nullopt; // libpng's path says the file is too small
    }
    const std::uint64_t idat_limit = idat_length_limit(h);

    // The chunks up to IEND: every CRC good, the IDATs in one run, nothing libpng would judge.
    struct Piece {
        const std::uint8_t* data;
        std::size_t bytes;
    };
    std::vector<Piece> idats;
    std::size_t stream_bytes = 0;
    std::optional<std::uint32_t> gamma;
    std::optional<std::array<std::uint16_t, 3>> trns;
    bool idat_started = false;
    bool idat_ended = false;
    std::size_t pos = kPrefixBytes;
    for (;;) {
        if (bytes.size() - pos < 12) {
            return std::nullopt;
        }
        const std::uint8_t* chunk = bytes.data() + pos;
        const std::uint32_t length = be32(chunk);
        if (length > kMaxChunkLength || length > bytes.size() - pos - 12) {
            return std::nullopt;
        }
        const std::uint8_t* type = chunk + 4;
        const std::uint8_t* data = chunk + 8;
        if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) ||
            !is_letter(type[3]) ||
            libdeflate_crc32(0, type, std::size_t{length} + 4) != be32(data + length)) {
            return std::nullopt;
        }
        pos += std::size_t{length} + 12;
        const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
        if (is_idat) {
            if (idat_ended || length > idat_limit) {
                return std::nullopt;
            }
            idat_started = true;
            idats.push_back({data, length});
            stream_bytes += length;
            continue;
        }
        if (idat_started) {
            idat_ended = true;
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            if (length != 0 || !idat_started) {
                return std::nullopt;
            }
            break;
        }
        if ((type[0] & 0x20) == 0 || length > kChunkLimit) {
            return std::nullopt; // a critical chunk other than IDAT and IEND (PLTE too), or huge
        }
        if (std::memcmp(type, "tRNS", 4) == 0) {
            if (idat_started || trns || h.color_type != COLOR_RGB || length != 6) {
                return std::nullopt;
            }
            trns = std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(data[0] << 8 | data[1]),
                                                static_cast<std::uint16_t>(data[2] << 8 | data[3]),
                                                static_cast<std::uint16_t>(data[4] << 8 | data[5])};
        } else if (std::memcmp(type, "gAMA", 4) == 0 && !idat_started) {
            if (length != 4) {
                return std::nullopt;
            }
            if (!gamma) {
                gamma = be32(data);
            }
        }
    }
    // A window below 32 KiB limits how far back the data may reach; zlib, under libpng, checks
    // that and libdeflate does not.
    // Image data too short to inflate to the rows is left to libpng, which fails it holding no
    // more than the picture; inflating it here would hold the rows as well, for nothing.
    if (stream_bytes < raw_bytes / kMaxInflateRatio) {
        return std::nullopt;
    }
    const auto first_piece = std::find_if(idats.begin(), idats.end(),
                                          [](const Piece& piece) { return piece.bytes > 0; });
    if (stream_bytes < 2 || first_piece == idats.end() || first_piece->data[0] >> 4 != 7) {
        return std::nullopt;
    }

    std::vector<std::uint8_t> raw;
    {
        std::vector<std::uint8_t> stream;
        stream.resize(stream_bytes);
        std::size_t at = 0;
        for (const Piece& piece : idats) {
            std::memcpy(stream.data() + at, piece.data, piece.bytes);
            at += piece.bytes;
        }
        raw.resize(raw_bytes);
        const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
            libdeflate_alloc_decompressor());
        if (!decompressor) {
            return std::nullopt;
        }
        std::size_t in_used = 0;
        std::size_t out_made = 0;
        if (libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(),
                                          raw.data(), raw.size(), &in_used,
                                          &out_made) != LIBDEFLATE_SUCCESS ||
            in_used != stream.size() || out_made != raw.size()) {
            return std::nullopt;
        }
    }

    TPngImage::Content content;
    content.header = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 8,
                      h.color_type};
    content.color.resize(width * height * 3);
    if (h.color_type == COLOR_RGBALPHA) {
        content.alpha.resize(width * height);
    }
    std::optional<std::array<std::uint8_t, 256>> table;
    if (gamma && *gamma != 0) {
        table = gamma_table(*gamma);
    }

    // Rows whose filters are all None or Sub do not depend on each other, so bands of them are
    // unfiltered on the worker pool too; otherwise this thread unfilters band after band and the
    // pool packs each band behind it.
    const std::size_t stride = row_bytes + 1;
    bool independent = true;
    for (std::size_t y = 0; y < height && independent; ++y) {
        independent = raw[y * stride] <= 1;
    }
    const std::size_t band_rows = std::max<std::size_t>(1, (std::size_t{1} << 20) / stride);
    const std::size_t bands = (height + band_rows - 1) / band_rows;
    const std::vector<std::uint8_t> zeros(row_bytes, 0);
    TaskGroup group(bands, [&](std::size_t band) {
        const std::size_t first = band * band_rows;
        const std::size_t end = std::min(height, first + band_rows);
        for (std::size_t y = first; y < end; ++y) {
            std::uint8_t* row = raw.data() + y * stride + 1;
            if (independent) {
                unfilter_row(row[-1], row, zeros.data(), row_bytes, h.channels);
            }
            pack_row(row, width, h.channels, content.color.data() + y * width * 3,
                     h.channels == 4 ? content.alpha.data() + y * width : nullptr,
                     table ? table->data() : nullptr);
        }
    });
    for (std::size_t band = 0; band < bands; ++band) {
        if (!independent) {
            const std::size_t first = band * band_rows;
            const std::size_t end = std::min(height, first + band_rows);
            for (std::size_t y = first; y < end; ++y) {
                std::uint8_t* row = raw.data() + y * stride + 1;
                const std::uint8_t* prior = y == 0 ? zeros.data() : row - stride;
                if (!unfilter_row(row[-1], row, prior, row_bytes, h.channels)) {
                    return std::nullopt; // the group lets go of its pieces on the way out
                }
            }
        }
        group.release(band);
    }
    group.finish();
    if (trns && (*trns)[0] <= 255 && (*trns)[1] <= 255 && (*trns)[2] <= 255) {
        content.has_trns = true;
        content.trns_color =
            ColorValue{(*trns)[0]} | ColorValue{(*trns)[1]} << 8 | ColorValue{(*trns)[2]} << 16;
    }
    return content;
}

} // namespace tarnwick::png_fast
