// Any byte string handed to the JPEG reader either decodes or raises our Error; a decoded picture
// is 8-bit RGBA of a size within the limits, and renders and encodes.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>

#include "fuzz/decoded_source_check.h"
#include "platform/error.h"
#include "raster/limits.h"
#include "raster/render.h"
#include "raster/source.h"

namespace {

// A file of under 64 KiB may declare and really hold a picture of hundreds of megapixels (a
// flat arithmetic-coded one); decoding it is correct but takes seconds, which libFuzzer would
// count as a hang, so such inputs stop at the header here.
constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 22;

struct Quiet {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void quiet_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Quiet*>(cinfo->err)->jump, 1);
}

// The declared size, or 0 when the header does not read.
std::uint64_t declared_pixels(const std::uint8_t* data, std::size_t size) {
    jpeg_decompress_struct cinfo{};
    Quiet errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = quiet_exit;
    errors.base.emit_message = [](j_common_ptr, int) {
    };
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    const std::uint64_t pixels = std::uint64_t{cinfo.image_width} * cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    if (size > 0 && declared_pixels(data, size) > kMaxDecodedPixels) {
        return 0;
    }
    try {
        fuzz::check_decoded_source(DecodeJpeg({data, size}));
    } catch (const Error&) {
    }
    return 0;
}
