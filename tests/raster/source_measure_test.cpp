// The measurements the lint builds on, against plane geometry: where a square, a disc and a strip
// land when fitted into a padded canvas, what share of a disc a smaller circle leaves out, and the
// alpha of every kind of picture.

#include "raster/source_measure.h"

#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// An RGBA picture whose alpha is 255 where `inside(x + 0.5, y + 0.5)` holds, 0 elsewhere.
template <typename Inside> TPngImage shape(std::int32_t width, std::int32_t height, Inside inside) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            image.AlphaScanline(y)[x] = inside(x + 0.5, y + 0.5) ? 255 : 0;
        }
    }
    return image;
}

TPngImage disc(std::int32_t side, double radius_in_sides) {
    return shape(side, side, [=](double x, double y) {
        const double dx = x / side - 0.5, dy = y / side - 0.5;
        return dx * dx + dy * dy <= radius_in_sides * radius_in_sides;
    });
}

TEST(SourceMeasure, PlacementOfShapesFollowsTheirGeometry) {
    const double root2 = std::numbers::sqrt2;
    const struct {
        const char* what;
        TPngImage picture;
        double padding, radius;
        double farthest, edge_gap, outside_share;
        double tolerance;
    } cases[] = {
        // A full square: its corners at padding * sqrt(2) / 2; a circle of radius padding / 2
        // leaves out 1 - pi / 4 of it.
        {"square, Android's foreground", shape(108, 108, [](double, double) { return true; }),
         66.0 / 108, 33.0 / 108, 33.0 * root2 / 108, 21.0 / 108, 1 - std::numbers::pi / 4, 0.01},
        {"square, full canvas", shape(64, 64, [](double, double) { return true; }), 1.0, 0.5,
         root2 / 2, 0.0, 1 - std::numbers::pi / 4, 0.01},
        // The square inscribed in a circle lies wholly inside it.
        {"square, maskable", shape(50, 50, [](double, double) { return true; }), 0.8 / root2, 0.4,
         0.4, 0.5 - 0.4 / root2, 0.0, 0.002},
        // A disc of radius 0.2 of its square, fitted whole: half the circle leaves out 3/4.
        {"disc", disc(200, 0.2), 1.0, 0.1, 0.2, 0.3, 0.75, 0.01},
        {"disc inside", disc(200, 0.2), 1.0, 0.3, 0.2, 0.3, 0.0, 0.01},
        // A 10 x 1 strip fitted across: its ends at the box's edges, the part of it beyond
        // 0.2 of the centre one fifth of its length.
        {"strip", shape(100, 10, [](double, double) { return true; }), 0.5, 0.2,
         0.5 * std::hypot(0.5, 0.05), 0.25, 0.2, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PlacedContent placed = MeasurePlacement(AlphaPlaneOf(c.picture), c.padding, c.radius);
        EXPECT_NEAR(placed.farthest, c.farthest, c.tolerance);
        EXPECT_NEAR(placed.edge_gap, c.edge_gap, c.tolerance);
        EXPECT_NEAR(placed.outside_share, c.outside_share, c.tolerance);
    }
}

TEST(SourceMeasure, ContentBoxCoverageAndTransparency) {
    const struct {
        const char* what;
        TPngImage picture;
        bool has_content;
        std::int32_t left, top, right, bottom;
        double coverage, transparent_share;
    } cases[] = {
        {"opaque", shape(8, 8, [](double, double) { return true; }), true, 0, 0, 8, 8, 1.0, 0.0},
        {"empty", shape(8, 8, [](double, double) { return false; }), false, 0, 0, 0, 0, 0.0, 1.0},
        // A 2 x 3 block in a 10 x 5 picture: the coverage is of the 10 x 10 square it is fitted
        // into, the transparency of the picture itself.
        {"block", shape(10, 5, [](double x, double y) { return x > 4 && x < 6 && y > 1 && y < 4; }),
         true, 4, 1, 6, 4, 6.0 / 100, 1 - 6.0 / 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SourceMeasure m = MeasureSource(AlphaPlaneOf(c.picture));
        EXPECT_EQ(m.has_content, c.has_content);
        if (c.has_content) {
            EXPECT_EQ(m.left, c.left);
            EXPECT_EQ(m.top, c.top);
            EXPECT_EQ(m.right, c.right);
            EXPECT_EQ(m.bottom, c.bottom);
        }
        EXPECT_NEAR(m.coverage, c.coverage, 1e-9);
        EXPECT_NEAR(m.transparent_share, c.transparent_share, 1e-9);
    }
}

// A faint glow below a tenth of opaque is not content: it moves no edge.
TEST(SourceMeasure, AFaintGlowIsNotContent) {
    TPngImage picture =
        shape(20, 20, [](double x, double y) { return x > 5 && x < 15 && y > 5 && y < 15; });
    for (std::int32_t x = 0; x < 20; ++x) {
        picture.AlphaScanline(0)[x] = kContentAlpha - 1;
    }
    const AlphaPlane plane = AlphaPlaneOf(picture);
    const SourceMeasure m = MeasureSource(plane);
    EXPECT_EQ(m.top, 5);
    EXPECT_NEAR(MeasurePlacement(plane, 1.0, 0.5).edge_gap, 0.25, 1e-9);
}

TEST(SourceMeasure, AlphaOfEveryPictureKind) {
    TPngImage rgb;
    rgb.CreateBlank(COLOR_RGB, 8, 3, 2);
    TPngImage grey_alpha;
    grey_alpha.CreateBlank(COLOR_GRAYSCALEALPHA, 8, 3, 2);
    grey_alpha.AlphaScanline(1)[2] = 77;
    const struct {
        const char* what;
        const TPngImage& picture;
        std::vector<std::uint8_t> alpha;
    } cases[] = {
        {"RGB", rgb, {255, 255, 255, 255, 255, 255}},
        {"grey and alpha", grey_alpha, {0, 0, 0, 0, 0, 77}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AlphaPlane plane = AlphaPlaneOf(c.picture);
        EXPECT_EQ(plane.width, 3);
        EXPECT_EQ(plane.height, 2);
        EXPECT_EQ(plane.alpha, c.alpha);
    }
}

} // namespace
} // namespace tarnwick
