/*
 * Reduces a decoded picture to a few numbers about its alpha and its outline. AlphaPlaneOf comes
 * first: it copies the alpha out once, and MeasureSource and MeasurePlacement then work from that
 * plane alone. RimShareNear takes the picture as well, because it passes the colour of each rim
 * pixel through ContrastRatio. Nothing is kept between calls, so the measures can be taken in any
 * order.
 */
#include "raster/source_measure.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

// Whichever branch fills it, the plane ends with width * height bytes, and the measures below
// index it by row on that assumption.
AlphaPlane AlphaPlaneOf(const TPngImage& source) {
    AlphaPlane plane;
    plane.width = source.Width();
    plane.height = source.Height();
    const std::size_t area =
        static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height);
    const std::uint8_t type = source.Header().color_type;
    if (type == COLOR_RGBALPHA || type == COLOR_GRAYSCALEALPHA) {
        plane.alpha.resize(area);
        for (std::int32_t y = 0; y < plane.height; ++y) {
            const std::uint8_t* row = source.AlphaScanline(y);
            std::copy(row, row + plane.width,
                      plane.alpha.begin() + static_cast<std::ptrdiff_t>(y) * plane.width);
        }
    } else if (source.GetTransparencyMode() == TransparencyMode::None) {
        plane.alpha.assign(area, 255);
    } else {
        // A palette or a transparent colour: the one reader that knows every kind.
        const std::vector<std::uint8_t> rgba = source.ToRgba();
        plane.alpha.resize(area);
        for (std::size_t i = 0; i < area; ++i) {
            plane.alpha[i] = rgba[4 * i + 3];
        }
    }
    return plane;
}

SourceMeasure MeasureSource(const AlphaPlane& plane) {
    SourceMeasure m;
    m.width = plane.width;
    m.height = plane.height;
    if (plane.width <= 0 || plane.height <= 0) {
        return m;
    }
    // Opaque pixels add 255 each, so a 32-bit sum would overflow from about 16.8 million of them.
    std::uint64_t alpha_sum = 0;
    // Left and top start past the far edges so that the first content pixel lowers them; right and
    // bottom start at 0 and grow. Without content the two are put back to 0, leaving an empty box.
    m.left = plane.width;
    m.top = plane.height;
    for (std::int32_t y = 0; y < plane.height; ++y) {
        const std::uint8_t* row = plane.alpha.data() + static_cast<std::size_t>(y) *
                                                           static_cast<std::size_t>(plane.width);
        for (std::int32_t x = 0; x < plane.width; ++x) {
            // Faint pixels below kContentAlpha still count in the sum, though they never widen the
            // box.
            alpha_sum += row[x];
            if (row[x] >= kContentAlpha) {
                m.has_content = true;
                m.left = std::min(m.left, x);
                m.right = std::max(m.right, x + 1);
                m.top = std::min(m.top, y);
                m.bottom = std::max(m.bottom, y + 1);
            }
        }
    }
    if (!m.has_content) {
        m.left = m.top = 0;
    }
    const double area = static_cast<double>(plane.width) * plane.height;
    const double longer = std::max(plane.width, plane.height);
    // An opaque 200 x 100 source sums to 20000 full pixels over a 200 x 200 square: coverage 0.5,
    // while transparent_share is 0.
    m.coverage = static_cast<double>(alpha_sum) / 255.0 / (longer * longer);
    m.transparent_share = 1.0 - static_cast<double>(alpha_sum) / 255.0 / area;
    return m;
}

// Distances are gathered in source pixels and scaled once at the end; only the circle test scales
// each pixel's centre, since `radius` is in canvas sides.
PlacedContent MeasurePlacement(const AlphaPlane& plane, double padding, double radius) {
    PlacedContent placed;
    if (plane.width <= 0 || plane.height <= 0) {
        return placed;
    }
    // One source pixel is `scale` canvas sides; the source's own centre is the canvas centre.
    const double scale = padding / std::max(plane.width, plane.height);
    const double half_width = plane.width / 2.0, half_height = plane.height / 2.0;
    double farthest_squared = 0.0, reach_x = 0.0, reach_y = 0.0;
    double weight = 0.0, outside = 0.0;
    const double radius_squared = radius * radius;
    for (std::int32_t y = 0; y < plane.height; ++y) {
        const std::uint8_t* row = plane.alpha.data() + static_cast<std::size_t>(y) *
                                                           static_cast<std::size_t>(plane.width);
        // The pixel's far edge from the centre, and its centre, in canvas sides.
        const double far_y = std::max(std::abs(y - half_height), std::abs(y + 1 - half_height));
        const double mid_y = (y + 0.5 - half_height) * scale;
        for (std::int32_t x = 0; x < plane.width; ++x) {
            if (row[x] < kContentAlpha) {
                continue;
            }
            const double far_x = std::max(std::abs(x - half_width), std::abs(x + 1 - half_width));
            farthest_squared = std::max(farthest_squared, far_x * far_x + far_y * far_y);
            reach_x = std::max(reach_x, far_x);
            reach_y = std::max(reach_y, far_y);
            const double mid_x = (x + 0.5 - half_width) * scale;
            weight += row[x];
            // A centre exactly on the circle counts as inside.
            if (mid_x * mid_x + mid_y * mid_y > radius_squared) {
                outside += row[x];
            }
        }
    }
    placed.farthest = std::sqrt(farthest_squared) * scale;
    // An opaque 100 x 100 source with padding 0.8 has scale 0.008 and reach 50, so the gap is 0.5
    // - 0.4 = 0.1. A zero weight means no content, and also guards the division below.
    placed.edge_gap = weight > 0 ? 0.5 - std::max(reach_x, reach_y) * scale : 0.5;
    placed.outside_share = weight > 0 ? outside / weight : 0.0;
    return placed;
}

namespace {

double relative_luminance(ColorValue colour) {
    const auto channel = [](std::uint32_t value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // A colour value keeps red in its low byte.
    return 0.2126 * channel(colour & 0xFF) + 0.7152 * channel(colour >> 8 & 0xFF) +
           0.0722 * channel(colour >> 16 & 0xFF);
}

} // namespace

double ContrastRatio(ColorValue a, ColorValue b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    // Taking the lighter over the darker makes the order of the arguments irrelevant; black and
    // white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `plane` must be the alpha of `source` itself, as both are read at the same coordinates. Only the
// four direct neighbours make a rim, not the diagonal ones.
double RimShareNear(const TPngImage& source, const AlphaPlane& plane, ColorValue background,
                    double ratio) {
    const auto content = [&](std::int32_t x, std::int32_t y) {
        return plane.alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(plane.width) +
                           static_cast<std::size_t>(x)] >= kContentAlpha;
    };
    std::uint64_t rim = 0, near = 0;
    for (std::int32_t y = 0; y < plane.height; ++y) {
        for (std::int32_t x = 0; x < plane.width; ++x) {
            if (!content(x, y)) {
                continue;
            }
            // The picture's own edge is no rim: nothing of the background shows there.
            const bool beside =
                (x > 0 && !content(x - 1, y)) || (x + 1 < plane.width && !content(x + 1, y)) ||
                (y > 0 && !content(x, y - 1)) || (y + 1 < plane.height && !content(x, y + 1));
            if (!beside) {
                continue;
            }
            // Counted once, however many of its neighbours are not content.
            ++rim;
            if (ContrastRatio(source.Pixels(x, y), background) < ratio) {
                ++near;
            }
        }
    }
    return rim == 0 ? 0.0 : static_cast<double>(near) / static_cast<double>(rim);
}

} // namespace tarnwick
