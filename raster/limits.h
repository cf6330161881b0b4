#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// The largest picture the program creates or accepts from a file. Sides stay below 65536 so that
// every coordinate and every size product of the fit fits comfortably in 32 and 64 bits; the
// pixel limit keeps one RGBA picture at 1 GiB, so a hostile header cannot make us allocate more.
inline constexpr std::int64_t kMaxImageSide = 65535;
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 28;

inline constexpr bool image_size_allowed(std::int64_t width, std::int64_t height) {
    return width >= 0 && height >= 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

// Why a size is refused, or an empty text when image_size_allowed() holds.
inline std::string image_size_problem(std::int64_t width, std::int64_t height) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 0 || height < 0) {
        return "Invalid image size " + size;
    }
    if (width > kMaxImageSide || height > kMaxImageSide) {
        return "Image size " + size + " is too large: width and height must be below 65536";
    }
    if (width * height > kMaxImagePixels) {
        return "Image size " + size + " is too large: at most 268435456 pixels are supported";
    }
    return {};
}

} // namespace tarnwick
