// Padding, masks and flattening on small fixtures: where the padded picture lands, which pixels a
// mask clears and keeps, and what a half-transparent pixel becomes on the background.

#include "raster/icon_shape.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/render.h"
#include "tests/support/error_of.h"

namespace tarnwick {
namespace {

// The colour encodes the position, so a shifted or mirrored pixel shows up in a comparison. The
// column adds 20 per step from the lowest byte and the row adds 30 per step from the second. Pixel
// (2, 1) gets 40 + (30 << 8), and larger sums carry into the next byte. Alpha is written
// separately, through its own row.
TPngImage opaque(std::int32_t width, std::int32_t height) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            image.SetPixels(x, y, static_cast<ColorValue>(x * 20 + (y * 30 << 8)));
            image.AlphaScanline(y)[x] = 255;
        }
    }
    return image;
}

// Each side is scaled and rounded on its own, and the margin left over is halved downwards. For
// 162 that is 162 * 66 / 108 = 99, leaving 63, so 31 pixels lie before the picture and 32 after
// it.
TEST(IconShape, PaddedBoxIsTheRoundedShareCentredLikeTheFit) {
    const struct {
        std::int32_t width, height;
        double padding;
        // The expected values read width, height, x, y. For {9, 5, 0.5} the sides 4.5 and 2.5
        // round to 5 and 3, and the margins 4 and 2 put the corner at (2, 1).
        PaddedBox box;
    } cases[] = {
        {108, 108, 66.0 / 108, {66, 66, 21, 21}}, // Android's safe zone at mdpi
        {162, 162, 66.0 / 108, {99, 99, 31, 31}}, // ... at hdpi: the odd margin's pixel right
        {16, 16, 824.0 / 1024, {13, 13, 1, 1}},   // the macOS grid at 16
        {1024, 1024, 824.0 / 1024, {824, 824, 100, 100}},
        {9, 5, 0.5, {5, 3, 2, 1}},  // halves round up
        {1, 1, 0.01, {1, 1, 0, 0}}, // never below one pixel
        {37, 20, 1.0, {37, 20, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::to_string(c.padding));
        const PaddedBox box = PaddedBoxOf(c.width, c.height, c.padding);
        EXPECT_EQ(box.width, c.box.width);
        EXPECT_EQ(box.height, c.box.height);
        EXPECT_EQ(box.x, c.box.x);
        EXPECT_EQ(box.y, c.box.y);
    }
}

// A padded render is the plain render of the reduced size, placed in the middle of a transparent
// canvas.
TEST(IconShape, PaddingPlacesThePlainRenderOfTheReducedSize) {
    TPngImage source = opaque(23, 14);
    // One translucent pixel keeps the alpha plane from being uniform, so the comparison below also
    // covers alpha that is neither 0 nor 255.
    source.AlphaScanline(3)[5] = 77;
    const struct {
        std::int32_t width, height;
        double padding;
        PaddedBox box;
    } cases[] = {
        {20, 20, 0.5, {10, 10, 5, 5}},
        {21, 13, 0.7, {15, 9, 3, 2}},
        {7, 7, 0.9, {6, 6, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The picture is rendered at the size of the box, not of the canvas, because
        // ApplyIconShape places a picture that is already reduced. At 7 x 7 with 0.9 the box is 6
        // x 6 at (0, 0), so the one spare column and row are at the right and the bottom.
        const RenderedTarget plain = RenderTarget(source, c.box.width, c.box.height, false);
        IconShape shape;
        shape.padding = c.padding;
        const auto padded = ApplyIconShape(*plain.image, c.width, c.height, shape);
        // The size has to be right before the loops index rows and columns by the canvas size.
        ASSERT_EQ(padded->Width(), c.width);
        ASSERT_EQ(padded->Height(), c.height);
        for (std::int32_t y = 0; y < c.height; ++y) {
            for (std::int32_t x = 0; x < c.width; ++x) {
                const bool in = x >= c.box.x && x < c.box.x + c.box.width && y >= c.box.y &&
                                y < c.box.y + c.box.height;
                // Outside the box only alpha is checked, as 0. The colour of those clear pixels is
                // left open.
                const std::uint8_t want_alpha =
                    in ? plain.image->AlphaScanline(y - c.box.y)[x - c.box.x] : 0;
                ASSERT_EQ(padded->AlphaScanline(y)[x], want_alpha) << x << "," << y;
                if (in) {
                    ASSERT_EQ(padded->Pixels(x, y), plain.image->Pixels(x - c.box.x, y - c.box.y));
                }
            }
        }
    }
    // The shape wants 40 * 0.5 = 20 pixels a side, and a 23 x 14 source is refused instead of
    // being resized.
    EXPECT_EQ(testing::error_of([&] { ApplyIconShape(source, 40, 40, IconShape{0.5}); }),
              "The picture to shape must be an 8-bit RGBA picture of 20 x 20 pixels");
}

TEST(IconShape, MasksClearTheCornersKeepTheMiddleAndSoftenTheEdge) {
    const struct {
        IconMask mask;
        double radius;
        std::int32_t width, height;
        std::uint8_t corner; // the alpha left in each corner pixel
    } cases[] = {
        {IconMask::Circle, 0, 9, 9, 0},       {IconMask::Circle, 0, 48, 48, 0},
        {IconMask::Circle, 0, 31, 12, 0},     {IconMask::Rounded, 0.25, 40, 40, 0},
        {IconMask::Rounded, 0.1, 33, 20, 81}, // a radius of 2 pixels only trims the corner pixel
        {IconMask::Rounded, 0.5, 16, 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mask)) + " " + std::to_string(c.width) +
                     "x" + std::to_string(c.height));
        IconShape shape;
        shape.mask = c.mask;
        shape.corner_radius = c.radius;
        const auto masked = ApplyIconShape(opaque(c.width, c.height), c.width, c.height, shape);
        const auto alpha = [&](std::int32_t x, std::int32_t y) {
            return masked->AlphaScanline(y)[x];
        };
        // These are the last valid column and row, so the mirror of x is w - x and that of y is h
        // - y.
        const std::int32_t w = c.width - 1, h = c.height - 1;
        EXPECT_EQ(alpha(0, 0), c.corner);
        EXPECT_EQ(alpha(w, 0), c.corner);
        EXPECT_EQ(alpha(0, h), c.corner);
        EXPECT_EQ(alpha(w, h), c.corner);
        EXPECT_EQ(alpha(c.width / 2, c.height / 2), 255);
        // A mask with hard edges would still pass the symmetry checks, so at least one partly
        // covered pixel is demanded as well.
        bool soft = false;
        std::int64_t total = 0;
        for (std::int32_t y = 0; y < c.height; ++y) {
            for (std::int32_t x = 0; x < c.width; ++x) {
                // The mask is symmetric about both axes, and colour is never touched.
                ASSERT_EQ(alpha(x, y), alpha(w - x, y));
                ASSERT_EQ(alpha(x, y), alpha(x, h - y));
                ASSERT_EQ(masked->Pixels(x, y), opaque(c.width, c.height).Pixels(x, y));
                soft = soft || (alpha(x, y) > 0 && alpha(x, y) < 255);
                total += alpha(x, y);
            }
        }
        EXPECT_TRUE(soft);
        // The coverage adds up to the shape's area.
        const double shorter = std::min(c.width, c.height);
        // Both radii follow the shorter side. A circle on 31 x 12 has radius 6, and a rounded 0.25
        // on 40 x 40 has radius 10, which cuts (4 - pi) * 100, about 86 pixels, from the 1600.
        const double r = c.mask == IconMask::Circle ? shorter / 2 : c.radius * shorter;
        const double area = c.mask == IconMask::Circle
                                ? std::numbers::pi * r * r
                                : c.width * c.height - (4 - std::numbers::pi) * r * r;
        // Alpha 255 counts as one whole pixel. The tolerance is one percent plus one pixel, as
        // rounding weighs more on small shapes.
        EXPECT_NEAR(static_cast<double>(total) / 255, area, 0.01 * area + 1);
    }

    // On a square canvas, a rounded mask of radius 0.5 is the circle.
    for (std::int32_t y = 0; y < 16; ++y) {
        for (std::int32_t x = 0; x < 16; ++x) {
            // The radius is 0.5 * 16 = 8 either way, so the two coverages must agree exactly and
            // not just nearly.
            EXPECT_EQ(MaskCoverage(IconMask::Rounded, 0.5, 16, 16, x, y),
                      MaskCoverage(IconMask::Circle, 0, 16, 16, x, y));
        }
    }
    // A mask scales the alpha a pixel has; it never raises it.
    TPngImage faint = opaque(9, 9);
    // One pixel lies fully inside the circle and one on its top edge, both with alpha 100, to tell
    // full coverage from partial.
    faint.AlphaScanline(4)[4] = 100;
    faint.AlphaScanline(0)[4] = 100;
    IconShape circle;
    circle.mask = IconMask::Circle;
    const auto masked = ApplyIconShape(faint, 9, 9, circle);
    EXPECT_EQ(masked->AlphaScanline(4)[4], 100);
    const std::int32_t edge = MaskCoverage(IconMask::Circle, 0, 9, 9, 4, 0);
    // Coverage is out of 256. By this formula an opaque pixel under full coverage stays (255 * 256
    // + 128) / 256 = 255, where a full value of 255 would give 254.
    EXPECT_EQ(masked->AlphaScanline(0)[4], (100 * edge + 128) / 256);
}

TEST(IconShape, FlatteningCompositesOntoTheBackgroundAsAnRgbPicture) {
    TPngImage source;
    source.CreateBlank(COLOR_RGBALPHA, 8, 3, 1);
    source.SetPixels(0, 0, 200 | 100 << 8 | 0 << 16); // half transparent
    source.AlphaScanline(0)[0] = 128;
    source.SetPixels(1, 0, 10 | 20 << 8 | 30 << 16); // opaque
    source.AlphaScanline(0)[1] = 255;
    // The colour under alpha 0 is not black, so a leak of it into the result would show.
    source.SetPixels(2, 0, 99 | 99 << 8 | 99 << 16); // transparent
    source.AlphaScanline(0)[2] = 0;
    IconShape shape;
    shape.flatten = true;
    // ColorValue holds red in the lowest byte and blue in the third, which makes this value blue.
    shape.background = 0xFF0000; // blue
    const auto flat = ApplyIconShape(source, 3, 1, shape);
    EXPECT_EQ(flat->Header().color_type, COLOR_RGB);
    EXPECT_EQ(flat->AlphaScanline(0), nullptr);
    // (200 * 128 + 0 * 127 + 127) div 255 = 100, (100 * 128 + 127) div 255 = 50,
    // (0 * 128 + 255 * 127 + 127) div 255 = 127.
    EXPECT_EQ(flat->Pixels(0, 0), ColorValue{100 | 50 << 8 | 127 << 16});
    EXPECT_EQ(flat->Pixels(1, 0), ColorValue{10 | 20 << 8 | 30 << 16});
    EXPECT_EQ(flat->Pixels(2, 0), ColorValue{0xFF0000});
    const std::vector<std::uint8_t> png = EncodePng(*flat);
    ASSERT_GT(png.size(), 25u);
    // The offset is 8 bytes of signature, 4 of length, 4 of type, 4 of width, 4 of height and 1 of
    // bit depth.
    EXPECT_EQ(png[25], COLOR_RGB); // IHDR's colour type
    TPngImage back;
    back.LoadFromMemory(png);
    EXPECT_EQ(back.Pixels(0, 0), flat->Pixels(0, 0));
}

// A themed icon keeps the picture's alpha and only its colours change: Android's monochrome layer
// is one colour, an iOS tinted icon the luma of each pixel, Y = 0.2126 R + 0.7152 G + 0.0722 B
// (ITU-R BT.709), rounded to nearest.
TEST(IconShape, TonesKeepTheAlphaAndSetTheColour) {
    const struct {
        ColorValue colour; // red in the low byte
        std::uint8_t alpha;
        std::uint8_t monochrome, greyscale;
    } cases[] = {
        {0x0000FF, 255, 255, 54},  // red: 54.2
        {0x00FF00, 200, 255, 182}, // green: 182.4
        {0xFF0000, 1, 255, 18},    // blue: 18.4
        {0x808080, 128, 255, 128}, {0x000000, 0, 255, 0}, {0xFFFFFF, 255, 255, 255},
    };
    TPngImage fitted;
    fitted.CreateBlank(COLOR_RGBALPHA, 8, static_cast<std::int32_t>(std::size(cases)), 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        fitted.SetPixels(static_cast<std::int32_t>(i), 0, cases[i].colour);
        fitted.AlphaScanline(0)[i] = cases[i].alpha;
    }
    for (const IconTone tone : {IconTone::Monochrome, IconTone::Greyscale}) {
        IconShape shape;
        shape.tone = tone;
        ASSERT_FALSE(shape.plain());
        const auto toned = ApplyIconShape(fitted, fitted.Width(), 1, shape);
        ASSERT_EQ(toned->Header().color_type, COLOR_RGBALPHA);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            const std::uint32_t grey =
                tone == IconTone::Monochrome ? cases[i].monochrome : cases[i].greyscale;
            EXPECT_EQ(toned->Pixels(static_cast<std::int32_t>(i), 0),
                      grey | grey << 8 | grey << 16);
            EXPECT_EQ(toned->AlphaScanline(0)[i], cases[i].alpha);
        }
    }
}

} // namespace
} // namespace tarnwick
