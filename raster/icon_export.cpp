/*
 * Builds a one-picture icon file in memory, then hands the finished bytes to the atomic file
 * writer. The encoder appends strictly front to back: directory, bitmap header, colour rows, mask
 * rows. Nothing is patched afterwards, so the sizes are computed first and must match exactly what
 * the two pixel loops later append.
 */
#include "raster/icon_export.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/files.h"

namespace tarnwick {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Low half first, so the bytes come out little-endian: 0x01020304 is appended as 04 03 02 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::uint8_t premultiply(std::uint8_t color, std::uint8_t alpha) {
    if (alpha == 0) {
        return 0;
    }
    if (alpha == 255) {
        return color;
    }
    // Adding 127 rounds to nearest: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    return static_cast<std::uint8_t>((std::uint32_t{color} * alpha + 127) / 255);
}

} // namespace

std::vector<std::uint8_t> EncodeIcon(const TPngImage& rgba) {
    if (rgba.Width() == 0 || rgba.Height() == 0) {
        throw Error("Invalid ImageList");
    }
    // The image sizes are below 65536 and 2^28 pixels, so every field below fits in 32 bits.
    const auto w = static_cast<std::uint32_t>(rgba.Width());
    const auto h = static_cast<std::uint32_t>(rgba.Height());
    const std::uint32_t color_bytes = 4 * w * h;
    // One bit a pixel, rounded up to whole 32-bit words: a width of 33 needs 2 words, so 8 bytes.
    const std::uint32_t mask_row_bytes = 4 * ((w + 31) / 32);
    const std::uint32_t mask_bytes = mask_row_bytes * h;
    // For 32 x 32 this is 40 + 4096 + 128 = 4264.
    const std::uint32_t resource_bytes = 40 + color_bytes + mask_bytes;

    std::vector<std::uint8_t> out;
    out.reserve(22 + resource_bytes);
    // Icon directory with its one entry.
    put16(out, 0);
    put16(out, 1); // icon
    put16(out, 1); // one image
    // A side of 256 does not fit in a byte and is written as 0, which the format reads as 256.
    out.push_back(static_cast<std::uint8_t>(w % 256));
    out.push_back(static_cast<std::uint8_t>(h % 256));
    out.push_back(32); // colour count: these files carry the bit count here
    out.push_back(0);
    put16(out, 0); // planes
    put16(out, 0); // bit count
    put32(out, resource_bytes);
    // The bitmap starts right after the 6-byte directory header and its 16-byte entry.
    put32(out, 22);
    // Bitmap header: the height covers the colour rows and the mask rows together.
    put32(out, 40);
    put32(out, w);
    put32(out, 2 * h);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0); // uncompressed
    put32(out, color_bytes);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);

    // Row 0 exists because empty pictures were refused above; a null row here means there is no
    // alpha channel.
    const bool has_alpha = rgba.AlphaScanline(0) != nullptr;
    for (std::int32_t y = rgba.Height() - 1; y >= 0; --y) {
        const std::uint8_t* alpha = has_alpha ? rgba.AlphaScanline(y) : nullptr;
        for (std::int32_t x = 0; x < rgba.Width(); ++x) {
            const ColorValue color = rgba.Pixels(x, y);
            const std::uint8_t a = alpha != nullptr ? alpha[x] : 255;
            // Blue sits in bits 16 to 23 of the colour value, so these shifts yield blue, green,
            // red.
            out.push_back(premultiply(static_cast<std::uint8_t>(color >> 16), a));
            out.push_back(premultiply(static_cast<std::uint8_t>(color >> 8), a));
            out.push_back(premultiply(static_cast<std::uint8_t>(color), a));
            out.push_back(a);
        }
    }
    std::vector<std::uint8_t> mask_row(mask_row_bytes);
    for (std::int32_t y = rgba.Height() - 1; y >= 0; --y) {
        // The buffer is reused, so bits of the previous row must be cleared; the padding bytes
        // stay 0 as well.
        std::fill(mask_row.begin(), mask_row.end(), std::uint8_t{0});
        if (has_alpha) {
            const std::uint8_t* alpha = rgba.AlphaScanline(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                if (alpha[x] == 0) {
                    // Pixel 10 sets bit 0x20 of byte 1.
                    mask_row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
                }
            }
        }
        out.insert(out.end(), mask_row.begin(), mask_row.end());
    }
    return out;
}

void SaveIconFile(const TPngImage& rgba, const std::string& path) {
    // Encoding finishes before the writer is called, so a refused picture never reaches the file.
    const std::vector<std::uint8_t> bytes = EncodeIcon(rgba);
    write_file_atomic(path, bytes, Durability::Fast);
}

} // namespace tarnwick
