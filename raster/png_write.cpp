// Our own PNG writer over zlib. libpng's writer would choose a smaller zlib window for small
// images; the files we write must carry exactly the stream that deflateInit2(7, Z_DEFLATED, 15,
// 8, Z_DEFAULT_STRATEGY) makes of the Sub-filtered rows, so we write the chunks ourselves.
//
// All rows go into one deflate stream with Z_NO_FLUSH and a single Z_FINISH at the end. zlib's
// output depends only on the bytes fed and the settings, not on how the input or output is
// split between calls, so feeding a row at a time gives the same stream as feeding it at once.
// The IDAT split depends only on that stream: each chunk is filled to 65535 bytes.

#include <array>
#include <cstring>
#include <immintrin.h>

#include <zlib.h>

#include "platform/error.h"
#include "platform/files.h"
#include "raster/png_codec.h"
#include "raster/png_image.h"

namespace tarnwick {

namespace png_codec {

std::size_t written_channels(const TPngImage& image) {
    return image.Header().color_type == COLOR_RGBALPHA ? 4 : 3;
}

std::size_t filtered_row_bytes(const TPngImage& image) {
    return 1 + static_cast<std::size_t>(image.Width()) * written_channels(image);
}

namespace {

// Four RGBA pixels at a time: the colour bytes reordered from blue, green, red, the alpha bytes
// put beside them, and each byte less the same byte of the pixel to its left. Returns how many
// pixels it did; the caller does the rest, carrying `left` (the last pixel written, R G B A).
[[gnu::target("ssse3")]] std::size_t sub_filter_rgba_ssse3(const std::uint8_t* bgr,
                                                           const std::uint8_t* alpha,
                                                           std::size_t width, std::uint8_t* out,
                                                           std::uint8_t left[4]) {
    // 16 bytes are loaded for 12, so the last 2 pixels of the row are left to the caller.
    const std::size_t whole = width >= 6 ? (width - 2) / 4 * 4 : 0;
    const __m128i colours = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alphas =
        _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
    std::int32_t previous_word = 0;
    std::memcpy(&previous_word, left, 4);
    __m128i previous = _mm_cvtsi32_si128(previous_word);
    previous = _mm_slli_si128(previous, 12); // the pixel to the left of the first, in lane 3
    for (std::size_t x = 0; x < whole; x += 4) {
        const __m128i colour = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + x * 3)), colours);
        std::int32_t alpha_word = 0;
        std::memcpy(&alpha_word, alpha + x, 4);
        const __m128i pixels =
            _mm_or_si128(colour, _mm_shuffle_epi8(_mm_cvtsi32_si128(alpha_word), alphas));
        const __m128i lefts = _mm_alignr_epi8(pixels, previous, 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_sub_epi8(pixels, lefts));
        previous = pixels;
    }
    if (whole > 0) {
        const std::int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(previous, 12));
        std::memcpy(left, &last, 4);
    }
    return whole;
}

bool processor_has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

} // namespace

void sub_filter_pixels(const std::uint8_t* bgr, const std::uint8_t* alpha, std::size_t width,
                       std::uint8_t* out) {
    *out++ = 1;
    if (alpha != nullptr) {
        std::uint8_t left[4] = {0, 0, 0, 0};
        std::size_t done = 0;
        if (processor_has_ssse3()) {
            done = sub_filter_rgba_ssse3(bgr, alpha, width, out, left);
            out += done * 4;
        }
        for (std::size_t x = done; x < width; ++x) {
            const std::uint8_t pixel[4] = {bgr[x * 3 + 2], bgr[x * 3 + 1], bgr[x * 3], alpha[x]};
            for (int c = 0; c < 4; ++c) {
                out[c] = static_cast<std::uint8_t>(pixel[c] - left[c]);
                left[c] = pixel[c];
            }
            out += 4;
        }
    } else {
        std::uint8_t left[3] = {0, 0, 0};
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t pixel[3] = {bgr[x * 3 + 2], bgr[x * 3 + 1], bgr[x * 3]};
            for (int c = 0; c < 3; ++c) {
                out[c] = static_cast<std::uint8_t>(pixel[c] - left[c]);
                left[c] = pixel[c];
            }
            out += 3;
        }
    }
}

void sub_filter_row(const TPngImage& image, std::int32_t y, std::uint8_t* out) {
    sub_filter_pixels(image.Scanline(y),
                      image.Header().color_type == COLOR_RGBALPHA ? image.AlphaScanline(y)
                                                                  : nullptr,
                      static_cast<std::size_t>(image.Width()), out);
}

} // namespace png_codec

namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

