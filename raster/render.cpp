/*
 * Scales a PNG image to fit inside a target of given size, centres it on a transparent RGBA canvas
 * and encodes the result as PNG. The render entry points share one path: a composer checks the
 * sizes, fits the picture and sets up a resampler, then each canvas row is composed, filtered and
 * handed to the encoder in order from the top, so image and PNG bytes come out of one pass. The
 * entry points differ in what they keep: the image, the bytes, both, an icon as well, or a written
 * file. MergeImages is a separate, general way to lay one image over another pixel by pixel, with
 * its own blending arithmetic.
 */
#include "raster/render.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/error.h"
#include "platform/files.h"
#include "raster/area_resample.h"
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

// Gives a colour in Bit mode and the sentinel otherwise, so callers must test for the sentinel
// before comparing pixels with it.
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
// rows that the fitted picture covers gets the resampled row written into place. The checks come
// in the order the steps would raise them: the target size, the canvas (CreateBlank's size
// limits), the fit, then SmoothResize's own. `before_resize` runs where the previous result is to
// be released.
//
// Over the blank canvas MergeImages reduces to a copy: the base's alpha f is 0 everywhere, so
// MixColors gives the top's colour g unchanged (g * h div h = g), or black where the top's alpha h
// is 0, and CombineAlpha gives h. The resampled picture carries no transparent colour, so an RGB
// picture has alpha 255 throughout.
//
// In the smooth mode the fit, the canvas and the placement are the same; the smooth resampler
// takes every kind of source and size, so it has no checks of its own beyond an empty source, and
// its rows come out black wherever the alpha is 0 already.
class TargetComposer {
public:
    // Everything that can reject the request happens here, so once construction succeeds the rows
    // can be composed without further size checks. The resampler reads from source, which must
    // therefore still be alive after before_resize has run.
    template <typename BeforeResize>
    TargetComposer(const TPngImage& source, std::int32_t width, std::int32_t height,
                   BeforeResize before_resize, ResampleMode mode = ResampleMode::Exact)
        : width_(static_cast<std::size_t>(width)) {
        // This must come before the buffers are sized: width_ was already cast to an unsigned
        // type, and a negative width would have become a huge count there.
        check_target_size(width, height);
        if (const std::string problem = image_size_problem(width, height); !problem.empty()) {
            throw Error(problem);
        }
        canvas_.header = {width, height, 8, COLOR_RGBALPHA};
        // Colour and alpha are separate planes, three bytes and one byte per pixel. Zero in both
        // is the blank state that the margins keep, since compose_row leaves them untouched.
        canvas_.color.assign(width_ * static_cast<std::size_t>(height) * 3, 0);
        canvas_.alpha.assign(width_ * static_cast<std::size_t>(height), 0);
        fit_ = FitToTarget(source.Width(), source.Height(), width, height);
        // A size or fit error thrown above leaves the caller's previous result in place, while an
        // error from the resampler below comes after it is gone. The new canvas is already
        // allocated here, so for a moment both images are in memory.
        before_resize();
        // Exactly one of the two resamplers is filled, and compose_row tells the mode from which
        // one it finds.
        if (mode == ResampleMode::Smooth) {
            area_resampler_.emplace(source, fit_.width, fit_.height);
            return;
        }
        resampler_.emplace(source, fit_.width, fit_.height);
        resampler_->prepare();
    }

    std::int32_t height() const { return canvas_.header.height; }
    std::size_t width() const { return width_; }
    const std::uint8_t* color_row(std::int32_t y) const {
        return canvas_.color.data() + static_cast<std::size_t>(y) * width_ * 3;
    }
    const std::uint8_t* alpha_row(std::int32_t y) const {
        return canvas_.alpha.data() + static_cast<std::size_t>(y) * width_;
    }

    // Row y of the canvas. Rows are independent: any order, any thread, each once.
    void compose_row(std::int32_t y) {
        // With a target height of 50 and a fitted height of 30 at y 10, rows 10 to 39 get picture
        // data. A fit that rounded down to zero height makes every row a margin row.
        if (y < fit_.y || y >= fit_.y + fit_.height || fit_.width <= 0) {
            return; // margin: stays black and transparent
        }
        const auto fit_width = static_cast<std::size_t>(fit_.width);
        std::uint8_t* color =
            canvas_.color.data() +
            (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(fit_.x)) * 3;
        std::uint8_t* alpha = canvas_.alpha.data() + static_cast<std::size_t>(y) * width_ +
                              static_cast<std::size_t>(fit_.x);
        if (area_resampler_) {
            // The resampler counts rows from the top of the fitted picture, hence the shift by
            // fit_.y; the output pointers already include fit_.x.
            area_resampler_->row(y - fit_.y, color, alpha);
        } else if (resampler_->has_alpha()) {
            resampler_->row(y - fit_.y, color, alpha);
            for (std::size_t i = 0; i < fit_width; ++i) {
                if (alpha[i] == 0) {
                    color[i * 3] = 0;
                    color[i * 3 + 1] = 0;
                    color[i * 3 + 2] = 0;
                }
            }
        } else {
            // No alpha is produced for an opaque picture, so the covered span is set to 255 here;
            // without it the picture would stay invisible on the zeroed canvas.
            resampler_->row(y - fit_.y, color, nullptr);
            std::memset(alpha, 255, fit_width);
        }
    }

