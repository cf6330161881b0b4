#pragma once

#include <QImage>

namespace tarnwick {

// The window's own icon, 42 x 42 at 32 bits a pixel, drawn here rather than kept as a file: a
// picture frame with a smaller copy of its scene, for "one picture, many sizes". `scale` draws
// the same icon with that many pixels for each, for screens of that density.
QImage window_icon_image(int scale = 1);

} // namespace tarnwick