void put_be32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// A chunk laid out as it goes to the file: length, type, payload, CRC of type and payload.
class ChunkBuffer {
public:
    explicit ChunkBuffer(std::size_t max_payload) : bytes_(8 + max_payload + 4) {}

    std::uint8_t* payload() { return bytes_.data() + 8; }

    void write(ByteSink& sink, const char (&type)[5], std::size_t payload_bytes) {
        put_be32(bytes_.data(), static_cast<std::uint32_t>(payload_bytes));
        std::memcpy(bytes_.data() + 4, type, 4);
        const uLong crc = crc32(0L, bytes_.data() + 4, static_cast<uInt>(4 + payload_bytes));
        put_be32(bytes_.data() + 8 + payload_bytes, static_cast<std::uint32_t>(crc));
        sink.write(std::span(bytes_.data(), 8 + payload_bytes + 4));
    }

private:
    std::vector<std::uint8_t> bytes_;
};

class Deflater {
public:
    Deflater() {
        if (deflateInit2(&stream_, png_codec::kZlibLevel, Z_DEFLATED, png_codec::kZlibWindowBits,
                         png_codec::kZlibMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw Error("Cannot start the zlib compressor");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

} // namespace

namespace png_codec {

struct ChunkStreamWriter::State {
    explicit State(ByteSink& out) : sink(out), idat(kMaxIdatBytes) {}

    ByteSink& sink;
    Deflater deflater;
    ChunkBuffer idat;

    void reset_output() {
        deflater.stream().next_out = idat.payload();
        deflater.stream().avail_out = static_cast<uInt>(kMaxIdatBytes);
    }

    void run(int flush) {
        z_stream& z = deflater.stream();
        for (;;) {
            const int rc = deflate(&z, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                throw Error("zlib compression failed");
            }
            if (z.avail_out == 0) {
                idat.write(sink, "IDAT", kMaxIdatBytes);
                reset_output();
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0) {
                return;
            }
        }
    }
};

ChunkStreamWriter::ChunkStreamWriter(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     std::uint8_t color_type)
    : state_(std::make_unique<State>(sink)) {
    sink.write(kSignature);
    ChunkBuffer ihdr(13);
    std::uint8_t* p = ihdr.payload();
    put_be32(p, static_cast<std::uint32_t>(width));
    put_be32(p + 4, static_cast<std::uint32_t>(height));
    p[8] = 8; // bit depth: 16-bit sources keep only their high bytes
    p[9] = color_type;
    p[10] = 0; // deflate
    p[11] = 0; // adaptive filtering, here always Sub
    p[12] = 0; // no interlace
    ihdr.write(sink, "IHDR", 13);
    state_->reset_output();
}

ChunkStreamWriter::~ChunkStreamWriter() = default;

void ChunkStreamWriter::write_row(const std::uint8_t* filtered, std::size_t bytes) {
    z_stream& z = state_->deflater.stream();
    z.next_in = const_cast<Bytef*>(filtered);
    z.avail_in = static_cast<uInt>(bytes);
    state_->run(Z_NO_FLUSH);
}

void ChunkStreamWriter::finish() {
    z_stream& z = state_->deflater.stream();
    z.next_in = nullptr;
    z.avail_in = 0;
    state_->run(Z_FINISH);
    const std::size_t pending = kMaxIdatBytes - z.avail_out;
    if (pending > 0) {
        state_->idat.write(state_->sink, "IDAT", pending);
    }
    ChunkBuffer iend(0);
    iend.write(state_->sink, "IEND", 0);
}

} // namespace png_codec

void TPngImage::SaveToSink(ByteSink& sink) const {
    const std::uint8_t color_type = Header().color_type;
    if (color_type != COLOR_RGB && color_type != COLOR_RGBALPHA) {
        throw Error("Only COLOR_RGBALPHA and COLOR_RGB images can be saved");
    }
    if (Empty()) {
        throw Error("An empty image cannot be saved");
    }
    png_codec::ChunkStreamWriter writer(sink, Width(), Height(), color_type);
    std::vector<std::uint8_t> row(png_codec::filtered_row_bytes(*this));
    for (std::int32_t y = 0; y < Height(); ++y) {
        png_codec::sub_filter_row(*this, y, row.data());
        writer.write_row(row.data(), row.size());
    }
    writer.finish();
}

void TPngImage::SaveToFile(const std::string& path) const {
    AtomicFile file(path, Durability::Fast);
    SaveToSink(file);
    file.commit();
}

std::vector<std::uint8_t> EncodePng(const TPngImage& image) {
    MemorySink sink;
    image.SaveToSink(sink);
    return std::move(sink.bytes());
}

} // namespace tarnwick
