#pragma once

// Hand-made PNG files for the limit tests: chunks with their CRCs, so a test can declare any
// header and any amount of compressed data.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

std::vector<std::uint8_t> png_chunk(const std::string& type, const std::vector<std::uint8_t>& data);

// Signature, IHDR (no interlace), the given IDAT payload in chunks of at most 65535 bytes, IEND.
std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height,
                                   std::uint8_t bit_depth, std::uint8_t color_type,
                                   const std::vector<std::uint8_t>& zlib);

// `raw` compressed at zlib's best ratio.
std::vector<std::uint8_t> deflate_bytes(const std::vector<std::uint8_t>& raw);

// A zlib stream of `inflated_bytes` zero bytes (row filter 0, black and clear), built in pieces so
// that the test never holds the inflated data.
std::vector<std::uint8_t> zero_stream(std::uint64_t inflated_bytes);

} // namespace tarnwick::testing
