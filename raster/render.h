#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raster/png_image.h"
#include "raster/resample_mode.h"

namespace tarnwick {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Stands for "no transparent colour": above every colour value, so no pixel ever equals it.
inline constexpr ColorValue kNoTransparentColor = 0x1FFFFFFF;

// The colour of a pixel of alpha `top_alpha` laid over one of alpha `base_alpha`: each byte
// becomes (base * base_alpha + top * top_alpha) div (base_alpha + top_alpha), an average
// weighted by the two alphas (not the over operator); a top alpha of 255 gives the top colour
// and 0 the base colour unchanged.
ColorValue MixColors(ColorValue base_color, ColorValue top_color, std::uint8_t base_alpha,
                     std::uint8_t top_alpha);

// 255 - ((255 - alpha) * weight) div 255: weight 255 keeps the alpha, weight 0 gives 255.
std::uint8_t ScaledAlpha(std::uint8_t alpha, std::uint8_t weight);

// base + ((255 - base) * top) div 255; never above 255.
std::uint8_t CombineAlpha(std::uint8_t base_alpha, std::uint8_t top_alpha);

// width x height, colour type 6, bit depth 8, every pixel opaque white.
std::unique_ptr<TPngImage> NewRgbaImage(std::int32_t width, std::int32_t height);

// Lays `top` over `base` with its top-left pixel at `offset` and returns a new RGBA image of the
// base's size in `result`. `result` receives the new image before any pixel is written. Pixels
// outside the top's rectangle keep the base's colour and alpha; a pixel whose alpha the image
// does not carry is opaque unless it equals the image's bit transparent colour.
void MergeImages(const TPngImage& base, const TPngImage& top, Point offset, std::uint8_t weight,
                 std::unique_ptr<TPngImage>& result);

// Where a source of source_width x source_height lands in a target of target_width x
// target_height: the largest size with the source's aspect ratio (width fitted first, divisions
// truncating, products in 64 bits) centred with an odd margin's extra pixel on the right or at
// the bottom. A source width of 0 raises "Division by zero".
struct TargetFit {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};
TargetFit FitToTarget(std::int32_t source_width, std::int32_t source_height,
                      std::int32_t target_width, std::int32_t target_height);

// The composed target: `source` fitted, resampled with SmoothResize (or, in the smooth mode, the
// AreaResampler of raster/area_resample.h) and centred on a fully transparent width x height
// canvas. A pure function of the source's pixels, the size and the mode, so it may run on a
// worker thread over a source that nobody changes meanwhile.
std::unique_ptr<TPngImage> ComposeTarget(const TPngImage& source, std::int32_t width,
                                         std::int32_t height,
                                         ResampleMode mode = ResampleMode::Exact);

// The PNG file that RenderToFile writes, as bytes.
std::vector<std::uint8_t> RenderToBytes(const TPngImage& source, std::int32_t width,
                                        std::int32_t height,
                                        ResampleMode mode = ResampleMode::Exact);

// Everything one target gives: what Dest holds after RenderToFile, the file it writes, and the
// icon file SaveIcon makes of that picture (only when asked for).
struct RenderedTarget {
    std::unique_ptr<TPngImage> image;
    std::vector<std::uint8_t> png;
    std::vector<std::uint8_t> icon;
};

// Raised by RenderTarget when `stop` was set: the render was given up half way.
class RenderStopped : public std::exception {
public:
    const char* what() const noexcept override { return "The render was stopped"; }
};

// ComposeTarget, RenderToBytes and, if `with_icon`, EncodeIcon in one pass: each row of the
// canvas is resampled into place, filtered and compressed as it is made. Raises exactly what
// RenderToFile raises before its save. `stop`, when given, is looked at after every row. `mode`
// picks the resampler; the smooth mode raises none of SmoothResize's errors.
RenderedTarget RenderTarget(const TPngImage& source, std::int32_t width, std::int32_t height,
                            bool with_icon, const std::atomic<bool>* stop = nullptr,
                            ResampleMode mode = ResampleMode::Exact);

// One output file. `log_status` gets "Resizing " followed by the path first; it may run other
// commands (the window pumps its messages there), so the source is read only after it returns.
// Then, in this order: a width or height below 1 fails naming the size; the canvas is made; an
// empty source fails with "Division by zero"; `dest` is released; the source is resampled and
// merged into a new `dest`; `dest` is saved to `path`. A failure before the release leaves
// `dest` as it was; a failing resample leaves it empty; a failing save leaves the composed
// image in it.
void RenderToFile(const TPngImage& source, std::unique_ptr<TPngImage>& dest, std::int32_t width,
                  std::int32_t height, const std::string& path,
                  const std::function<void(const std::string&)>& log_status,
                  ResampleMode mode = ResampleMode::Exact);

// RenderToFile's steps after its status line up to the save, in the same order with the same
// effects on `dest`; returns the bytes of the file it would save.
std::vector<std::uint8_t> RenderIntoDest(const TPngImage& source, std::unique_ptr<TPngImage>& dest,
                                         std::int32_t width, std::int32_t height,
                                         ResampleMode mode = ResampleMode::Exact);

// RenderToFile's steps after its status line.
void RenderToFileAfterStatus(const TPngImage& source, std::unique_ptr<TPngImage>& dest,
                             std::int32_t width, std::int32_t height, const std::string& path,
                             ResampleMode mode = ResampleMode::Exact);

} // namespace tarnwick
