/*
 * Checks splash pictures: where the logo lands, how it blends, and that the result is opaque.
 * Small bitmap or SVG logos are rendered over a flat background, and the logo is then found again
 * as the pixels that differ from it. The rendering test takes its expected positions from
 * SplashLogoBox and FitSizeToTarget, so the literal numbers of the geometry test are what pin the
 * box itself down. Colours hold red in the low byte, so 0x0000FF is red.
 */
#include "raster/splash.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/source.h"
#include "raster/svg_source.h"
#include "tests/raster/source_test_util.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::error_of;

// Builds a logo of one colour. Colour and alpha are set separately, and alpha must be 255 here,
// since a translucent logo would mix with the background and miss the exact colour the tests
// expect.
Source bitmap_logo(std::int32_t width, std::int32_t height, ColorValue color) {
    auto image = std::make_shared<TPngImage>();
    image->CreateBlank(COLOR_RGBALPHA, 8, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            image->SetPixels(x, y, color);
            image->AlphaScanline(y)[x] = 255;
        }
    }
    return Source(SourceKind::Png, image);
}

Source vector_logo(const std::string& svg) {
    return Source(std::shared_ptr<const VectorSource>(
        VectorSource::FromBytes({reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()})));
}

// Edges are inclusive, so a width is right - left + 1, and right below left means that nothing was
// found.
struct Box {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = -1; // inclusive
    std::int32_t bottom = -1;
};

