/*
 * Holds an 8-bit picture as separate planes, one for colour and one for alpha where the type has
 * it, plus a palette for indexed images, and reads, edits and converts them. The methods that
 * replace the picture check their input, build a complete Content on the side and hand it to
 * replace_content(), which swaps it in and stamps a new generation number. Row and pixel access
 * works directly on the planes. ToRgba() merges planes, palette and transparent colour into one
 * interleaved buffer, relying on GetTransparencyMode() and TransparentColor() for types without an
 * alpha plane.
 */
#include "raster/png_image.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/error.h"
#include "raster/limits.h"

namespace tarnwick {

namespace {

// One counter for all images, atomic so that pictures replaced on different threads still get
// different numbers.
std::atomic<std::uint64_t> g_generation{0};

// fetch_add() returns the value before the addition, so the first number handed out is 1.
std::uint64_t next_generation() {
    return g_generation.fetch_add(1) + 1;
}

bool has_alpha_channel(std::uint8_t color_type) {
    return color_type == COLOR_GRAYSCALEALPHA || color_type == COLOR_RGBALPHA;
}

// Counts the colour plane only: RGBA gives 3, not 4, because its alpha bytes live in a plane of
// their own.
std::size_t bytes_per_pixel(std::uint8_t color_type) {
    return color_type == COLOR_RGB || color_type == COLOR_RGBALPHA ? 3 : 1;
}

ColorValue grey_value(std::uint8_t grey) {
    return ColorValue{grey} | ColorValue{grey} << 8 | ColorValue{grey} << 16;
}

} // namespace

// Takes its argument by value, so a caller's copy is finished before content_ is touched; if that
// copy throws, the image keeps its old picture and generation.
void TPngImage::replace_content(Content content) {
    content_ = std::move(content);
    generation_ = next_generation();
}

void TPngImage::CreateBlank(std::uint8_t color_type, std::uint8_t bit_depth, std::int32_t width,
                            std::int32_t height) {
    if (bit_depth != 8) {
        throw Error("Only bit depth 8 is supported");
    }
    if (color_type != COLOR_GRAYSCALE && color_type != COLOR_RGB && color_type != COLOR_PALETTE &&
        color_type != COLOR_GRAYSCALEALPHA && color_type != COLOR_RGBALPHA) {
        throw Error("Invalid colour type " + std::to_string(color_type));
    }
    // Must come before the size_t casts below: it rejects negative sides, which would turn into
    // huge counts, and bounds the allocation. A side of 0 passes and gives empty planes.
    if (const std::string problem = image_size_problem(width, height); !problem.empty()) {
        throw Error(problem);
    }
    Content content;
    content.header = {width, height, bit_depth, color_type};
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    content.color.assign(pixels * bytes_per_pixel(color_type), 0);
    if (has_alpha_channel(color_type)) {
        content.alpha.assign(pixels, 0);
    }
    // One black entry, so that the all-zero indices of the new picture refer to a colour that
    // exists.
    if (color_type == COLOR_PALETTE) {
        content.palette.assign(3, 0);
    }
    replace_content(std::move(content));
}

void TPngImage::Assign(const TPngImage& other) {
    // Self-assignment leaves the generation alone; any other source gives this image a fresh
    // number, not the source's.
    if (&other == this) {
        return;
    }
    replace_content(other.content_);
}

void TPngImage::AssignBitmap24(std::int32_t width, std::int32_t height,
                               std::span<const std::uint8_t> bgr) {
    if (const std::string problem = image_size_problem(width, height); !problem.empty()) {
        throw Error(problem);
    }
    // Rows are packed without padding, so the size must match exactly: 3 x 2 pixels need 18 bytes,
    // not the 24 of rows aligned to four bytes.
    const auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    if (bgr.size() != bytes) {
        throw Error("The bitmap holds " + std::to_string(bgr.size()) + " bytes instead of " +
                    std::to_string(bytes));
    }
    Content content;
    content.header = {width, height, 8, COLOR_RGB};
    content.color.assign(bgr.begin(), bgr.end());
    replace_content(std::move(content));
}

void TPngImage::CreateAlpha() {
    const std::uint8_t type = content_.header.color_type;
    // Palette images and those that already have alpha stay untouched, generation included.
    if (type != COLOR_RGB && type != COLOR_GRAYSCALE) {
        return;
    }
    Content content = content_;
    content.header.color_type = type == COLOR_RGB ? COLOR_RGBALPHA : COLOR_GRAYSCALEALPHA;
    content.alpha.assign(static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height()),
                         255);
    // A transparent colour has no meaning once every pixel carries its own alpha.
    content.has_trns = false;
    content.trns_color = 0;
    replace_content(std::move(content));
}