    // Moves the canvas into the image, so this comes last: the row accessors have no pixels to
    // point at afterwards.
    std::unique_ptr<TPngImage> take() {
        return std::make_unique<TPngImage>(
            std::make_shared<const TPngImage::Content>(std::move(canvas_)));
    }

private:
    std::size_t width_;
    TPngImage::Content canvas_;
    TargetFit fit_;
    std::optional<Resampler> resampler_;
    std::optional<AreaResampler> area_resampler_;
};

// A null pointer means the render cannot be stopped. Relaxed order is enough because the flag
// alone matters here and no other data is read on the strength of it.
void check_stop(const std::atomic<bool>* stop) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        throw RenderStopped();
    }
}

// The PNG of the composed target, made as its rows are. The encoder starts once every check has
// passed.
template <typename BeforeResize>
std::unique_ptr<TPngImage> compose_and_encode(const TPngImage& source, std::int32_t width,
                                              std::int32_t height, BeforeResize before_resize,
                                              MemorySink& png, const std::atomic<bool>* stop,
                                              ResampleMode mode = ResampleMode::Exact) {
    TargetComposer composer(source, width, height, before_resize, mode);
    png_codec::ChunkStreamWriter writer(png, width, height, COLOR_RGBALPHA,
                                        mode == ResampleMode::Exact
                                            ? png_codec::Deflate::SingleStream
                                            : png_codec::Deflate::SplitWhenLarge);
    // One PNG filter type byte followed by four bytes per pixel, reused for each row. The Sub
    // filter predicts from the pixel to the left, so no earlier row has to be kept.
    std::vector<std::uint8_t> filtered(1 + composer.width() * 4);
    for (std::int32_t y = 0; y < height; ++y) {
        composer.compose_row(y);
        png_codec::sub_filter_pixels(composer.color_row(y), composer.alpha_row(y), composer.width(),
                                     filtered.data());
        writer.write_row(filtered.data(), filtered.size());
        // Checked after each row, so a stop takes effect within one row's work. The exception
        // unwinds before finish, which leaves an incomplete stream in the sink that callers must
        // not use.
        check_stop(stop);
    }
    writer.finish();
    return composer.take();
}

} // namespace

