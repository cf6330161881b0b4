// JPEG sources through libjpeg-turbo, with the EXIF orientation applied.
//
// libjpeg reports errors by longjmp, like libpng: the decoder state and every buffer live in a
// JpegDecoder that the caller owns, the function holding the setjmp keeps only trivially
// destructible locals, and the message becomes an exception once we are back from the setjmp
// frame. Our own exceptions (a size check, bad_alloc) are raised in our frames only.
//
// Decoding uses libjpeg's defaults (the accurate integer DCT, smooth chroma upsampling), which are
// also what other readers built on libjpeg-turbo use, so the pixels agree with theirs.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <new>

#include "platform/error.h"
#include "raster/limits.h"
#include "raster/source.h"

namespace tarnwick {

namespace {

// A Huffman-coded JPEG spends at least one bit on every 8 x 8 block of its largest component, so
// a file this many times smaller than its pixel count cannot hold the picture. Arithmetic coding
// can go far below a bit a block, so those files get a much looser bound.
constexpr std::uint64_t kMaxPixelsPerByteHuffman = 8 * 64;
constexpr std::uint64_t kMaxPixelsPerByteArithmetic = 8 * 64 * 64;
// libjpeg's own working memory (a progressive file keeps every coefficient of the picture).
constexpr long kMaxDecoderMemory = 1536L << 20;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void error_exit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings (extraneous bytes, a premature end that libjpeg pads) do not stop the load, but a
// corrupt-data warning means the picture is damaged: it fails like an error.
void emit_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) {
        error_exit(cinfo);
    }
}

struct JpegDecoder {
    JpegDecoder() {
        cinfo.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = error_exit;
        errors.base.emit_message = emit_message;
        errors.message[0] = '\0';
    }
    ~JpegDecoder() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    bool created = false;
    int orientation = 1;
    TPngImage::Content content;
};

std::uint16_t read16(const std::uint8_t* p, bool big_endian) {
    return big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                      : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t read32(const std::uint8_t* p, bool big_endian) {
    return big_endian ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                            std::uint32_t{p[2]} << 8 | p[3]
                      : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[1]} << 8 | p[0];
}

void check_size(JpegDecoder& d, std::size_t input_bytes) {
    const std::int64_t width = d.cinfo.image_width;
    const std::int64_t height = d.cinfo.image_height;
    if (width == 0 || height == 0) {
        throw Error("Invalid image size " + std::to_string(width) + " x " + std::to_string(height) +
                    ": width and height must be at least 1");
    }
    if (const std::string problem = image_size_problem(width, height); !problem.empty()) {
        throw Error(problem);
    }
    const std::uint64_t ratio =
        d.cinfo.arith_code ? kMaxPixelsPerByteArithmetic : kMaxPixelsPerByteHuffman;
    if (static_cast<std::uint64_t>(width * height) / ratio > input_bytes) {
        throw Error("The file is too small for an image of " + std::to_string(width) + " x " +
                    std::to_string(height));
    }
    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK) {
        throw Error("CMYK JPEG files are not supported");
    }
}

// Runs under the setjmp of decode_protected.
void decode_body(JpegDecoder& d, std::span<const std::uint8_t> bytes) {
    jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    check_size(d, bytes.size());
    // The first APP1 segment that is Exif counts (another APP1 may carry XMP).
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            d.orientation = ExifOrientation({m->data, m->data_length});
            break;
        }
    }
    // Colour straight into the image's blue, green, red rows.
    d.cinfo.out_color_space = JCS_EXT_BGR;
    d.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_start_decompress(&d.cinfo);
    if (d.cinfo.output_components != 3) {
        throw Error("Unsupported colour layout");
    }
    const std::size_t width = d.cinfo.output_width;
    const std::size_t height = d.cinfo.output_height;
    d.content.header = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 8,
                        COLOR_RGBALPHA};
    d.content.color.resize(width * height * 3);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = d.content.color.data() + d.cinfo.output_scanline * width * 3;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    d.content.alpha.assign(width * height, 255);
}

bool decode_protected(JpegDecoder& d, std::span<const std::uint8_t> bytes) {
    if (setjmp(d.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    decode_body(d, bytes);
    return true;
}

// The picture turned as EXIF orientation `o` says: output pixel (x, y) takes stored pixel
// (sx, sy). 2, 3 and 4 mirror or turn it by half; 5 to 8 swap width and height.
TPngImage::Content orient(const TPngImage::Content& in, int o) {
    const std::size_t w = static_cast<std::size_t>(in.header.width);
    const std::size_t h = static_cast<std::size_t>(in.header.height);
    const bool swap = o >= 5;
    const std::size_t ow = swap ? h : w;
    const std::size_t oh = swap ? w : h;
    TPngImage::Content out;
    out.header = in.header;
    out.header.width = static_cast<std::int32_t>(ow);
    out.header.height = static_cast<std::int32_t>(oh);
    out.color.resize(ow * oh * 3);
    out.alpha.assign(ow * oh, 255);
    for (std::size_t y = 0; y < oh; ++y) {
        for (std::size_t x = 0; x < ow; ++x) {
            std::size_t sx = x;
            std::size_t sy = y;
            switch (o) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            default:
                break;
            }
            std::memcpy(out.color.data() + (y * ow + x) * 3, in.color.data() + (sy * w + sx) * 3,
                        3);
        }
    }
    return out;
}

} // namespace

int ExifOrientation(std::span<const std::uint8_t> segment) {
    // "Exif\0\0", then a TIFF header: byte order, 42, the offset of the first IFD.
    if (segment.size() < 6 + 8 || std::memcmp(segment.data(), "Exif\0\0", 6) != 0) {
        return 1;
    }
    const std::span<const std::uint8_t> tiff = segment.subspan(6);
    bool big_endian = false;
    if (tiff[0] == 'M' && tiff[1] == 'M') {
        big_endian = true;
    } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
        return 1;
    }
    if (read16(tiff.data() + 2, big_endian) != 42) {
        return 1;
    }
    const std::uint32_t ifd = read32(tiff.data() + 4, big_endian);
    if (ifd > tiff.size() || tiff.size() - ifd < 2) {
        return 1;
    }
    const std::size_t entries = read16(tiff.data() + ifd, big_endian);
    // Each entry: tag, type, count (4), value or offset (4).
    if ((tiff.size() - ifd - 2) / 12 < entries) {
        return 1;
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = tiff.data() + ifd + 2 + i * 12;
        if (read16(entry, big_endian) != 0x0112) {
            continue;
        }
        // SHORT, one value, kept in the first two bytes of the value field.
        if (read16(entry + 2, big_endian) != 3 || read32(entry + 4, big_endian) != 1) {
            return 1;
        }
        const int value = read16(entry + 8, big_endian);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

TPngImage DecodeJpeg(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        throw Error("The file is empty");
    }
    JpegDecoder d;
    if (!decode_protected(d, bytes)) {
        throw Error(d.errors.message[0] != '\0' ? d.errors.message : "Invalid data");
    }
    TPngImage::Content content =
        d.orientation == 1 ? std::move(d.content) : orient(d.content, d.orientation);
    return TPngImage(std::make_shared<const TPngImage::Content>(std::move(content)));
}

} // namespace tarnwick