std::size_t TPngImage::BytesPerPixel() const {
    return bytes_per_pixel(content_.header.color_type);
}

// The pointer leads into content_.color and holds only until the content is replaced. The
// const_cast is sound because this overload runs on a non-const object.
std::uint8_t* TPngImage::Scanline(std::int32_t y) {
    return const_cast<std::uint8_t*>(std::as_const(*this).Scanline(y));
}

const std::uint8_t* TPngImage::Scanline(std::int32_t y) const {
    if (y < 0 || y >= Height()) {
        throw Error("Scan line index out of range: " + std::to_string(y));
    }
    return content_.color.data() +
           static_cast<std::size_t>(y) * static_cast<std::size_t>(Width()) * BytesPerPixel();
}

std::uint8_t* TPngImage::AlphaScanline(std::int32_t y) {
    return const_cast<std::uint8_t*>(std::as_const(*this).AlphaScanline(y));
}

const std::uint8_t* TPngImage::AlphaScanline(std::int32_t y) const {
    // Tested before the row index, so an image without an alpha plane gives null even for a y that
    // would otherwise throw.
    if (!has_alpha_channel(content_.header.color_type)) {
        return nullptr;
    }
    if (y < 0 || y >= Height()) {
        throw Error("Scan line index out of range: " + std::to_string(y));
    }
    return content_.alpha.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(Width());
}

ColorValue TPngImage::Pixels(std::int32_t x, std::int32_t y) const {
    // Out of range reads as 0 here, whereas Scanline() throws.
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) {
        return 0;
    }
    const std::size_t index = static_cast<std::size_t>(y) * static_cast<std::size_t>(Width()) +
                              static_cast<std::size_t>(x);
    switch (content_.header.color_type) {
    case COLOR_RGB:
    case COLOR_RGBALPHA: {
        const std::uint8_t* p = content_.color.data() + index * 3;
        // The plane stores blue, green, red, while ColorValue has red in its low byte: stored 10,
        // 20, 30 becomes 0x0A141E.
        return ColorValue{p[2]} | ColorValue{p[1]} << 8 | ColorValue{p[0]} << 16;
    }
    case COLOR_GRAYSCALE:
    case COLOR_GRAYSCALEALPHA:
        return grey_value(content_.color[index]);
    case COLOR_PALETTE: {
        const std::size_t entry = std::size_t{content_.color[index]} * 3;
        // An index past the palette reads as 0. With 6 palette bytes, index 1 starts at 3 and
        // fits, index 2 starts at 6 and does not.
        if (entry + 3 > content_.palette.size()) {
            return 0;
        }
        const std::uint8_t* p = content_.palette.data() + entry;
        // Palette entries are stored red first, so the byte order is the reverse of the colour
        // plane's.
        return ColorValue{p[0]} | ColorValue{p[1]} << 8 | ColorValue{p[2]} << 16;
    }
    default:
        return 0;
    }
}

// Does nothing outside the picture or for grey and palette types; on RGBA the pixel's alpha stays
// as it was.
void TPngImage::SetPixels(std::int32_t x, std::int32_t y, ColorValue color) {
    const std::uint8_t type = content_.header.color_type;
    if (x < 0 || y < 0 || x >= Width() || y >= Height() ||
        (type != COLOR_RGB && type != COLOR_RGBALPHA)) {
        return;
    }
    std::uint8_t* p =
        content_.color.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(Width()) +
                                 static_cast<std::size_t>(x)) *
                                    3;
    p[0] = static_cast<std::uint8_t>(color >> 16);
    p[1] = static_cast<std::uint8_t>(color >> 8);
    p[2] = static_cast<std::uint8_t>(color);
}

