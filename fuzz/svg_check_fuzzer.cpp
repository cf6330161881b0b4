// The checks an SVG text goes through before librsvg sees it (outside references with CSS
// escapes, kernels, entities, texts, octaves), on any bytes: they never fail but by their
// answer, and what they prepare is settled, so checking it again finds nothing to change.
//
// librsvg is not called here: this harness is the fast one over our own lexical passes, which
// fuzz_svg_source reaches only behind a process for every draw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "raster/svg_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string outside = FindExternalReference(text);
    std::string prepared;
    const std::string problem = PrepareSvgText(text, prepared);
    // An outside reference is always the reason given, whatever else the text holds.
    if (!outside.empty() && problem != outside) {
        __builtin_trap();
    }
    if (!problem.empty() || prepared.empty()) {
        return 0;
    }
    // Only numOctaves values were edited, each to the limit, and the edited text passes as it is.
    if (prepared.size() > size + size * 2 + 2 || prepared == text) {
        __builtin_trap();
    }
    std::string again;
    if (!PrepareSvgText(prepared, again).empty() || !again.empty()) {
        __builtin_trap();
    }
    return 0;
}
