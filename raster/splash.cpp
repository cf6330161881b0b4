/*
 * Paints a splash picture by working out a centred square box, making the logo at that box's size
 * with transparency, and blending it over a solid background. SplashLogoBox checks the spec, and
 * RenderSplash calls it first, so nothing is drawn for a bad size or scale. The box lies within
 * the splash on every side, which the blending loop needs for its row and column offsets.
 */
#include "raster/splash.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/error.h"
#include "raster/icon_shape.h"
#include "raster/limits.h"

namespace tarnwick {

TargetFit SplashLogoBox(const SplashSpec& spec) {
    if (spec.width < 1 || spec.height < 1) {
        throw Error("Invalid splash size " + std::to_string(spec.width) + " x " +
                    std::to_string(spec.height) + ": width and height must be at least 1");
    }
    if (const std::string problem = image_size_problem(spec.width, spec.height); !problem.empty()) {
        throw Error(problem);
    }
    // The comparisons are negated so that a NaN scale fails them too.
    if (!(spec.logo_scale > 0) || !(spec.logo_scale <= 1)) {
        throw Error("Invalid logo scale " + std::to_string(spec.logo_scale) +
                    ": it must be above 0 and at most 1");
    }
    const std::int32_t short_side = std::min(spec.width, spec.height);
    // For 101 x 200 at 0.25 the side is floor(25.25 + 0.5) = 25, giving x = 76 / 2 = 38 and y =
    // 175 / 2 = 87 with 88 rows left below. The clamp keeps a tiny splash from getting a box of 0.
    const auto side = std::clamp(
        static_cast<std::int32_t>(std::floor(spec.logo_scale * short_side + 0.5)), 1, short_side);
    TargetFit box;
    box.width = side;
    box.height = side;
    box.x = (spec.width - side) / 2;
    box.y = (spec.height - side) / 2;
    return box;
}

std::unique_ptr<TPngImage> RenderSplash(const Source& logo, const SplashSpec& spec,
                                        ResampleMode mode) {
    const TargetFit box = SplashLogoBox(spec);

    // The logo at the box's size on a transparent square, as a target of that size would be.
    std::unique_ptr<TPngImage> composed;
    if (logo.is_vector()) {
        const VectorSource& svg = *logo.vector();
        if (mode == ResampleMode::Smooth) {
            composed = std::make_unique<TPngImage>(svg.Draw(box.width, box.height));
        } else {
            const TargetSize target{box.width, box.height};
            const TPngImage bitmap = DrawForExact(svg, {&target, 1});
            composed = ComposeTarget(bitmap, box.width, box.height);
        }
    } else {
        composed = ComposeTarget(*logo.bitmap(), box.width, box.height, mode);
    }

    auto splash = std::make_unique<TPngImage>();
    splash->CreateBlank(COLOR_RGB, 8, spec.width, spec.height);
    // Red sits in the low bits of the value and last in a scanline, so 0x3366CC gives the bytes
    // 33, 66, CC as blue, green, red.
    const std::uint8_t background[3] = {static_cast<std::uint8_t>(spec.background >> 16),
                                        static_cast<std::uint8_t>(spec.background >> 8),
                                        static_cast<std::uint8_t>(spec.background)};
    const auto width = static_cast<std::size_t>(spec.width);
    for (std::int32_t y = 0; y < spec.height; ++y) {
        std::uint8_t* row = splash->Scanline(y); // blue, green, red
        for (std::size_t x = 0; x < width; ++x) {
            std::copy(background, background + 3, row + x * 3);
        }
        // Rows above and below the box keep the plain background; subtracting box.y from them
        // would index outside the composed logo.
        if (y < box.y || y >= box.y + box.height) {
            continue;
        }
        const std::uint8_t* logo_color = composed->Scanline(y - box.y);
        const std::uint8_t* logo_alpha = composed->AlphaScanline(y - box.y);
        std::uint8_t* out = row + static_cast<std::size_t>(box.x) * 3;
        for (std::size_t x = 0; x < static_cast<std::size_t>(box.width); ++x) {
            const unsigned a = logo_alpha[x];
            for (std::size_t c = 0; c < 3; ++c) {
                out[x * 3 + c] = OverOpaque(logo_color[x * 3 + c], a, background[c]);
            }
        }
    }
    return splash;
}

} // namespace tarnwick