// The smallest rectangle holding every pixel that is not the background.
Box logo_pixels(const TPngImage& splash, ColorValue background) {
    // Starts inside out, so the first differing pixel sets all four edges.
    Box box{splash.Width(), splash.Height(), -1, -1};
    for (std::int32_t y = 0; y < splash.Height(); ++y) {
        for (std::int32_t x = 0; x < splash.Width(); ++x) {
            // The comparison is exact: one stray pixel a single level off widens the box, while a
            // logo pixel equal to the background goes unseen. Test logos therefore need a colour
            // other than the background.
            if (splash.Pixels(x, y) != background) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    return box;
}

TEST(Splash, LogoBoxGeometry) {
    struct Case {
        std::int32_t width, height;
        double scale;
        std::int32_t side, x, y;
    };
    // The side is the shorter edge times the scale, rounded, and at least 1; each offset is half
    // the remaining margin, rounded down. For 1125 x 2436 at 0.25 the side is 281, x is 844 / 2 =
    // 422 and y is 2155 / 2 = 1077. In the last case 3 * 0.01 would round to 0, so the minimum of
    // 1 applies.
    const Case cases[] = {
        {1080, 1920, 0.25, 270, 405, 825},
        {1920, 1080, 0.25, 270, 825, 405},
        {1125, 2436, 0.25, 281, 422, 1077}, // 281.25 rounds down
        {100, 100, 0.125, 13, 43, 43},      // 12.5 rounds up
        {101, 50, 0.5, 25, 38, 12},         // odd margins: the extra pixel right and below
        {7, 7, 1.0, 7, 0, 0},
        {3, 9, 0.01, 1, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const TargetFit box = SplashLogoBox({c.width, c.height, 0, c.scale});
        EXPECT_EQ(box.width, c.side);
        EXPECT_EQ(box.height, c.side);
        EXPECT_EQ(box.x, c.x);
        EXPECT_EQ(box.y, c.y);
    }
    // The range is open at 0 and closed at 1: a scale of 1.0 passes in the table above, while 0.0
    // and 1.5 are refused. The whole message is compared, so a change of wording fails here too.
    EXPECT_EQ(error_of([] {
                  SplashLogoBox({10, 10, 0, 0.0});
              }),
              "Invalid logo scale 0.000000: it must be above 0 and at most 1");
    EXPECT_EQ(error_of([] {
                  SplashLogoBox({10, 10, 0, 1.5});
              }),
              "Invalid logo scale 1.500000: it must be above 0 and at most 1");
    EXPECT_EQ(error_of([] {
                  SplashLogoBox({0, 10, 0, 0.5});
              }),
              "Invalid splash size 0 x 10: width and height must be at least 1");
    // A size over the upper limit gets a different message from a size below 1.
    EXPECT_EQ(error_of([] {
                  SplashLogoBox({70000, 10, 0, 0.5});
              }),
              "Image size 70000 x 10 is too large: width and height must be below 65536");
}

// The logo covers exactly where the box and the fit put it; everything else, corners included,
// is the background exactly; the picture is RGB, so opaque.
TEST(Splash, LogoWhereTheScalePutsItOnTheBackground) {
    const ColorValue background = 0x203040; // red 0x40, green 0x30, blue 0x20
    const std::string square_svg =
        R"~(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)~"
        R"~(<rect width="10" height="10" fill="#ff0000"/></svg>)~";
    const std::string wide_svg = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10">)~"
                                 R"~(<rect width="20" height="10" fill="#00ff00"/></svg>)~";
    struct Case {
        const char* name;
        Source logo;
        ResampleMode drawing;
        ColorValue logo_color;
        // Only the ratio of these two counts. The wide SVG has no width or height of its own, so
        // its 20 to 10 comes from the viewBox.
        double logo_width; // the logo's aspect
        double logo_height;
    };
    const Case cases[] = {
        {"bitmap square", bitmap_logo(10, 10, 0x0000FF), ResampleMode::Exact, 0x0000FF, 10, 10},
        {"bitmap wide", bitmap_logo(40, 10, 0xFF8800), ResampleMode::Exact, 0xFF8800, 40, 10},
        {"bitmap wide, smooth", bitmap_logo(40, 10, 0xFF8800), ResampleMode::Smooth, 0xFF8800, 40,
         10},
        {"vector square, drawn", vector_logo(square_svg), ResampleMode::Smooth, 0x0000FF, 10, 10},
        {"vector square, exact", vector_logo(square_svg), ResampleMode::Exact, 0x0000FF, 10, 10},
        {"vector wide, drawn", vector_logo(wide_svg), ResampleMode::Smooth, 0x00FF00, 20, 10},
    };
    for (const Case& c : cases) {
        // The sizes give different margins: 200 x 120 has a 60 pixel box at 70, 30; 121 x 301
        // rounds 30.25 to 30 and leaves odd margins of 91 and 271; 64 x 64 rounds 57.6 to 58 and
        // leaves 3 pixels on each side. The corners thus lie outside the box in all three.
        for (auto [width, height, scale] :
             {std::tuple{200, 120, 0.5}, {121, 301, 0.25}, {64, 64, 0.9}}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + " x " +
                         std::to_string(height));
            const SplashSpec spec{width, height, background, scale};
            const auto splash = RenderSplash(c.logo, spec, c.drawing);
            // A wrong size ends the test here, because the pixel reads below take their
            // coordinates from width and height.
            ASSERT_EQ(splash->Width(), width);
            ASSERT_EQ(splash->Height(), height);
            EXPECT_EQ(splash->Header().color_type, COLOR_RGB);
            EXPECT_EQ(splash->AlphaScanline(0), nullptr);

            const TargetFit box = SplashLogoBox(spec);
            // The fit is relative to the box, so its offsets are added to the box's corner below.
            const TargetFit fit =
                FitSizeToTarget(c.logo_width, c.logo_height, box.width, box.height);
            const Box found = logo_pixels(*splash, background);
            EXPECT_EQ(found.left, box.x + fit.x);
            EXPECT_EQ(found.top, box.y + fit.y);
            // The last covered column, as Box is inclusive: a square logo in the 60 pixel box at
            // 70 ends at 129.
            EXPECT_EQ(found.right, box.x + fit.x + fit.width - 1);
            EXPECT_EQ(found.bottom, box.y + fit.y + fit.height - 1);
            // A logo of one opaque colour fills its rectangle with that colour.
            EXPECT_EQ(splash->Pixels(box.x + fit.x + fit.width / 2, box.y + fit.y + fit.height / 2),
                      c.logo_color);
            for (auto [x, y] :
                 {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}}) {
                EXPECT_EQ(splash->Pixels(x, y), background);
            }
        }
    }
}

// Another reader sees the same opaque picture.
TEST(Splash, PillowReadsItOpaque) {
    if (testing::pillow_python().empty()) {
        GTEST_SKIP() << "Debian's python3 with Pillow is not installed";
    }
    // A half-transparent circle has partial alpha inside and along its smoothed edge, so any alpha
    // that reached the file would show up in the decoded picture.
    const auto splash = RenderSplash(
        vector_logo(R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 3">)~"
                    R"~(<circle cx="2" cy="1.5" r="1.4" fill="#f80" fill-opacity="0.5"/></svg>)~"),
        {75, 41, 0x102030, 0.6}, ResampleMode::Smooth);
    testing::TempDir dir;
    testing::write_bytes(dir.file("splash.png"), EncodePng(*splash));
    // Must succeed before the dump is read, since the script writes out.rgba. Each path is quoted
    // on its own, so spaces in a directory name do not split it.
    ASSERT_TRUE(testing::run_command(testing::quoted(testing::pillow_python()) + " " +
                                     testing::quoted(TARNWICK_TEST_SOURCE_DIR "/pillow_decode.py") +
                                     " decode " + testing::quoted(dir.file("splash.png")) + " " +
                                     testing::quoted(dir.file("out.rgba"))));
    const testing::Rgba pillow = testing::read_rgba_dump(dir.file("out.rgba"));
    EXPECT_EQ(pillow.width, 75u);
    EXPECT_EQ(pillow.height, 41u);
    // Comparing whole vectors also checks the length, 75 * 41 * 4 = 12300 bytes.
    EXPECT_EQ(pillow.pixels, splash->ToRgba());
    // Alpha is the fourth byte of each pixel, hence the start at 3; i / 4 names the failing pixel.
    // The comparison above shows only that both sides agree, this that they agree on 255.
    for (std::size_t i = 3; i < pillow.pixels.size(); i += 4) {
        ASSERT_EQ(pillow.pixels[i], 255) << i / 4;
    }
}

// Half-transparent logo pixels lie over the background by the stated rounding.
TEST(Splash, TranslucentLogoOverTheBackground) {
    // A 4 x 4 red logo at alpha 100. Half of 8 gives a box of side 4 at 2, 2, the logo's own size,
    // so no scaling disturbs the blended values.
    auto image = std::make_shared<TPngImage>();
    image->CreateBlank(COLOR_RGBALPHA, 8, 4, 4);
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 4; ++x) {
            image->SetPixels(x, y, 0x0000FF);
            image->AlphaScanline(y)[x] = 100;
        }
    }
    const auto splash =
        RenderSplash(Source(SourceKind::Png, image), {8, 8, 0xFFFFFF, 0.5}, ResampleMode::Exact);
    // red: (255 * 100 + 255 * 155 + 127) div 255 = 255; green, blue: (255 * 155 + 127) div 255.
    const ColorValue expected =
        0xFF | ((255 * 155 + 127) / 255) << 8 | ((255 * 155 + 127) / 255) << 16;
    // The logo covers 2 to 5 in both directions, so 3, 3 is inside it and 1, 1 is just outside,
    // where the white must be untouched.
    EXPECT_EQ(splash->Pixels(3, 3), expected);
    EXPECT_EQ(splash->Pixels(1, 1), 0xFFFFFFu);
}

} // namespace
} // namespace tarnwick
