#pragma once

// How a render resamples the fitted picture. The fit, the placement and the canvas are the same
// in both modes; only the pixels of the fitted picture differ.

#include <optional>
#include <string_view>

namespace tarnwick {

enum class ResampleMode {
    Exact,  // SmoothResize (raster/smooth_resize.h): the program's original bytes, the default
    Smooth, // AreaResampler (raster/area_resample.h): area reduction, premultiplied alpha
};

// "exact" or "smooth": the names the command line and the settings file use.
constexpr std::string_view ResampleModeName(ResampleMode mode) {
    return mode == ResampleMode::Smooth ? "smooth" : "exact";
}

// The mode of a name as ResampleModeName gives it (lower case, nothing around it); nothing for
// any other text.
constexpr std::optional<ResampleMode> ParseResampleMode(std::string_view name) {
    if (name == "exact") {
        return ResampleMode::Exact;
    }
    if (name == "smooth") {
        return ResampleMode::Smooth;
    }
    return std::nullopt;
}

} // namespace tarnwick
