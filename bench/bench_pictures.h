#pragma once

// Pictures the benchmarks work on, made by our own code so that every run sees the same bytes.

#include <cstdint>
#include <string>

#include "raster/png_image.h"

namespace tarnwick::bench {

// A square RGBA picture with the texture of real artwork: smooth gradients and rings, hard-edged
// stripes, a little grain, and a transparent surround reached through a soft edge.
TPngImage textured_source(std::int32_t side);

// The colour types a listed file of the directory batch may have.
enum class FileKind { Rgb, Rgba, Palette, Grey };

// A PNG file of `kind` and the given size, written through libpng's own writer (our writer makes
// only RGB and RGBA). The picture is a gradient with a pattern that depends on `seed`.
void write_listed_png(const std::string& path, FileKind kind, std::int32_t width,
                      std::int32_t height, std::uint32_t seed);

// An RGBA picture written through libpng's own writer, with its choice of filter per row, as the
// sources users bring are mostly written by other programs.
void write_with_libpng(const std::string& path, const TPngImage& picture);

} // namespace tarnwick::bench
