// Any byte string handed to the PNG loader either loads or raises our Error; a loaded image can
// be rendered and encoded without fault.
//
// Almost every mutation of a PNG breaks a chunk's CRC, which stops the loader at that chunk. So
// each input is loaded as it is and then, when that differs, once more with every chunk's CRC
// made right, which lets the mutations reach the chunk contents, the zlib stream and the pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

#include "platform/error.h"
#include "raster/png_image.h"
#include "raster/render.h"

namespace {

std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// The input with the CRC of every whole chunk after the signature recomputed.
std::vector<std::uint8_t> with_good_crcs(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out(data, data + size);
    std::size_t pos = 8;
    while (pos + 12 <= size) {
        const std::uint32_t length = read_be32(out.data() + pos);
        if (length > size - pos - 12) {
            break;
        }
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + pos + 4, length + 4);
        std::uint8_t* p = out.data() + pos + 8 + length;
        p[0] = static_cast<std::uint8_t>(crc >> 24);
        p[1] = static_cast<std::uint8_t>(crc >> 16);
        p[2] = static_cast<std::uint8_t>(crc >> 8);
        p[3] = static_cast<std::uint8_t>(crc);
        pos += 12 + length;
    }
    return out;
}

void load_and_use(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    TPngImage image;
    try {
        image.LoadFromMemory({data, size});
    } catch (const Error&) {
        return;
    }
    // A valid picture of the largest allowed size fits in 33 KB (a 1-bit 16384 x 16384 of one
    // colour) and takes a second or so to load here; going on to show or render it would only
    // measure how fast we touch a gigabyte, so the steps after the load get smaller pictures.
    const std::int64_t pixels = static_cast<std::int64_t>(image.Width()) * image.Height();
    (void)image.GetTransparencyMode();
    (void)image.TransparentColor();
    if (pixels <= std::int64_t{1} << 22) {
        (void)image.ToRgba();
    }
    const std::uint8_t type = image.Header().color_type;
    if ((type == COLOR_RGB || type == COLOR_RGBALPHA) && image.Width() > 1 && image.Height() > 1 &&
        pixels <= std::int64_t{1} << 20) {
        try {
            auto composed = ComposeTarget(image, 7, 5);
            MemorySink sink;
            composed->SaveToSink(sink);
        } catch (const Error&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    load_and_use(data, size);
    const std::vector<std::uint8_t> fixed = with_good_crcs(data, size);
    if (size > 0 && std::memcmp(fixed.data(), data, size) != 0) {
        load_and_use(fixed.data(), fixed.size());
    }
    return 0;
}
