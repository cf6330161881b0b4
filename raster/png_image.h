#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tarnwick {

// PNG colour types as the file header gives them.
inline constexpr std::uint8_t COLOR_GRAYSCALE = 0;
inline constexpr std::uint8_t COLOR_RGB = 2;
inline constexpr std::uint8_t COLOR_PALETTE = 3;
inline constexpr std::uint8_t COLOR_GRAYSCALEALPHA = 4;
inline constexpr std::uint8_t COLOR_RGBALPHA = 6;

// A colour value: red in bits 0-7, green in 8-15, blue in 16-23, top byte 0.
using ColorValue = std::uint32_t;

enum class TransparencyMode { None, Bit, Partial };

struct PngHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t color_type = 0;
};

// One decoded PNG picture.
//
// Data model: rows count from the top. For colour types 2 and 6 the colour scan line holds
// 3 bytes a pixel in the order blue, green, red (16-bit files keep the high byte). Colour types
// 0, 3 and 4 keep 1 byte a pixel (grey expanded to 8 bits, or the palette index). Types 4 and 6
// have a separate alpha scan line of 1 byte a pixel, 255 opaque.
class TPngImage {
public:
    // Everything an image holds apart from its generation, as one value: a load builds a new one
    // aside and swaps it in only when the whole file decoded.
    struct Content {
        PngHeader header;
        std::vector<std::uint8_t> color;         // rows from the top, BytesPerPixel() bytes a pixel
        std::vector<std::uint8_t> alpha;         // types 4 and 6: 1 byte a pixel
        std::vector<std::uint8_t> palette;       // type 3: r, g, b triples
        std::vector<std::uint8_t> palette_alpha; // type 3: the tRNS alpha of each entry
        bool has_trns = false;
        // Types 0 and 2 with tRNS: the transparent sample as this image holds its samples
        // (the high byte of 16-bit files, grey of 1 to 4 bits scaled to 8 bits).
        ColorValue trns_color = 0;
    };

    TPngImage(); // Create: empty, width and height 0

    // An image that reads `content`, which nobody may change any more; its first write copies.
    explicit TPngImage(std::shared_ptr<const Content> content);

    // Copies share the pixels until one of them writes (Assign and the copy constructor are deep
    // copies as far as anyone can tell, but cost nothing until then).
    TPngImage(const TPngImage& other);
    TPngImage& operator=(const TPngImage& other);
    // The moved-from image is left empty.
    TPngImage(TPngImage&& other) noexcept;
    TPngImage& operator=(TPngImage&& other) noexcept;
    ~TPngImage();

    // w x h, every colour and alpha byte 0. Only bit depth 8 is supported; sizes beyond
    // raster/limits.h are refused with an error before anything is allocated.
    void CreateBlank(std::uint8_t color_type, std::uint8_t bit_depth, std::int32_t width,
                     std::int32_t height);

    // Replaces the content with the decoded file. The file is decoded into a new image first,
    // so a failed load leaves this image exactly as it was.
    void LoadFromFile(const std::string& path);
    void LoadFromMemory(std::span<const std::uint8_t> bytes);

    // An 8-bit PNG of colour type 2 or 6: signature, IHDR, IDAT chunks, IEND. zlib level 7,
    // filter Sub on every row, IDAT payloads of at most 65535 bytes.
    void SaveToFile(const std::string& path) const;
    void SaveToSink(ByteSink& sink) const;

    void Assign(const TPngImage& other); // deep copy (shared until either side writes)
    // Type 2, depth 8, from a 24-bit bitmap of w x h: rows from the top, 3 bytes a pixel in the
    // order blue, green, red, no row padding.
    void AssignBitmap24(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> bgr);
    // Type 2 becomes 6 (and grey 0 becomes 4) with every alpha byte 255; other types are kept.
    void CreateAlpha();

    std::int32_t Width() const { return content_->header.width; }
    std::int32_t Height() const { return content_->header.height; }
    const PngHeader& Header() const { return content_->header; }
    bool Empty() const { return content_->header.width == 0 || content_->header.height == 0; }

    // A row outside the image raises an error. The writable rows are only valid until the next
    // Snapshot(), copy or Assign from this image.
    std::uint8_t* Scanline(std::int32_t y);
    const std::uint8_t* Scanline(std::int32_t y) const;
    std::uint8_t* AlphaScanline(std::int32_t y); // nullptr unless type 4 or 6
    const std::uint8_t* AlphaScanline(std::int32_t y) const;
    std::size_t BytesPerPixel() const; // of the colour scan line: 3 for types 2 and 6, else 1

    // Types 2 and 6: the colour value at (x, y), 0 outside the image. Writes outside are ignored.
    // Grey types read as equal red, green and blue and palette images read their palette colour;
    // writes to those types are ignored.
    ColorValue Pixels(std::int32_t x, std::int32_t y) const;
    void SetPixels(std::int32_t x, std::int32_t y, ColorValue color);

    // The picture as 8-bit R, G, B, A per pixel, rows from the top, for showing it on screen;
    // works for every colour type that loads.
    std::vector<std::uint8_t> ToRgba() const;

    TransparencyMode GetTransparencyMode() const;
    ColorValue TransparentColor() const;

    // Names the content as it is now; renders are keyed on it. It changes whenever the content
    // is replaced as a whole (a successful load, CreateBlank, Assign, AssignBitmap24,
    // CreateAlpha) and after any write access (Scanline, AlphaScanline, SetPixels): two reads
    // give the same value only if nothing could have changed a pixel in between. Values come
    // from one process-wide counter, so two images never share a value once either has changed.
    std::uint64_t generation() const;

    // The content as it is now, for readers on other threads: it never changes, since this image
    // copies it before its next write, and it stays alive while a reader holds it even if this
    // image loads another picture meanwhile.
    std::shared_ptr<const Content> Snapshot() const;

private:
    void replace_content(Content content);
    // The content, made this image's own first if anyone else may be reading it.
    Content& writable();

    std::shared_ptr<Content> content_;
    // The content may be read elsewhere (a snapshot, a copy): it must be copied before a write.
    mutable bool shared_ = false;
    // A write access happened since the generation was last read.
    mutable bool dirty_ = false;
    mutable std::uint64_t generation_ = 0;
};

// How a PNG's zlib stream is made. Everything the exact mode writes (the window's batches and
// tarnwick-batch's render, table and dir without --filter) is one stream, byte for byte what the
// program has always written, whatever the size; a large picture of the outputs beyond it (the
// smooth mode and what builds on it) may be compressed in segments on several threads
// (raster/png_codec.h), whose bytes depend on the picture only.
enum class PngDeflate { SingleStream, SplitWhenLarge };

// The bytes SaveToSink writes (one stream), or the same picture with `deflate`.
std::vector<std::uint8_t> EncodePng(const TPngImage& image,
                                    PngDeflate deflate = PngDeflate::SingleStream);

} // namespace tarnwick
