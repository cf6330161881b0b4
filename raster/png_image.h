#pragma once

#include <cstdint>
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
    TPngImage() = default; // Create: empty, width and height 0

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

    void Assign(const TPngImage& other); // deep copy
    // Type 2, depth 8, from a 24-bit bitmap of w x h: rows from the top, 3 bytes a pixel in the
    // order blue, green, red, no row padding.
    void AssignBitmap24(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> bgr);
    // Type 2 becomes 6 (and grey 0 becomes 4) with every alpha byte 255; other types are kept.
    void CreateAlpha();

    std::int32_t Width() const { return content_.header.width; }
    std::int32_t Height() const { return content_.header.height; }
    const PngHeader& Header() const { return content_.header; }
    bool Empty() const { return content_.header.width == 0 || content_.header.height == 0; }

    // A row outside the image raises an error.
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

    // Changes whenever the content is replaced as a whole (a successful load, CreateBlank,
    // Assign, AssignBitmap24, CreateAlpha); renders are keyed on it. Values come from one
    // process-wide counter, so two images never share a value after such a change. Writes
    // through Scanline, AlphaScanline and SetPixels do not change it.
    std::uint64_t generation() const { return generation_; }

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

private:
    void replace_content(Content content);

    Content content_;
    std::uint64_t generation_ = 0;
};

// The bytes SaveToSink writes.
std::vector<std::uint8_t> EncodePng(const TPngImage& image);

} // namespace tarnwick