std::vector<std::uint8_t> TPngImage::ToRgba() const {
    const auto pixels = static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height());
    std::vector<std::uint8_t> rgba(pixels * 4);
    const std::uint8_t type = content_.header.color_type;
    // Both are found once before the loop, since for a palette each call scans its alpha table.
    const bool bit_transparency = GetTransparencyMode() == TransparencyMode::Bit;
    const ColorValue transparent = TransparentColor();
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* out = rgba.data() + i * 4;
        std::uint8_t alpha = 255;
        ColorValue color = 0;
        switch (type) {
        case COLOR_RGB:
        case COLOR_RGBALPHA: {
            const std::uint8_t* p = content_.color.data() + i * 3;
            color = ColorValue{p[2]} | ColorValue{p[1]} << 8 | ColorValue{p[0]} << 16;
            break;
        }
        case COLOR_PALETTE: {
            const std::size_t entry = content_.color[i];
            if (entry * 3 + 3 <= content_.palette.size()) {
                const std::uint8_t* p = content_.palette.data() + entry * 3;
                color = ColorValue{p[0]} | ColorValue{p[1]} << 8 | ColorValue{p[2]} << 16;
            }
            // The alpha table may be shorter than the palette; entries beyond it stay opaque.
            if (entry < content_.palette_alpha.size()) {
                alpha = content_.palette_alpha[entry];
            }
            break;
        }
        default:
            color = grey_value(content_.color[i]);
            break;
        }
        // TransparentColor() is 0 for "none" as well as for black, so without bit_transparency
        // black pixels of an opaque image would turn clear. Palettes are left out because alpha
        // belongs to the entry: of two black entries, one can be clear and the other opaque.
        if (has_alpha_channel(type)) {
            alpha = content_.alpha[i];
        } else if (type != COLOR_PALETTE && bit_transparency && color == transparent) {
            alpha = 0;
        }
        out[0] = static_cast<std::uint8_t>(color);
        out[1] = static_cast<std::uint8_t>(color >> 8);
        out[2] = static_cast<std::uint8_t>(color >> 16);
        out[3] = alpha;
    }
    return rgba;
}

TransparencyMode TPngImage::GetTransparencyMode() const {
    switch (content_.header.color_type) {
    case COLOR_GRAYSCALEALPHA:
    case COLOR_RGBALPHA:
        return TransparencyMode::Partial;
    case COLOR_GRAYSCALE:
    case COLOR_RGB:
        return content_.has_trns ? TransparencyMode::Bit : TransparencyMode::None;
    case COLOR_PALETTE: {
        // A palette whose entries are only opaque or fully transparent behaves like a
        // transparent colour; any entry in between needs real alpha.
        bool any_clear = false;
        // For alphas 255, 0, 128 the 0 sets any_clear, but 128 still decides for Partial. An empty
        // table gives None.
        for (const std::uint8_t a : content_.palette_alpha) {
            if (a != 0 && a != 255) {
                return TransparencyMode::Partial;
            }
            any_clear = any_clear || a == 0;
        }
        return any_clear ? TransparencyMode::Bit : TransparencyMode::None;
    }
    default:
        return TransparencyMode::None;
    }
}

ColorValue TPngImage::TransparentColor() const {
    const std::uint8_t type = content_.header.color_type;
    if (type == COLOR_GRAYSCALE || type == COLOR_RGB) {
        return content_.has_trns ? content_.trns_color : 0;
    }
    if (type == COLOR_PALETTE) {
        const auto& alpha = content_.palette_alpha;
        // The first fully clear entry stands for the palette: alphas 255, 0 pick entry 1, palette
        // bytes 3 to 5. When none is clear, the result falls through to 0.
        const auto clear = std::find(alpha.begin(), alpha.end(), std::uint8_t{0});
        const auto entry = static_cast<std::size_t>(clear - alpha.begin());
        if (clear != alpha.end() && entry * 3 + 3 <= content_.palette.size()) {
            const std::uint8_t* p = content_.palette.data() + entry * 3;
            return ColorValue{p[0]} | ColorValue{p[1]} << 8 | ColorValue{p[2]} << 16;
        }
    }
    return 0;
}

} // namespace tarnwick
