// Our own PNG writer over zlib. libpng's writer would choose a smaller zlib window for small
// images; the files we write must carry exactly the stream that deflateInit2(7, Z_DEFLATED, 15,
// 8, Z_DEFAULT_STRATEGY) makes of the Sub-filtered rows, so we write the chunks ourselves.
//
// All rows go into one deflate stream with Z_NO_FLUSH and a single Z_FINISH at the end. zlib's
// output depends only on the bytes fed and the settings, not on how the input or output is
// split between calls, so feeding a row at a time gives the same stream as feeding it at once.

#include <array>
#include <cstring>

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

void sub_filter_row(const TPngImage& image, std::int32_t y, std::uint8_t* out) {
    const std::uint8_t* color = image.Scanline(y);
    const std::size_t width = static_cast<std::size_t>(image.Width());
    *out++ = 1;
    if (image.Header().color_type == COLOR_RGBALPHA) {
        const std::uint8_t* alpha = image.AlphaScanline(y);
        std::uint8_t left[4] = {0, 0, 0, 0};
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t pixel[4] = {color[x * 3 + 2], color[x * 3 + 1], color[x * 3],
                                           alpha[x]};
            for (int c = 0; c < 4; ++c) {
                *out++ = static_cast<std::uint8_t>(pixel[c] - left[c]);
                left[c] = pixel[c];
            }
        }
    } else {
        std::uint8_t left[3] = {0, 0, 0};
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t pixel[3] = {color[x * 3 + 2], color[x * 3 + 1], color[x * 3]};
            for (int c = 0; c < 3; ++c) {
                *out++ = static_cast<std::uint8_t>(pixel[c] - left[c]);
                left[c] = pixel[c];
            }
        }
    }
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

void TPngImage::SaveToSink(ByteSink& sink) const {
    const std::uint8_t color_type = Header().color_type;
    if (color_type != COLOR_RGB && color_type != COLOR_RGBALPHA) {
        throw Error("Only COLOR_RGBALPHA and COLOR_RGB images can be saved");
    }
    if (Empty()) {
        throw Error("An empty image cannot be saved");
    }

    sink.write(kSignature);
    {
        ChunkBuffer ihdr(13);
        std::uint8_t* p = ihdr.payload();
        put_be32(p, static_cast<std::uint32_t>(Width()));
        put_be32(p + 4, static_cast<std::uint32_t>(Height()));
        p[8] = 8; // bit depth: 16-bit sources keep only their high bytes
        p[9] = color_type;
        p[10] = 0; // deflate
        p[11] = 0; // adaptive filtering, here always Sub
        p[12] = 0; // no interlace
        ihdr.write(sink, "IHDR", 13);
    }

    Deflater deflater;
    z_stream& z = deflater.stream();
    ChunkBuffer idat(png_codec::kMaxIdatBytes);
    const auto reset_output = [&] {
        z.next_out = idat.payload();
        z.avail_out = static_cast<uInt>(png_codec::kMaxIdatBytes);
    };
    const auto pending_bytes = [&] {
        return png_codec::kMaxIdatBytes - z.avail_out;
    };
    reset_output();
    const auto run = [&](int flush) {
        for (;;) {
            const int rc = deflate(&z, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                throw Error("zlib compression failed");
            }
            if (z.avail_out == 0) {
                idat.write(sink, "IDAT", png_codec::kMaxIdatBytes);
                reset_output();
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0) {
                return;
            }
        }
    };

    std::vector<std::uint8_t> row(png_codec::filtered_row_bytes(*this));
    for (std::int32_t y = 0; y < Height(); ++y) {
        png_codec::sub_filter_row(*this, y, row.data());
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        run(Z_NO_FLUSH);
    }
    z.next_in = nullptr;
    z.avail_in = 0;
    run(Z_FINISH);
    if (pending_bytes() > 0) {
        idat.write(sink, "IDAT", pending_bytes());
    }

    ChunkBuffer iend(0);
    iend.write(sink, "IEND", 0);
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
