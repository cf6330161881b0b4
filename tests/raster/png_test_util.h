#pragma once

// Test-only PNG tools: a fixture writer over libpng's own writer that makes every kind of PNG,
// chunk-level editing for damaged files, and an independent decode through libpng's simplified
// API to cross-check what our writer produces.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::testing {

struct PngChunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// Splits a PNG file into its chunks; checks the signature and every CRC with gtest assertions.
std::vector<PngChunk> parse_chunks(const std::vector<std::uint8_t>& file);
// Signature followed by the chunks, each with its correct length and CRC.
std::vector<std::uint8_t> build_png(const std::vector<PngChunk>& chunks);
std::vector<std::uint8_t> be32(std::uint32_t value);
// One deflate call over all the bytes at once, with the PNG writer's settings.
std::vector<std::uint8_t> deflate_at_once(const std::vector<std::uint8_t>& data);

struct PngFixture {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int bit_depth = 8;
    int color_type = 6;
    bool interlaced = false;
    // width * height * channels sample values, rows from the top, each below 2^bit_depth.
    std::vector<std::uint16_t> samples;
    std::vector<std::array<std::uint8_t, 3>> palette;       // type 3
    std::vector<std::uint8_t> palette_alpha;                // type 3 tRNS
    std::optional<std::array<std::uint16_t, 3>> trns;       // types 0 (first value) and 2
    std::vector<std::pair<std::string, std::string>> texts; // tEXt, and zTXt for odd entries
};

int channels_of(int color_type);
// A deterministic pseudo-random sample sequence for a fixture, below 2^bit_depth (and below the
// palette size for type 3).
std::vector<std::uint16_t> noise_samples(const PngFixture& fixture, std::uint32_t seed);
std::vector<std::uint8_t> write_fixture_png(const PngFixture& fixture);

// Inserts a chunk right after IHDR.
std::vector<std::uint8_t> insert_after_ihdr(const std::vector<std::uint8_t>& file,
                                            const PngChunk& chunk);

// Decoded by libpng's simplified reader into 8-bit R, G, B, A (no colour-space conversion
// asked for: the file carries no gAMA). Fails the test on a decode error.
std::vector<std::uint8_t> decode_rgba_independently(const std::vector<std::uint8_t>& file,
                                                    std::uint32_t& width, std::uint32_t& height);

} // namespace tarnwick::testing
