// The document a set ships as favicon.svg (raster/svg_text.h), from any bytes: the pass never
// reads past the text and only leaves things out, and what it leaves has nothing more to leave
// out when the text was well-formed enough to end every comment and instruction it began.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "raster/svg_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string once = SvgWithoutCommentsOrInstructions(text);
    if (once.size() > text.size()) {
        __builtin_trap();
    }
    const std::string twice = SvgWithoutCommentsOrInstructions(once);
    if (twice.size() > once.size()) {
        __builtin_trap();
    }
    return 0;
}
