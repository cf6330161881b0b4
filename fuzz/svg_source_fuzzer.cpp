// Any byte string handed to the SVG reader either opens or raises our Error; an opened document
// draws at a few small sizes, straight and through the exact pipeline, without fault.
//
// librsvg itself is not instrumented here; what this reaches is our scan for outside references,
// the size rules, the fit and the conversion of cairo's pixels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/error.h"
#include "raster/render.h"
#include "raster/svg_source.h"

namespace {

// Drawing a document of the largest allowed size for the exact pipeline would only measure how
// fast cairo fills a gigabyte.
constexpr std::int64_t kMaxExactPixels = std::int64_t{1} << 16;

} // namespace

// librsvg 2.54 never frees the text of an internal entity declaration (libxml2 allocates it for
// librsvg's own entity table): about a hundred bytes a document, not ours to fix, and it would
// stop every run at the first DOCTYPE.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:xmlParseEntityValue\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    (void)FindExternalReference({reinterpret_cast<const char*>(data), size});
    std::unique_ptr<VectorSource> svg;
    try {
        svg = VectorSource::FromBytes({data, size});
    } catch (const Error&) {
        return 0;
    }
    try {
        const TargetSize targets[] = {{16, 16}, {7, 3}};
        for (const TargetSize& target : targets) {
            const TPngImage drawn = svg->Draw(target.width, target.height);
            if (drawn.Width() != target.width || drawn.Height() != target.height) {
                __builtin_trap();
            }
        }
        const TargetSize exact = ExactDrawingSize(*svg, targets);
        if (std::int64_t{exact.width} * exact.height <= kMaxExactPixels && exact.width > 1 &&
            exact.height > 1) {
            const TPngImage bitmap = DrawForExact(*svg, targets);
            (void)RenderToBytes(bitmap, 16, 16);
        }
    } catch (const Error&) {
    }
    return 0;
}
