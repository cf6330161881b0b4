// Any byte string handed to the PNG loader either loads or raises our Error; a loaded image can
// be rendered and encoded without fault.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/error.h"
#include "raster/png_image.h"
#include "raster/render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    TPngImage image;
    try {
        image.LoadFromMemory({data, size});
    } catch (const Error&) {
        return 0;
    }
    (void)image.ToRgba();
    const std::uint8_t type = image.Header().color_type;
    if ((type == COLOR_RGB || type == COLOR_RGBALPHA) && image.Width() > 1 && image.Height() > 1 &&
        static_cast<std::int64_t>(image.Width()) * image.Height() <= 1 << 20) {
        try {
            auto composed = ComposeTarget(image, 7, 5);
            MemorySink sink;
            composed->SaveToSink(sink);
        } catch (const Error&) {
        }
    }
    return 0;
}
