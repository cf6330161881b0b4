// Loading PNG files through libpng.
//
// libpng reports errors by longjmp. No C++ exception may travel through its C frames and the
// longjmp must not skip a destructor, so the protected part (decode_body) keeps only trivially
// destructible locals while it calls libpng, the callbacks only copy bytes and text into the
// Decoder that the caller owns, and the message is turned into an exception once we are back
// from the setjmp frame.
//
// Decoding goes into a fresh Content; the image takes it only when the whole file decoded, so a
// failed load leaves the image exactly as it was.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"
#include "raster/limits.h"
#include "raster/png_fast_read.h"
#include "raster/png_image.h"

namespace tarnwick {

namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Signature, IHDR length and type, width, height: enough to judge the size before libpng runs.
constexpr std::size_t kSizePrefix = 8 + 8 + 8;
constexpr std::size_t kFileBufferBytes = 1 << 16;
// Ancillary chunks are read whole into memory; none that we keep needs more than this.
constexpr png_alloc_size_t kChunkMallocMax = 8u << 20;
// No zlib stream inflates to more than 1032 times its own size (a run of 258-byte matches at
// two bits each), so a file this many times smaller than its pixel data cannot hold it.
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

ColorValue grey_value(std::uint8_t grey) {
    return ColorValue{grey} | ColorValue{grey} << 8 | ColorValue{grey} << 16;
}

struct Decoder {
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }

    // Bytes not yet handed to libpng are data[pos, size). For a file, data is file_buffer and is
    // refilled as libpng asks for more.
    bool refill() {
        if (fd < 0) {
            return false;
        }
        if (pos > 0) {
            std::memmove(file_buffer.data(), data + pos, size - pos);
            size -= pos;
            pos = 0;
        }
        for (;;) {
            const ssize_t n = ::read(fd, file_buffer.data() + size, file_buffer.size() - size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                read_errno = errno;
                return false;
            }
            size += static_cast<std::size_t>(n);
            return n > 0;
        }
    }

    // Makes at least `n` bytes available unless the input ends first.
    void ensure(std::size_t n) {
        while (size - pos < n && refill()) {
        }
    }

    void set_message(const char* text) {
        if (message[0] == '\0') {
            std::snprintf(message, sizeof message, "%s", text);
        }
    }

    png_structp png = nullptr;
    png_infop info = nullptr;

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    int fd = -1;
    // The size of the whole input when it is known (memory, a regular file), else unlimited.
    std::uint64_t input_bytes = UINT64_MAX;
    std::vector<std::uint8_t> file_buffer;
    int read_errno = 0;

    char message[256] = {};

    TPngImage::Content content;
    std::vector<std::uint8_t> interleaved; // colour and alpha together, as libpng gives them
    std::vector<png_bytep> rows;
};

void read_callback(png_structp png, png_bytep out, png_size_t length) {
    auto& d = *static_cast<Decoder*>(png_get_io_ptr(png));
    while (length > 0) {
        if (d.pos == d.size && !d.refill()) {
            d.set_message(d.read_errno != 0 ? "Read error" : "The file is truncated");
            png_error(png, d.message);
        }
        const std::size_t n = std::min(length, d.size - d.pos);
        std::memcpy(out, d.data + d.pos, n);
        d.pos += n;
        out += n;
        length -= n;
    }
}

[[noreturn]] void error_callback(png_structp png, png_const_charp text) {
    static_cast<Decoder*>(png_get_error_ptr(png))->set_message(text);
    png_longjmp(png, 1);
}

// Benign oddities (an ancillary chunk out of place, extra compressed data after the image) do
// not stop the load; libpng only warns about them.
void warning_callback(png_structp, png_const_charp) {}

std::string size_problem_text(std::int64_t width, std::int64_t height) {
    if (width == 0 || height == 0) {
        return "Invalid image size " + std::to_string(width) + " x " + std::to_string(height) +
               ": width and height must be at least 1";
    }
    return image_size_problem(width, height);
}

// Judges the signature and the declared size from the first bytes, so that a hostile header is
// refused with a message of ours before libpng or we allocate anything for it.
void check_prefix(Decoder& d) {
    d.ensure(kSizePrefix);
    const std::size_t available = d.size - d.pos;
    const std::uint8_t* p = d.data + d.pos;
    if (available == 0 && d.read_errno == 0) {
        throw Error("The file is empty");
    }
    if (std::memcmp(p, kSignature, std::min(available, sizeof kSignature)) != 0) {
        throw Error("Not a PNG file");
    }
    if (available < kSizePrefix) {
        if (d.read_errno != 0) {
            return; // reported by the caller with the system's reason
        }
        throw Error("The file is truncated");
    }
    if (read_be32(p + 8) == 13 && std::memcmp(p + 12, "IHDR", 4) == 0) {
        const std::int64_t width = read_be32(p + 16);
        const std::int64_t height = read_be32(p + 20);
        if (const std::string problem = size_problem_text(width, height); !problem.empty()) {
            throw Error(problem);
        }
    }
}

