#pragma once

// The fast way through the PNG loader for the common case: 8-bit RGB and RGBA, not interlaced, a
// plain chunk layout. The IDAT data is gathered and inflated in one call by libdeflate into a
// buffer of the exact size, and unfiltered in place.
//
// It decides nothing on its own: whenever a file is anything but a clean case it can decode to the
// same pixels libpng gives (a bad CRC, an unknown critical chunk, a short or overlong stream, a
// zlib window below 32 KiB, PLTE, tRNS it does not handle, ...), it declines and the caller loads
// the file through libpng, which gives the pixels, the message and the limits it always gave.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "raster/png_image.h"

namespace tarnwick::png_fast {

// The content of a whole PNG file in `bytes`, or nothing when libpng must decode it.
std::optional<TPngImage::Content> try_decode(std::span<const std::uint8_t> bytes);

// From the first 33 bytes of a file (signature and IHDR) and the file's size: whether reading the
// whole file into memory for try_decode is worth it, i.e. the kind it decodes and no more bytes
// than its pixels could take.
bool worth_reading_whole(std::span<const std::uint8_t> prefix, std::uint64_t file_bytes);
inline constexpr std::size_t kPrefixBytes = 33;

// The 8-bit samples a gAMA value `gamma` (in units of 1/100000) maps each sample to, for both
// loaders: s -> Round(255 * (s / 255)^(1 / (g / 100000 * 2.2))), ties to even, in extended
// precision.
std::array<std::uint8_t, 256> gamma_table(std::uint32_t gamma);

// On by default; the fuzz harness and the tests turn it off to compare with libpng's decode.
void set_enabled(bool enabled);
bool enabled();

} // namespace tarnwick::png_fast
