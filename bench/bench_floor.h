#pragma once

// The single-core floor the whole-job benchmarks compare against: each output's filtered rows
// deflated as one zlib stream at the writer's settings, on one core.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/png_image.h"
#include "raster/resample_mode.h"

namespace tarnwick::bench {

// The filtered rows of the PNG that RenderToFile writes for `source` at width x height, as one
// block: the input of that file's deflate.
std::vector<std::uint8_t> filtered_output(const TPngImage& source, std::int32_t width,
                                          std::int32_t height, ResampleMode mode);

// zlib at the writer's settings, one stream, into `out`. Returns the compressed size.
std::size_t deflate_level7(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out);

} // namespace tarnwick::bench