void split_row(Decoder& d, const std::uint8_t* in, std::size_t y, std::size_t width,
               std::uint8_t color_type) {
    std::uint8_t* alpha = d.content.alpha.data() + y * width;
    if (color_type == COLOR_RGBALPHA) {
        std::uint8_t* color = d.content.color.data() + y * width * 3;
        for (std::size_t x = 0; x < width; ++x) {
            color[x * 3] = in[x * 4];
            color[x * 3 + 1] = in[x * 4 + 1];
            color[x * 3 + 2] = in[x * 4 + 2];
            alpha[x] = in[x * 4 + 3];
        }
    } else {
        std::uint8_t* color = d.content.color.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            color[x] = in[x * 2];
            alpha[x] = in[x * 2 + 1];
        }
    }
}

void read_transparency(Decoder& d, int bit_depth, int color_type) {
    png_bytep trans_alpha = nullptr;
    int num_trans = 0;
    png_color_16p trans_color = nullptr;
    if ((png_get_tRNS(d.png, d.info, &trans_alpha, &num_trans, &trans_color) & PNG_INFO_tRNS) ==
        0) {
        return;
    }
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        d.content.palette_alpha.assign(trans_alpha, trans_alpha + num_trans);
        return;
    }
    if (trans_color == nullptr) {
        return;
    }
    const unsigned max_sample = (1u << bit_depth) - 1;
    // The sample as this image keeps it: the high byte of 16 bits, small grey depths scaled.
    const auto to_byte = [&](unsigned sample) {
        if (bit_depth == 16) {
            return static_cast<std::uint8_t>(sample >> 8);
        }
        return static_cast<std::uint8_t>(sample * (255 / max_sample));
    };
    if (color_type == PNG_COLOR_TYPE_GRAY) {
        // A transparent sample beyond the bit depth matches no pixel: no transparent colour.
        if (trans_color->gray > max_sample) {
            return;
        }
        d.content.has_trns = true;
        d.content.trns_color = grey_value(to_byte(trans_color->gray));
    } else if (color_type == PNG_COLOR_TYPE_RGB) {
        if (trans_color->red > max_sample || trans_color->green > max_sample ||
            trans_color->blue > max_sample) {
            return;
        }
        d.content.has_trns = true;
        d.content.trns_color = ColorValue{to_byte(trans_color->red)} |
                               ColorValue{to_byte(trans_color->green)} << 8 |
                               ColorValue{to_byte(trans_color->blue)} << 16;
    }
}

// gAMA reaches us as an "unknown" chunk, so libpng keeps no gamma state and converts nothing;
// the first one before the image data counts.
std::uint32_t read_gamma(Decoder& d) {
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(d.png, d.info, &chunks);
    for (int i = 0; i < count; ++i) {
        if (std::memcmp(chunks[i].name, "gAMA", 4) == 0 && chunks[i].size == 4) {
            return read_be32(chunks[i].data);
        }
    }
    return 0;
}

