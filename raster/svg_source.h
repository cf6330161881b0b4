#pragma once

// SVG sources, drawn by librsvg through cairo.
//
// In the modes of a render: `smooth` draws every target straight from the vector
// (RenderVectorTarget); `exact` draws the document once (DrawForExact, over all of a run's
// targets) and hands that bitmap to the exact pipeline like any PNG source.
//
// An SVG is drawn straight at each target's size: the document goes into the rectangle that
// FitToTarget gives for its size (below), on a fully transparent canvas of the target size, so a
// 16 x 16 icon is the vector drawn at 16, not a bitmap made smaller.
//
// The document's size: its width and height in pixels at 96 dots per inch when it gives both in
// absolute or font units (librsvg's intrinsic size); without them, the width and height of its
// viewBox, which then give only the aspect ratio. A document with neither is refused. A declared
// size beyond the pixel limits of raster/limits.h (rounded to whole pixels) is refused at opening.
//
// SVG text is outside data. The document is handed to librsvg as bytes with no base file and
// without RSVG_HANDLE_FLAG_UNLIMITED, so librsvg resolves no file or URL (it needs a base file for
// any reference that is not inside the document or a data: URL) and keeps its own limits on
// entity expansion, element count and nesting. On top of that, a document that names an outside
// resource (an href, xml-stylesheet or CSS url() / @import that is neither "#..." nor "data:", or
// an external entity) is refused with a message, so that the user learns why a part is missing
// instead of getting a picture without it.
//
// Conversion: cairo draws premultiplied ARGB; each pixel becomes straight 8-bit RGBA as cairo's own
// PNG writer makes it, c = (p * 255 + a div 2) div a (capped at 255), and alpha 0 gives 0, 0, 0, 0.
// The bytes depend only on the document, the size and the librsvg and cairo versions.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/render_forecast.h"

namespace tarnwick {

// The longest one draw of a document may take before it is stopped, with the error "The SVG
// picture takes too long to draw (more than N seconds)". The environment variable
// TARNWICK_SVG_DRAW_SECONDS sets another (a number above 0).
inline constexpr double kSvgDrawSeconds = 30;

// cairo's image surfaces stop at this many pixels a side, below the program's own limit.
inline constexpr std::int32_t kMaxVectorDrawSide = 32767;
// No SVG text above this is read.
inline constexpr std::size_t kMaxSvgBytes = std::size_t{64} << 20;

// FitToTarget for a source size that need not be whole: the same rule (width fitted first,
// truncating, centred with an odd margin's extra pixel right or at the bottom). For whole sizes
// it gives exactly FitToTarget's result.
TargetFit FitSizeToTarget(double source_width, double source_height, std::int32_t target_width,
                          std::int32_t target_height);

class VectorSource {
public:
    // Parses the document; raises Error with the reason alone (the caller names the file).
    static std::unique_ptr<VectorSource> FromBytes(std::span<const std::uint8_t> bytes);

    ~VectorSource();
    VectorSource(const VectorSource&) = delete;
    VectorSource& operator=(const VectorSource&) = delete;

    // The document's size as described above, in pixels or viewBox units.
    double width() const { return width_; }
    double height() const { return height_; }
    // Whether the size is the document's own in pixels (else only the viewBox's aspect).
    bool has_intrinsic_size() const { return intrinsic_; }
    // The document as it is drawn: the text read, once it passed PrepareSvgText's check (with
    // that check's changes), for a set that ships the vector itself.
    const std::string& text() const { return text_; }

    TargetFit Fit(std::int32_t target_width, std::int32_t target_height) const {
        return FitSizeToTarget(width_, height_, target_width, target_height);
    }

    // A width x height RGBA image (colour type 6) with the document drawn into Fit(width,
    // height) on a transparent canvas. Sizes below 1, beyond raster/limits.h or beyond
    // kMaxVectorDrawSide are refused. Draws from several threads take turns (a librsvg handle is
    // not to be used by two at once). Each draw runs in a child process of its own (see
    // svg_source.cpp): one that takes longer than the deadline above is stopped, and one that
    // crashes inside librsvg fails with the signal's name; either raises Error, and the program
    // goes on.
    TPngImage Draw(std::int32_t width, std::int32_t height) const;
    // The same with the document in `rect`, which may reach outside the canvas.
    TPngImage draw_in_rect(std::int32_t width, std::int32_t height, const TargetFit& rect) const;

private:
    VectorSource() = default;

    struct Handle;
    std::unique_ptr<Handle> handle_;
    mutable std::mutex draw_mutex_;
    double width_ = 0;
    double height_ = 0;
    bool intrinsic_ = false;
    std::string text_;
};

// RenderTarget's counterpart for a vector drawn straight at the target's size: the picture, its
// PNG file (the writer of every output PNG) and, if `with_icon`, its icon file.
RenderedTarget RenderVectorTarget(const VectorSource& svg, std::int32_t width, std::int32_t height,
                                  bool with_icon);

// The bitmap an `exact` render starts from, for every target of one run: the document drawn once
// at its intrinsic size, rounded to whole pixels (at least 1); a document without one is drawn at
// the fitted size of the target whose fitted picture is largest (the first such target on a tie),
// so no target is made from a smaller picture. No targets and no intrinsic size is an error.
TargetSize ExactDrawingSize(const VectorSource& svg, std::span<const TargetSize> targets);
TPngImage DrawForExact(const VectorSource& svg, std::span<const TargetSize> targets);

// Why an SVG text names an outside resource, or an empty text when it names none. Exposed for the
// tests and the fuzzer; FromBytes refuses what it finds.
std::string FindExternalReference(std::string_view svg_text);

// What librsvg is asked to draw stays within bounds it can draw in a bounded time: these cases
// abort inside the library or run for minutes to hours (one text of 30 000 characters: 70 s).
inline constexpr int kMaxConvolveOrder = 16;     // an feConvolveMatrix's kernel, each side
inline constexpr int kMaxTurbulenceOctaves = 10; // an feTurbulence's numOctaves, clamped
inline constexpr std::size_t kMaxSvgEntityExpansion = std::size_t{64} << 10; // all references
inline constexpr std::size_t kMaxSvgTextRunBytes = 4096;                     // one text element
inline constexpr std::size_t kMaxSvgTextBytes = std::size_t{64} << 10;       // all of them

// The check FromBytes makes before the document reaches librsvg: the reason it is refused (an
// outside reference, a convolution kernel above kMaxConvolveOrder a side or with more values,
// entity references that expand to more than kMaxSvgEntityExpansion bytes, a parameter entity, a
// text element longer than kMaxSvgTextRunBytes or texts longer than kMaxSvgTextBytes), or an empty
// text. An feTurbulence with more than kMaxTurbulenceOctaves octaves is given that many: `prepared`
// then holds the text to draw, and is empty when the text is drawn as it is.
std::string PrepareSvgText(std::string_view svg_text, std::string& prepared);

} // namespace tarnwick
