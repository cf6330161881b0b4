#pragma once

// What the lint (jobs/lint.h) needs to know of a source before a preset is run: where its content
// lies once fitted into an icon's canvas, how much of the canvas it covers and how much of it is
// transparent. Distances are in sides of a square canvas centred on (0, 0), so one measurement
// holds for every size a preset draws the source at.

#include <cstdint>
#include <vector>

#include "raster/png_image.h"

namespace tarnwick {

// A pixel counts as content from this alpha on (a tenth of opaque): a faint glow or the
// anti-aliased rim of a logo does not make it reach an edge.
inline constexpr std::uint8_t kContentAlpha = 26;

// The source's alpha, one byte a pixel, rows from the top: 255 throughout for a picture without
// transparency.
struct AlphaPlane {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> alpha;
};
AlphaPlane AlphaPlaneOf(const TPngImage& source);

struct SourceMeasure {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool has_content = false;
    // The content's bounding box in source pixels: [left, right) x [top, bottom).
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    // The alpha summed over the source and divided by the area of the square the source is fitted
    // into (its longer side squared): the share of an icon's canvas the logo covers.
    double coverage = 0.0;
    // The share of the source's own area that is not opaque, weighted by how transparent: what a
    // flattened icon fills with its background colour.
    double transparent_share = 0.0;
};
SourceMeasure MeasureSource(const AlphaPlane& plane);

// The content of the source fitted (aspect kept, centred) into the centred square box of side
// `padding` of a canvas of side 1, as PaddedBoxOf and the fit of every render place it.
struct PlacedContent {
    // The farthest point of any content pixel from the canvas centre.
    double farthest = 0.0;
    // The least distance from the content's bounding box to an edge of the canvas.
    double edge_gap = 0.5;
    // The share of the content's alpha that lies outside the centred circle of radius `radius`
    // (counted by pixel centres).
    double outside_share = 0.0;
};
PlacedContent MeasurePlacement(const AlphaPlane& plane, double padding, double radius);

// The contrast ratio of two colours by WCAG 2.x (relative luminance of sRGB): from 1 (the same
// luminance) to 21 (black on white).
double ContrastRatio(ColorValue a, ColorValue b);

// The share of the logo's rim -- its content pixels beside a pixel that is not content -- whose
// colour has a contrast ratio under `ratio` with `background`: how much of its outline is lost
// when its transparency is filled with that colour. 0 for a picture without a rim.
double RimShareNear(const TPngImage& source, const AlphaPlane& plane, ColorValue background,
                    double ratio);

} // namespace tarnwick