// Averages the two colours weighted by their alphas. For a channel with base 200 at alpha 255 and
// top 100 at alpha 85, it gives (51000 + 8500) / 340 = 175.
ColorValue MixColors(ColorValue base_color, ColorValue top_color, std::uint8_t base_alpha,
                     std::uint8_t top_alpha) {
    if (top_alpha == 255) {
        return top_color;
    }
    // Besides being a shortcut, this keeps total above zero in the division below when both alphas
    // are 0.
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

// Scales the distance from opaque, not the alpha itself: weight 255 returns alpha unchanged and
// weight 0 returns 255. Alpha 100 with weight 128 gives 255 - 19840 / 255 = 178.
std::uint8_t ScaledAlpha(std::uint8_t alpha, std::uint8_t weight) {
    return static_cast<std::uint8_t>(255 - ((255 - alpha) * weight) / 255);
}

// The top covers its share of what the base leaves open, so the result is at least base_alpha and
// at most 255. Base 100 with top 128 gives 100 + 77 = 177.
std::uint8_t CombineAlpha(std::uint8_t base_alpha, std::uint8_t top_alpha) {
    return static_cast<std::uint8_t>(base_alpha + ((255 - base_alpha) * top_alpha) / 255);
}

// The image comes back white and fully opaque, not transparent as the composer's canvas starts
// out.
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

// The result has the size of base; parts of top that fall outside it are cut off. Neither input
// may be the image that result owns, because that one is released before the pixels are read.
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
    // With an inclusive end, a top of zero width gives right = left - 1 and so matches no column.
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
            // An alpha channel takes precedence, then a match with the transparent colour gives 0,
            // and everything else counts as opaque. The same order applies to the top image below.
            const std::uint8_t f =
                base_alpha != nullptr                                              ? base_alpha[c]
                : base_transparent != kNoTransparentColor && e == base_transparent ? 0
                                                                                   : 255;
            if (row_in_top && c >= left && c <= right) {
                // A negative offset skips the start of top: with offset.x at -10, column 0 of the
                // base meets column 10 of the top.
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

// Keeps the aspect ratio by trying the full target width first and falling back to the full
// height. A 400 x 300 source in a 100 x 50 target would need height 75, so it becomes 66 x 50 at x
// 17, y 0.
TargetFit FitToTarget(std::int32_t source_width, std::int32_t source_height,
                      std::int32_t target_width, std::int32_t target_height) {
    if (source_width == 0) {
        throw Error("Division by zero");
    }
    const std::int64_t sw = source_width;
    const std::int64_t sh = source_height;
    std::int64_t fit_width = target_width;
    // The products are taken in 64 bits, and the division rounds down, so a very flat source can
    // end up with height 0: 1000 x 1 into 100 x 100 does. A source height of 0 also gives 0, which
    // for a positive target height skips the division by sh.
    std::int64_t fit_height = sh * target_width / sw;
    if (fit_height > target_height) {
        fit_height = target_height;
        fit_width = sw * target_height / sh;
    }
    TargetFit fit;
    fit.width = static_cast<std::int32_t>(fit_width);
    fit.height = static_cast<std::int32_t>(fit_height);
    // When the leftover space is odd, the extra pixel goes to the right or bottom margin.
    fit.x = static_cast<std::int32_t>((target_width - fit_width) / 2);
    fit.y = static_cast<std::int32_t>((target_height - fit_height) / 2);
    return fit;
}

std::unique_ptr<TPngImage> ComposeTarget(const TPngImage& source, std::int32_t width,
                                         std::int32_t height, ResampleMode mode) {
    TargetComposer composer(
        source, width, height, [] {}, mode);
    for (std::int32_t y = 0; y < height; ++y) {
        composer.compose_row(y);
    }
    return composer.take();
}

std::vector<std::uint8_t> RenderToBytes(const TPngImage& source, std::int32_t width,
                                        std::int32_t height, ResampleMode mode) {
    MemorySink png;
    compose_and_encode(
        source, width, height, [] {}, png, nullptr, mode);
    return std::move(png.bytes());
}

// The stop flag is consulted while rows are made; once they are done, the icon step runs to its
// end. The icon is encoded from the composed image, not from the source.
RenderedTarget RenderTarget(const TPngImage& source, std::int32_t width, std::int32_t height,
                            bool with_icon, const std::atomic<bool>* stop, ResampleMode mode) {
    RenderedTarget target;
    MemorySink png;
    target.image = compose_and_encode(
        source, width, height, [] {}, png, stop, mode);
    target.png = std::move(png.bytes());
    if (with_icon) {
        target.icon = EncodeIcon(*target.image);
    }
    return target;
}

// Source must not be the image held by dest, since dest is reset before the resampler is built
// from source. If anything fails after that reset, dest stays empty; it receives the new image
// once the whole PNG is finished.
std::vector<std::uint8_t> RenderIntoDest(const TPngImage& source, std::unique_ptr<TPngImage>& dest,
                                         std::int32_t width, std::int32_t height,
                                         ResampleMode mode) {
    MemorySink png;
    auto image = compose_and_encode(
        source, width, height, [&] { dest.reset(); }, png, nullptr, mode);
    dest = std::move(image);
    return std::move(png.bytes());
}

void RenderToFileAfterStatus(const TPngImage& source, std::unique_ptr<TPngImage>& dest,
                             std::int32_t width, std::int32_t height, const std::string& path,
                             ResampleMode mode) {
    // The bytes are complete before the write begins, so a failed render does not reach the file.
    // If the write itself fails, dest already holds the new image.
    write_file_atomic(path, RenderIntoDest(source, dest, width, height, mode), Durability::Fast);
}

void RenderToFile(const TPngImage& source, std::unique_ptr<TPngImage>& dest, std::int32_t width,
                  std::int32_t height, const std::string& path,
                  const std::function<void(const std::string&)>& log_status, ResampleMode mode) {
    // Reported before any check, so a target that is then rejected has been announced too. The
    // callback must be set, as calling an empty std::function throws.
    log_status("Resizing " + path);
    RenderToFileAfterStatus(source, dest, width, height, path, mode);
}

} // namespace tarnwick
