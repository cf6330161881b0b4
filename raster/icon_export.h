#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/png_image.h"

namespace tarnwick {

// The ICO file of one 32-bit image of the picture's size, stored as a bitmap:
//   - colour rows bottom row first, 4 bytes a pixel blue, green, red, alpha, the picture
//     composited over black with its alpha kept: alpha 0 gives 0, 0, 0, 0, alpha 255 keeps the
//     colour, alpha 1 to 254 gives (c * a + 127) div 255 for each colour byte;
//   - AND-mask rows bottom row first, padded to 4 bytes, the most significant bit the leftmost
//     pixel, a bit set exactly where the alpha is 0 (whatever the colour there);
//   - a directory entry with colour count 32, planes 0 and bit count 0, and a bitmap header of
//     height 2h: readers of these files expect those values.
// A picture without an alpha channel counts as opaque. A width or height of 0 raises
// "Invalid ImageList".
std::vector<std::uint8_t> EncodeIcon(const TPngImage& rgba);

// EncodeIcon's bytes written through the atomic writer: on any failure the file at `path` is
// left as it was.
void SaveIconFile(const TPngImage& rgba, const std::string& path);

} // namespace tarnwick
