#include "raster/render.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/error.h"
#include "platform/files.h"
#include "raster/bilinear.h"
#include "raster/icon_export.h"
#include "raster/limits.h"
#include "raster/png_codec.h"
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

// RenderToFile's steps up to the composed image, fused: the canvas is made blank, and each of its
// rows that the fitted picture covers gets the resampled row written into place, then is handed
// to `each_row` (the filter and the deflate). The checks come in the order the steps would raise
// them: the target size, the canvas (CreateBlank's size limits), the fit, then SmoothResize's
// own. `before_resize` runs where the previous result is to be released.
//
// Over the blank canvas MergeImages reduces to a copy: the base's alpha f is 0 everywhere, so
// MixColors gives the top's colour g unchanged (g * h div h = g), or black where the top's alpha h
// is 0, and CombineAlpha gives h. The resampled picture carries no transparent colour, so an RGB
// picture has alpha 255 throughout.
template <typename BeforeResize, typename EachRow>
std::unique_ptr<TPngImage> compose(const TPngImage& source, std::int32_t width, std::int32_t height,
                                   BeforeResize before_resize, EachRow each_row) {
    check_target_size(width, height);
    if (const std::string problem = image_size_problem(width, height); !problem.empty()) {
        throw Error(problem);
    }
    const auto w = static_cast<std::size_t>(width);
    TPngImage::Content canvas;
    canvas.header = {width, height, 8, COLOR_RGBALPHA};
    canvas.color.assign(w * static_cast<std::size_t>(height) * 3, 0);
    canvas.alpha.assign(w * static_cast<std::size_t>(height), 0);

    const TargetFit fit = FitToTarget(source.Width(), source.Height(), width, height);
    before_resize();
    Resampler resampler(source, fit.width, fit.height);
    resampler.prepare();
    const bool source_alpha = resampler.has_alpha();
    const auto fit_width = static_cast<std::size_t>(fit.width);

    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* color = canvas.color.data() + static_cast<std::size_t>(y) * w * 3;
        std::uint8_t* alpha = canvas.alpha.data() + static_cast<std::size_t>(y) * w;
        if (y >= fit.y && y < fit.y + fit.height && fit.width > 0) {
            std::uint8_t* placed_color = color + static_cast<std::size_t>(fit.x) * 3;
            std::uint8_t* placed_alpha = alpha + fit.x;
            resampler.row(y - fit.y, placed_color, source_alpha ? placed_alpha : nullptr);
            if (source_alpha) {
                for (std::size_t i = 0; i < fit_width; ++i) {
                    if (placed_alpha[i] == 0) {
                        placed_color[i * 3] = 0;
                        placed_color[i * 3 + 1] = 0;
                        placed_color[i * 3 + 2] = 0;
                    }
                }
            } else {
                std::memset(placed_alpha, 255, fit_width);
            }
        }
        each_row(y, color, alpha);
    }
    return std::make_unique<TPngImage>(
        std::make_shared<const TPngImage::Content>(std::move(canvas)));
}

// The composed rows into a PNG file as they come.
class RowEncoder {
public:
    RowEncoder(ByteSink& sink, std::int32_t width, std::int32_t height)
        : writer_(sink, width, height, COLOR_RGBALPHA), width_(static_cast<std::size_t>(width)),
          filtered_(1 + width_ * 4) {}

    void row(const std::uint8_t* color, const std::uint8_t* alpha) {
        png_codec::sub_filter_pixels(color, alpha, width_, filtered_.data());
        writer_.write_row(filtered_.data(), filtered_.size());
    }
    void finish() { writer_.finish(); }

private:
    png_codec::ChunkStreamWriter writer_;
    std::size_t width_;
    std::vector<std::uint8_t> filtered_;
};

// The PNG of the composed target, made as its rows are. The encoder starts at the first row, once
// every check has passed.
template <typename BeforeResize>
std::unique_ptr<TPngImage> compose_and_encode(const TPngImage& source, std::int32_t width,
                                              std::int32_t height, BeforeResize before_resize,
                                              MemorySink& png, const std::atomic<bool>* stop) {
    std::optional<RowEncoder> encoder;
    auto image = compose(source, width, height, before_resize,
                         [&](std::int32_t y, const std::uint8_t* color, const std::uint8_t* alpha) {
                             if (y == 0) {
                                 encoder.emplace(png, width, height);
                             }
                             encoder->row(color, alpha);
                             if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                                 throw RenderStopped();
                             }
                         });
    encoder->finish();
    return image;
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
    return compose(
        source, width, height, [] {},
        [](std::int32_t, const std::uint8_t*, const std::uint8_t*) {});
}

std::vector<std::uint8_t> RenderToBytes(const TPngImage& source, std::int32_t width,
                                        std::int32_t height) {
    MemorySink png;
    compose_and_encode(
        source, width, height, [] {}, png, nullptr);
    return std::move(png.bytes());
}

RenderedTarget RenderTarget(const TPngImage& source, std::int32_t width, std::int32_t height,
                            bool with_icon, const std::atomic<bool>* stop) {
    RenderedTarget target;
    MemorySink png;
    target.image = compose_and_encode(
        source, width, height, [] {}, png, stop);
    target.png = std::move(png.bytes());
    if (with_icon) {
        target.icon = EncodeIcon(*target.image);
    }
    return target;
}

void RenderToFileAfterStatus(const TPngImage& source, std::unique_ptr<TPngImage>& dest,
                             std::int32_t width, std::int32_t height, const std::string& path) {
    MemorySink png;
    auto image = compose_and_encode(
        source, width, height, [&] { dest.reset(); }, png, nullptr);
    dest = std::move(image);
    write_file_atomic(path, png.bytes(), Durability::Fast);
}

void RenderToFile(const TPngImage& source, std::unique_ptr<TPngImage>& dest, std::int32_t width,
                  std::int32_t height, const std::string& path,
                  const std::function<void(const std::string&)>& log_status) {
    log_status("Resizing " + path);
    RenderToFileAfterStatus(source, dest, width, height, path);
}

} // namespace tarnwick
