#pragma once

// The one step that loads a source file, for every host and command: the window's drop and open
// dialog, and every command of tarnwick-batch that takes a SOURCE. A PNG, JPEG, WebP or SVG file
// (raster/source.h) becomes what a host holds and hands to its target writer.

#include <memory>
#include <string>

#include "raster/png_image.h"
#include "raster/svg_source.h"

namespace tarnwick {

struct LoadedSource {
    // The picture the host holds as its source image (the window shows it): a bitmap source's
    // decoded picture; for an SVG, the document drawn at its own size, or, when it gives none,
    // with its viewBox fitted into kVectorPictureSide pixels a side. The writer does not render an
    // SVG's targets from it (see TargetWriter::vector).
    TPngImage picture;
    // The drawing of an SVG source; null for a bitmap. Read-only, so the writer and its workers
    // may share it.
    std::shared_ptr<const VectorSource> vector;
};

// The size an SVG without a size of its own is shown at in the window.
inline constexpr std::int32_t kVectorPictureSide = 512;

// Opens `path` with OpenSource: a PNG gives exactly the picture and the messages its loader
// always gave.
LoadedSource LoadSourceFile(const std::string& path);

} // namespace tarnwick