// Runs under libpng's setjmp: only trivially destructible locals while libpng is called.
// Exceptions thrown here (our own size check, bad_alloc) pass through our frames only.
void decode_body(Decoder& d) {
    png_read_info(d.png, d.info);

    png_uint_32 png_width = 0;
    png_uint_32 png_height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int interlace = 0;
    png_get_IHDR(d.png, d.info, &png_width, &png_height, &bit_depth, &color_type, &interlace,
                 nullptr, nullptr);
    if (!image_size_allowed(png_width, png_height) || png_width == 0 || png_height == 0) {
        throw Error(size_problem_text(png_width, png_height));
    }
    const std::size_t width = png_width;
    const std::size_t height = png_height;
    // A header of a few dozen bytes may declare a picture of a gigabyte; refusing one that its
    // file is too small to hold keeps a short hostile file from costing that much memory and
    // time before its data runs out.
    const std::uint64_t least_data_bits = std::uint64_t{width} * height *
                                          png_get_channels(d.png, d.info) *
                                          static_cast<std::uint64_t>(bit_depth);
    if (least_data_bits / 8 / kMaxInflateRatio > d.input_bytes) {
        throw Error("The file is too small for an image of " + std::to_string(width) + " x " +
                    std::to_string(height));
    }

    d.content.header = {static_cast<std::int32_t>(png_width), static_cast<std::int32_t>(png_height),
                        static_cast<std::uint8_t>(bit_depth),
                        static_cast<std::uint8_t>(color_type)};
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        if ((png_get_PLTE(d.png, d.info, &palette, &entries) & PNG_INFO_PLTE) != 0) {
            d.content.palette.resize(static_cast<std::size_t>(entries) * 3);
            for (int i = 0; i < entries; ++i) {
                d.content.palette[static_cast<std::size_t>(i) * 3] = palette[i].red;
                d.content.palette[static_cast<std::size_t>(i) * 3 + 1] = palette[i].green;
                d.content.palette[static_cast<std::size_t>(i) * 3 + 2] = palette[i].blue;
            }
        }
    }
    read_transparency(d, bit_depth, color_type);
    const std::uint32_t gamma = read_gamma(d);

    // Only layout changes: one byte a sample (the high byte of 16-bit samples, which
    // png_set_strip_16 takes as it is, without rounding), colour in blue, green, red order.
    if (bit_depth == 16) {
        png_set_strip_16(d.png);
    }
    if (bit_depth < 8) {
        png_set_packing(d.png);
    }
    if (color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_RGB_ALPHA) {
        png_set_bgr(d.png);
    }
    const int passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);

    const std::size_t channels = png_get_channels(d.png, d.info);
    const std::size_t row_bytes = png_get_rowbytes(d.png, d.info);
    if (row_bytes != width * channels || png_get_bit_depth(d.png, d.info) != 8) {
        throw Error("Unsupported row layout");
    }
    const bool has_alpha =
        color_type == PNG_COLOR_TYPE_GRAY_ALPHA || color_type == PNG_COLOR_TYPE_RGB_ALPHA;
    const std::size_t color_bytes = has_alpha ? channels - 1 : channels;
    const std::size_t pixels = width * height;

    if (!has_alpha) {
        // libpng writes the rows straight into the image.
        d.content.color.resize(pixels * color_bytes);
        if (passes > 1) {
            d.rows.resize(height);
            for (std::size_t y = 0; y < height; ++y) {
                d.rows[y] = d.content.color.data() + y * row_bytes;
            }
            png_read_image(d.png, d.rows.data());
        } else {
            for (std::size_t y = 0; y < height; ++y) {
                png_read_row(d.png, d.content.color.data() + y * row_bytes, nullptr);
            }
        }
    } else if (passes > 1) {
        // Interlaced rows need the whole picture at once; the colour bytes are then compacted in
        // place so that the peak stays one interleaved copy plus the alpha plane.
        d.interleaved.resize(pixels * channels);
        d.rows.resize(height);
        for (std::size_t y = 0; y < height; ++y) {
            d.rows[y] = d.interleaved.data() + y * row_bytes;
        }
        png_read_image(d.png, d.rows.data());
        d.content.alpha.resize(pixels);
        std::uint8_t* buffer = d.interleaved.data();
        for (std::size_t i = 0; i < pixels; ++i) {
            d.content.alpha[i] = buffer[i * channels + channels - 1];
            for (std::size_t c = 0; c < color_bytes; ++c) {
                buffer[i * color_bytes + c] = buffer[i * channels + c];
            }
        }
        d.interleaved.resize(pixels * color_bytes);
        d.content.color.swap(d.interleaved);
    } else {
        d.content.color.resize(pixels * color_bytes);
        d.content.alpha.resize(pixels);
        d.interleaved.resize(row_bytes);
        for (std::size_t y = 0; y < height; ++y) {
            png_read_row(d.png, d.interleaved.data(), nullptr);
            split_row(d, d.interleaved.data(), y, width, static_cast<std::uint8_t>(color_type));
        }
    }
    // Reads up to IEND, so a file cut after its image data or with a damaged chunk there fails.
    png_read_end(d.png, nullptr);

    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) {
        const auto scale = static_cast<std::uint8_t>(255 / ((1 << bit_depth) - 1));
        for (std::uint8_t& sample : d.content.color) {
            sample = static_cast<std::uint8_t>(sample * scale);
        }
    }
    // Every colour sample goes through the table, whatever the colour type: grey samples (after
    // their widening to 8 bits), and a palette picture's colours through its entries, since its
    // pixels are indices. Alpha is no colour and stays as stored.
    if (gamma != 0) {
        const auto table = png_fast::gamma_table(gamma);
        std::vector<std::uint8_t>& samples =
            color_type == PNG_COLOR_TYPE_PALETTE ? d.content.palette : d.content.color;
        for (std::uint8_t& sample : samples) {
            sample = table[sample];
        }
        // A grey tRNS names a sample as the image holds it, so it moves with the samples; the
        // transparent pixels stay the ones the file marks.
        if (color_type == PNG_COLOR_TYPE_GRAY && d.content.has_trns) {
            d.content.trns_color = grey_value(table[d.content.trns_color & 0xFF]);
        }
    }
}

