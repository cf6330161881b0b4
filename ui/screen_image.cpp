/*
 * Turns a loaded picture into a QImage by way of a packed RGBA buffer.
 */
#include "ui/screen_image.h"

#include <cstring>

#include "raster/png_image.h"

namespace tarnwick {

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
    // The source rows follow each other without gaps: at width 10, row 3 starts at byte 120. The
    // destination address comes from scanLine().
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(picture.scanLine(y), rgba.data() + row_bytes * static_cast<std::size_t>(y),
                    row_bytes);
    }
    return picture;
}

} // namespace tarnwick
