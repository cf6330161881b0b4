#pragma once

#include <QImage>

namespace tarnwick {

class TPngImage;

// A copy of the picture for the screen, 8 bits per channel with straight alpha; a null image
// for an empty picture.
QImage picture_of(const TPngImage& image);

} // namespace tarnwick