bool decode_protected(Decoder& d) {
    if (setjmp(png_jmpbuf(d.png)) != 0) {
        return false;
    }
    decode_body(d);
    return true;
}

// Decodes everything from d's input. Failures raise Error with a text that says what is wrong
// with the data; a failing read leaves d.read_errno set.
TPngImage::Content decode(Decoder& d) {
    check_prefix(d);
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, error_callback, warning_callback);
    if (d.png == nullptr) {
        throw std::bad_alloc();
    }
    d.info = png_create_info_struct(d.png);
    if (d.info == nullptr) {
        throw std::bad_alloc();
    }
    png_set_read_fn(d.png, &d, read_callback);
    png_set_user_limits(d.png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(d.png, kChunkMallocMax);
    // A damaged chunk fails the load whether or not the chunk is one we use.
    png_set_crc_action(d.png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    // Every ancillary chunk but tRNS is skipped unread (its CRC still checked); gAMA is kept
    // raw so that our own gamma rule applies, not libpng's.
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static constexpr png_byte kGammaChunk[] = {'g', 'A', 'M', 'A', '\0'};
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_ALWAYS, kGammaChunk, 1);

    if (!decode_protected(d)) {
        throw Error(d.message[0] != '\0' ? d.message : "Invalid data");
    }
    return std::move(d.content);
}

// The fast path's decode of what it recognises as a clean common case (raster/png_fast_read.h);
// nothing, and libpng decodes, for everything else. Running out of memory there is left to the
// libpng path to report.
std::optional<TPngImage::Content> try_fast(std::span<const std::uint8_t> bytes) {
    if (!png_fast::enabled()) {
        return std::nullopt;
    }
    try {
        return png_fast::try_decode(bytes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// A regular file of a kind the fast path decodes, read whole with pread (the descriptor's offset
// stays at the start for libpng); nothing when it is not one or its reading failed, which the
// libpng path then reports as it always did.
std::optional<TPngImage::Content> try_fast_file(int fd, const struct stat& st) {
    if (!png_fast::enabled() || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return std::nullopt;
    }
    const auto read_at = [fd](std::uint8_t* out, std::size_t size, off_t offset) {
        while (size > 0) {
            const ssize_t n = ::pread(fd, out, size, offset);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            out += n;
            size -= static_cast<std::size_t>(n);
            offset += n;
        }
        return true;
    };
    std::uint8_t prefix[png_fast::kPrefixBytes];
    const auto file_bytes = static_cast<std::uint64_t>(st.st_size);
    if (file_bytes < sizeof prefix || !read_at(prefix, sizeof prefix, 0) ||
        !png_fast::worth_reading_whole(prefix, file_bytes)) {
        return std::nullopt;
    }
    try {
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(file_bytes));
        if (!read_at(whole.data(), whole.size(), 0)) {
            return std::nullopt;
        }
        return png_fast::try_decode(whole);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace

void TPngImage::LoadFromMemory(std::span<const std::uint8_t> bytes) {
    if (std::optional<Content> fast = try_fast(bytes)) {
        replace_content(std::move(*fast));
        return;
    }
    Decoder d;
    d.data = bytes.data();
    d.size = bytes.size();
    d.input_bytes = bytes.size();
    Content content;
    try {
        content = decode(d);
    } catch (const Error& e) {
        throw Error(std::string("Invalid PNG image. ") + e.what());
    } catch (const std::bad_alloc&) {
        throw Error("Not enough memory to load the PNG image");
    }
    replace_content(std::move(content));
}

void TPngImage::LoadFromFile(const std::string& path) {
    struct stat st {};
    const UniqueFd fd = open_for_reading(path, &st);
    if (std::optional<Content> fast = try_fast_file(fd.get(), st)) {
        replace_content(std::move(*fast));
        return;
    }

    Decoder d;
    d.fd = fd.get();
    d.input_bytes = static_cast<std::uint64_t>(st.st_size);
    d.file_buffer.resize(kFileBufferBytes);
    d.data = d.file_buffer.data();
    Content content;
    try {
        content = decode(d);
    } catch (const Error& e) {
        if (d.read_errno != 0) {
            throw cannot_open_error(path, d.read_errno);
        }
        throw Error("Invalid PNG file \"" + escape_controls(path) + "\". " + e.what());
    } catch (const std::bad_alloc&) {
        throw Error("Not enough memory to load \"" + escape_controls(path) + "\"");
    }
    if (d.read_errno != 0) {
        throw cannot_open_error(path, d.read_errno);
    }
    replace_content(std::move(content));
}

} // namespace tarnwick
