// WebP sources through libwebp: lossy or lossless, with or without alpha, a still picture only.
// Decoded to straight (not premultiplied) 8-bit RGBA, which libwebp's lossless format stores as
// it is, so a lossless file gives back exactly the pixels that went in.

#include <new>
#include <vector>
#include <webp/decode.h>

#include "platform/error.h"
#include "raster/limits.h"
#include "raster/source.h"

namespace tarnwick {

TPngImage DecodeWebp(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        throw Error("The file is empty");
    }
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
        throw Error("The file is truncated");
    }
    if (status != VP8_STATUS_OK) {
        throw Error("Invalid data");
    }
    if (features.has_animation) {
        throw Error("Animated WebP files are not supported");
    }
    const std::int64_t width = features.width;
    const std::int64_t height = features.height;
    if (width < 1 || height < 1) {
        throw Error("Invalid image size " + std::to_string(width) + " x " + std::to_string(height) +
                    ": width and height must be at least 1");
    }
    if (const std::string problem = image_size_problem(width, height); !problem.empty()) {
        throw Error(problem);
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);

    // Blue, green, red, alpha interleaved, then split into the image's planes.
    std::vector<std::uint8_t> bgra(w * h * 4);
    if (WebPDecodeBGRAInto(bytes.data(), bytes.size(), bgra.data(), bgra.size(),
                           static_cast<int>(w * 4)) == nullptr) {
        throw Error("Invalid data");
    }
    TPngImage::Content content;
    content.header = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 8,
                      COLOR_RGBALPHA};
    content.color.resize(w * h * 3);
    content.alpha.resize(w * h);
    for (std::size_t i = 0; i < w * h; ++i) {
        content.color[i * 3] = bgra[i * 4];
        content.color[i * 3 + 1] = bgra[i * 4 + 1];
        content.color[i * 3 + 2] = bgra[i * 4 + 2];
        content.alpha[i] = bgra[i * 4 + 3];
    }
    return TPngImage(std::make_shared<const TPngImage::Content>(std::move(content)));
}

} // namespace tarnwick
