/*
 * Hands the two file-writing calls straight to the raster core, and copies a core image as RGBA
 * bytes into a QImage that owns its pixels and so can outlive the source.
 */
#include "ui/raster_calls.h"

#include <cstring>

#include "raster/icon_export.h"
#include "raster/png_image.h"
#include "raster/render.h"

namespace tarnwick {

void render_target_file(const TPngImage& source, std::unique_ptr<TPngImage>& dest,
                        std::int32_t width, std::int32_t height, const std::string& path,
                        const std::function<void(const std::string&)>& log_status) {
    RenderToFile(source, dest, width, height, path, log_status);
}

void save_icon_file(const TPngImage& image, const std::string& path) {
    SaveIconFile(image, path);
}

QImage picture_of(const TPngImage& image) {
    if (image.Empty()) {
        return {};
    }
    const std::vector<std::uint8_t> rgba = image.ToRgba();
    const int width = image.Width();
    const int height = image.Height();
    QImage picture(width, height, QImage::Format_RGBA8888);
    if (picture.isNull()) {
        return {}; // no memory for the screen copy; the image itself stays loaded
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // Rows go through scanLine(), so nothing here rests on how QImage spaces them; with a
        // width of 100, row 2 starts at source byte 800.
        std::memcpy(picture.scanLine(y), rgba.data() + row_bytes * static_cast<std::size_t>(y),
                    row_bytes);
    }
    return picture;
}

} // namespace tarnwick
