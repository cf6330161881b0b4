#include "raster/render.h"

#include <algorithm>
#include <cstring>

#include "platform/error.h"
#include "raster/smooth_resize.h"

namespace tarnwick {

namespace {

bool has_alpha_channel(const TPngImage& image) {
    const std::uint8_t type = image.Header().color_type;
    return type == COLOR_GRAYSCALEALPHA || type == COLOR_RGBALPHA;
}

ColorValue transparent_color(const TPngImage& image) {
    return image.GetTransparencyMode() == TransparencyMode::Bit ? image.TransparentColor()
                                                                : kNoTransparentColor;
}

void check_target_size(std::int32_t width, std::int32_t height) {
    if (width < 1 || height < 1) {
        throw Error("Invalid target size " + std::to_string(width) + " x " +
                    std::to_string(height) + ": width and height must be at least 1");
    }
}

// The steps of a render up to the composed image. `before_resize` runs where the previous
// result is to be released: after every check that can fail on the inputs, before the
// resample.
template <typename BeforeResize>
void compose(const TPngImage& source, std::int32_t width, std::int32_t height,
             BeforeResize before_resize, std::unique_ptr<TPngImage>& result) {
    check_target_size(width, height);
    TPngImage canvas;
    canvas.CreateBlank(COLOR_RGBALPHA, 8, width, height);
    TPngImage working;
    working.Assign(source);
    const TargetFit fit = FitToTarget(working.Width(), working.Height(), width, height);
    before_resize();
    SmoothResize(working, fit.width, fit.height);
    MergeImages(canvas, working, {fit.x, fit.y}, 255, result);
}

} // namespace

ColorValue MixColors(ColorValue base_color, ColorValue top_color, std::uint8_t base_alpha,
                     std::uint8_t top_alpha) {
    if (top_alpha == 255) {
        return top_color;
    }
    if (top_alpha == 0) {
        return base_color;
    }
    const std::uint32_t total = std::uint32_t{base_alpha} + top_alpha;
    ColorValue mixed = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t e = (base_color >> shift) & 0xFF;
        const std::uint32_t g = (top_color >> shift) & 0xFF;
        mixed |= ((e * base_alpha + g * top_alpha) / total) << shift;
    }
    return mixed;
}

std::uint8_t ScaledAlpha(std::uint8_t alpha, std::uint8_t weight) {
    return static_cast<std::uint8_t>(255 - ((255 - alpha) * weight) / 255);
}

std::uint8_t CombineAlpha(std::uint8_t base_alpha, std::uint8_t top_alpha) {
    return static_cast<std::uint8_t>(base_alpha + ((255 - base_alpha) * top_alpha) / 255);
}

std::unique_ptr<TPngImage> NewRgbaImage(std::int32_t width, std::int32_t height) {
    auto image = std::make_unique<TPngImage>();
    image->CreateBlank(COLOR_RGBALPHA, 8, width, height);
    const auto row_pixels = static_cast<std::size_t>(width);
    for (std::int32_t y = 0; y < height; ++y) {
        std::memset(image->Scanline(y), 255, row_pixels * 3);
        std::memset(image->AlphaScanline(y), 255, row_pixels);
    }
    return image;
}

void MergeImages(const TPngImage& base, const TPngImage& top, Point offset, std::uint8_t weight,
                 std::unique_ptr<TPngImage>& result) {
    const bool base_has_alpha = has_alpha_channel(base);
    const bool top_has_alpha = has_alpha_channel(top);
    const ColorValue base_transparent = transparent_color(base);
    const ColorValue top_transparent = transparent_color(top);

    result = NewRgbaImage(base.Width(), base.Height());
    TPngImage& out = *result;

    // Both ends included; 64 bits so that no offset can overflow.
    const std::int64_t left = offset.x;
    const std::int64_t right = left + top.Width() - 1;
    const std::int64_t upper = offset.y;
    const std::int64_t lower = upper + top.Height() - 1;

    for (std::int32_t r = 0; r < base.Height(); ++r) {
        const std::uint8_t* base_alpha = base_has_alpha ? base.AlphaScanline(r) : nullptr;
        const bool row_in_top = r >= upper && r <= lower;
        const std::int32_t top_row = row_in_top ? static_cast<std::int32_t>(r - upper) : 0;
        const std::uint8_t* top_alpha =
            row_in_top && top_has_alpha ? top.AlphaScanline(top_row) : nullptr;
        std::uint8_t* out_alpha = out.AlphaScanline(r);

        for (std::int32_t c = 0; c < base.Width(); ++c) {
            const ColorValue e = base.Pixels(c, r);
            const std::uint8_t f =
                base_alpha != nullptr                                              ? base_alpha[c]
                : base_transparent != kNoTransparentColor && e == base_transparent ? 0
                                                                                   : 255;
            if (row_in_top && c >= left && c <= right) {
                const auto top_column = static_cast<std::int32_t>(c - left);
                const ColorValue g = top.Pixels(top_column, top_row);
                const std::uint8_t a =
                    top_alpha != nullptr ? top_alpha[top_column]
                    : top_transparent != kNoTransparentColor && g == top_transparent ? 0
                                                                                     : 255;
                const std::uint8_t h = ScaledAlpha(a, weight);
                out.SetPixels(c, r, MixColors(e, g, f, h));
                out_alpha[c] = CombineAlpha(f, h);
            } else {
                out.SetPixels(c, r, e);
                out_alpha[c] = f;
            }
        }
    }
}

TargetFit FitToTarget(std::int32_t source_width, std::int32_t source_height,
                      std::int32_t target_width, std::int32_t target_height) {
    if (source_width == 0) {
        throw Error("Division by zero");
    }
    const std::int64_t sw = source_width;
    const std::int64_t sh = source_height;
    std::int64_t fit_width = target_width;
    std::int64_t fit_height = sh * target_width / sw;
    if (fit_height > target_height) {
        fit_height = target_height;
        fit_width = sw * target_height / sh;
    }
    TargetFit fit;
    fit.width = static_cast<std::int32_t>(fit_width);
    fit.height = static_cast<std::int32_t>(fit_height);
    fit.x = static_cast<std::int32_t>((target_width - fit_width) / 2);
    fit.y = static_cast<std::int32_t>((target_height - fit_height) / 2);
    return fit;
}

std::unique_ptr<TPngImage> ComposeTarget(const TPngImage& source, std::int32_t width,
                                         std::int32_t height) {
    std::unique_ptr<TPngImage> result;
    compose(
        source, width, height, [] {}, result);
    return result;
}

std::vector<std::uint8_t> RenderToBytes(const TPngImage& source, std::int32_t width,
                                        std::int32_t height) {
    return EncodePng(*ComposeTarget(source, width, height));
}

void RenderToFile(const TPngImage& source, std::unique_ptr<TPngImage>& dest, std::int32_t width,
                  std::int32_t height, const std::string& path,
                  const std::function<void(const std::string&)>& log_status) {
    log_status("Resizing " + path);
    compose(
        source, width, height, [&] { dest.reset(); }, dest);
    dest->SaveToFile(path);
}

} // namespace tarnwick
