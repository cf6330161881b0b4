// Any byte string handed to the WebP reader either decodes or raises our Error; a decoded picture
// is 8-bit RGBA of a size within the limits, and renders and encodes.
#include <cstddef>
#include <cstdint>
#include <webp/decode.h>

#include "fuzz/decoded_source_check.h"
#include "platform/error.h"
#include "raster/limits.h"
#include "raster/render.h"
#include "raster/source.h"

namespace {

// As for JPEG: a small lossless file can hold a very large flat picture, which decodes correctly
// but slowly; such inputs stop at the header here.
constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    int width = 0;
    int height = 0;
    if (WebPGetInfo(data, size, &width, &height) &&
        std::int64_t{width} * height > kMaxDecodedPixels) {
        return 0;
    }
    try {
        fuzz::check_decoded_source(DecodeWebp({data, size}));
    } catch (const Error&) {
    }
    return 0;
}
