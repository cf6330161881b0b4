#pragma once

// Opening a source picture of any kind the program takes: PNG, JPEG, WebP and SVG, told apart by
// their first bytes, never by the file name.
//
// A bitmap source (PNG, JPEG, WebP) becomes a TPngImage. A PNG goes through the PNG loader as it
// always has (TPngImage::LoadFromFile), so its pictures, colour types and messages are the same
// bytes as before; JPEG and WebP become 8-bit RGBA images of colour type 6, every alpha byte 255
// for a JPEG. Every bitmap then goes through the same pipelines as a PNG.
//
// A vector source (SVG) stays a vector: raster/svg_source.h draws it at each target's fitted size.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "raster/png_image.h"
#include "raster/svg_source.h"

namespace tarnwick {

enum class SourceKind { Png, Jpeg, Webp, Svg };

// What the first bytes of a file say it is. Anything that is not recognisably JPEG, WebP or SVG
// counts as PNG, so that the PNG loader gives the messages it always gave for an empty, cut or
// foreign file. An SVG is XML text whose root element, after the XML declaration, comments,
// processing instructions and a DOCTYPE, is svg (or holds "<svg" within its first 4 KiB); when
// `head` ends inside that prolog it is no SVG, and OpenSource then looks at the whole file.
SourceKind SniffSource(std::span<const std::uint8_t> head);

// No encoded JPEG, WebP or SVG file above this is read; a PNG file is streamed by its loader and
// is bounded by its pixel limits alone.
inline constexpr std::uint64_t kMaxEncodedSourceBytes = std::uint64_t{1} << 30;

class Source {
public:
    explicit Source(SourceKind kind, std::shared_ptr<const TPngImage> bitmap)
        : kind_(kind), bitmap_(std::move(bitmap)) {}
    explicit Source(std::shared_ptr<const VectorSource> vector)
        : kind_(SourceKind::Svg), vector_(std::move(vector)) {}

    SourceKind kind() const { return kind_; }
    bool is_vector() const { return vector_ != nullptr; }
    // The picture of a bitmap source; nullptr for a vector.
    const std::shared_ptr<const TPngImage>& bitmap() const { return bitmap_; }
    // The drawing of a vector source; nullptr for a bitmap.
    const std::shared_ptr<const VectorSource>& vector() const { return vector_; }

private:
    SourceKind kind_;
    std::shared_ptr<const TPngImage> bitmap_;
    std::shared_ptr<const VectorSource> vector_;
};

// Opens the file at `path`. Only a regular file is read (anything else is refused with "Cannot
// open file "path". Not a regular file"), through open_for_reading, so a missing or unreadable
// file gives the usual "Cannot open file" message. A file that does not decode gives
// "Invalid <kind> file "path". <reason>"; sizes beyond raster/limits.h are refused before any
// pixel buffer is allocated.
Source OpenSource(const std::string& path);

// The same from bytes in memory (the fuzzers, a drop of data). `name` stands for the file in the
// messages; without one they read "Invalid <kind> image. <reason>".
Source OpenSourceFromMemory(std::span<const std::uint8_t> bytes, const std::string& name = {});

// The bitmap decoders, raising Error with the reason alone (no file name); the results are 8-bit
// RGBA, colour type 6. A JPEG's EXIF orientation is applied.
TPngImage DecodeJpeg(std::span<const std::uint8_t> bytes);
TPngImage DecodeWebp(std::span<const std::uint8_t> bytes);

// The EXIF orientation (1 to 8) a JPEG's APP1 Exif segment gives, or 1 when it gives none or a
// value outside 1 to 8. `segment` is the APP1 payload, starting with "Exif\0\0".
int ExifOrientation(std::span<const std::uint8_t> segment);

} // namespace tarnwick
