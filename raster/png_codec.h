#pragma once

// The pieces of the PNG writer that the benchmarks time on their own.

#include <cstddef>
#include <cstdint>

#include "raster/png_image.h"

namespace tarnwick::png_codec {

// The writer's zlib settings: deflateInit2(level 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY).
inline constexpr int kZlibLevel = 7;
inline constexpr int kZlibWindowBits = 15;
inline constexpr int kZlibMemLevel = 8;
// No IDAT payload is longer; each chunk is filled to this before the next one starts.
inline constexpr std::size_t kMaxIdatBytes = 65535;

// Samples of one written pixel: 3 for colour type 2 (R, G, B), 4 for type 6 (R, G, B, A).
std::size_t written_channels(const TPngImage& image);

// The filter byte and the samples of one row as they go into the zlib stream.
std::size_t filtered_row_bytes(const TPngImage& image);

// Row y with filter type 1 (Sub): each byte minus the same sample of the pixel to its left
// (0 left of the first pixel), modulo 256, after the filter byte 1.
void sub_filter_row(const TPngImage& image, std::int32_t y, std::uint8_t* out);

} // namespace tarnwick::png_codec
