#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QImage>

namespace tarnwick {

class TPngImage;

// The window's way into the raster core, kept apart from the Qt-heavy window code.

// RenderToFile of the raster core.
void render_target_file(const TPngImage& source, std::unique_ptr<TPngImage>& dest,
                        std::int32_t width, std::int32_t height, const std::string& path,
                        const std::function<void(const std::string&)>& log_status);

// The icon file of `image` at `path`.
void save_icon_file(const TPngImage& image, const std::string& path);

// A copy of the picture for the screen, 8 bits per channel with straight alpha; a null image
// for an empty picture.
QImage picture_of(const TPngImage& image);

} // namespace tarnwick
