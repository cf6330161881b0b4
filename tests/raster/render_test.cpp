/*
 * Checks the path from a source picture to a finished target: the blend arithmetic, the merge
 * built on it, the fit into the target rectangle, and the renders that join these with resampling
 * and encoding. Expected values come in two ways: as numbers worked by hand for the small
 * functions, and as a second computation for whole renders, either pixel by pixel in
 * expect_composed or step by step in render_step_by_step. Both of those rely on FitToTarget and
 * SmoothResize themselves, so they show that a render joins its parts correctly, not that
 * resampling is right. The file tests also fix the order of effects: the status line first, then
 * the composition, then the save.
 */
#include "raster/render.h"

#include <array>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/icon_export.h"
#include "raster/png_image.h"
#include "raster/smooth_resize.h"
#include "tests/raster/png_test_util.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::error_of;

// Fills the colours by formula, so that neighbouring pixels differ and a shifted or swapped row or
// column shows up in a comparison. The same arguments give the same image, which lets a test build
// its source again instead of keeping it.
TPngImage pattern(std::uint8_t color_type, std::int32_t width, std::int32_t height) {
    TPngImage image;
    image.CreateBlank(color_type, 8, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            image.SetPixels(x, y,
                            static_cast<ColorValue>((x * 7 + y * 3) % 256) |
                                static_cast<ColorValue>((x * y) % 256) << 8 |
                                static_cast<ColorValue>((255 - x) % 256) << 16);
            // An RGB image has no alpha rows and gives null here, so one function serves both
            // colour types. The non-zero alphas run from 60 to 255. At (1, 2), 1 + 2 * 2 = 5 gives
            // alpha 0 while the lowest colour byte is 7 + 6 = 13.
            if (std::uint8_t* alpha = image.AlphaScanline(y)) {
                // Includes alpha 0 under non-black colours.
                alpha[x] =
                    static_cast<std::uint8_t>((x + 2 * y) % 5 == 0 ? 0 : 60 + (x * 11) % 196);
            }
        }
    }
    return image;
}

TEST(Arithmetic, MixScaleCombine) {
    // A second weight of 255 yields the second colour outright, whatever the first weight is. The
    // plain average would give (0x33 * 200 + 0xCC * 255) div 455 = 136 in the lowest byte, not
    // 0xCC.
    EXPECT_EQ(MixColors(0x112233, 0xAABBCC, 200, 255), 0xAABBCCu);
    EXPECT_EQ(MixColors(0x112233, 0xAABBCC, 200, 0), 0x112233u);
    // (0x33 * 100 + 0xCC * 50) div 150 = 85 = 0x55, and so on; an alpha-weighted average.
    EXPECT_EQ(MixColors(0x112233, 0xAABBCC, 100, 50), 0x445566u);
    // With a first weight of 0 the average is the second colour even at the smallest second
    // weight: 255 * 1 div 1 = 255. A merge onto a clear canvas depends on this to keep the colours
    // of the top.
    EXPECT_EQ(MixColors(0x00FF00, 0xFF0000, 0, 1), 0xFF0000u);
    EXPECT_EQ(MixColors(0x0000FF, 0x000000, 1, 2), 0x000055u); // 255 div 3 = 85
    // The second argument scales the transparency, not the opacity: 255 leaves the alpha as it is,
    // and 0 makes it fully opaque.
    EXPECT_EQ(ScaledAlpha(77, 255), 77);
    EXPECT_EQ(ScaledAlpha(77, 0), 255);
    EXPECT_EQ(ScaledAlpha(0, 128), 127);   // 255 - 255 * 128 div 255
    EXPECT_EQ(ScaledAlpha(100, 100), 195); // 255 - 155 * 100 div 255 = 255 - 60
    EXPECT_EQ(CombineAlpha(0, 77), 77);
    EXPECT_EQ(CombineAlpha(255, 0), 255);
    EXPECT_EQ(CombineAlpha(255, 255), 255);
    EXPECT_EQ(CombineAlpha(100, 100), 160); // 100 + 155 * 100 div 255 = 100 + 60
    // The division truncates, so two nearly opaque layers do not round up to opaque: 254 + 1 * 254
    // div 255 = 254 + 0.
    EXPECT_EQ(CombineAlpha(254, 254), 254);
}

TEST(Arithmetic, NewRgbaImageIsOpaqueWhite) {
    const auto image = NewRgbaImage(3, 2);
    EXPECT_EQ(image->Header().color_type, COLOR_RGBALPHA);
    EXPECT_EQ(image->Header().bit_depth, 8);
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 3; ++x) {
            // Pixels returns the colour without the alpha, which is why the alpha has to be
            // checked through its own row.
            EXPECT_EQ(image->Pixels(x, y), 0xFFFFFFu);
            EXPECT_EQ(image->AlphaScanline(y)[x], 255);
        }
    }
}

TEST(Merge, WeightedOverAPartlyTransparentBase) {
    TPngImage base;
    base.CreateBlank(COLOR_RGBALPHA, 8, 3, 1);
    for (std::int32_t x = 0; x < 3; ++x) {
        base.SetPixels(x, 0, 0x102030);
        base.AlphaScanline(0)[x] = 100;
    }
    TPngImage top;
    top.CreateBlank(COLOR_RGBALPHA, 8, 1, 1);
    top.SetPixels(0, 0, 0xA0B0C0);
    top.AlphaScanline(0)[0] = 50;
    std::unique_ptr<TPngImage> result;
    // The top lands on the middle pixel of three, which leaves pixel 0 to show that the base
    // passes through unchanged where nothing covers it.
    MergeImages(base, top, {1, 0}, 255, result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Pixels(0, 0), 0x102030u);
    EXPECT_EQ(result->AlphaScanline(0)[0], 100);
    // Worked out, the colour is 0x405060, the lowest byte being (0x30 * 100 + 0xC0 * 50) div 150 =
    // 96 = 0x60. The alpha below is 100 + 155 * 50 div 255 = 130.
    EXPECT_EQ(result->Pixels(1, 0), MixColors(0x102030, 0xA0B0C0, 100, 50));
    EXPECT_EQ(result->AlphaScanline(0)[1], CombineAlpha(100, 50));
    // Weight 0 makes the top fully opaque: h = ScaledAlpha(50, 0) = 255.
    MergeImages(base, top, {1, 0}, 0, result);
    EXPECT_EQ(result->Pixels(1, 0), 0xA0B0C0u);
    EXPECT_EQ(result->AlphaScanline(0)[1], 255);
}

TEST(Merge, BitTransparentColourCountsAsClear) {
    // An RGB top: opaque except where it equals its transparent colour, which an RGB image gets
    // only from a file; an RGB base without one is opaque everywhere.
    TPngImage base;
    base.CreateBlank(COLOR_RGB, 8, 2, 1);
    base.SetPixels(0, 0, 0x0000FF);
    base.SetPixels(1, 0, 0x00FF00);
    TPngImage top;
    top.CreateBlank(COLOR_RGB, 8, 1, 1);
    top.SetPixels(0, 0, 0x123456);
    std::unique_ptr<TPngImage> result;
    MergeImages(base, top, {-5, 0}, 255, result); // entirely outside
    EXPECT_EQ(result->Pixels(0, 0), 0x0000FFu);
    // The result has an alpha row although both inputs are RGB; a base without alpha counts as 255
    // there.
    EXPECT_EQ(result->AlphaScanline(0)[0], 255);
    MergeImages(base, top, {1, 0}, 255, result);
    EXPECT_EQ(result->Pixels(1, 0), 0x123456u);
    EXPECT_EQ(result->AlphaScanline(0)[1], 255);
}

// A source size, a target size and the expected placement, whose four numbers are width, height, x
// and y.
struct FitCase {
    std::int32_t sw, sh, w, h;
    TargetFit fit;
};

// The width is filled first and the height follows; if that height exceeds the target, the height
// is filled instead. 640 x 480 into 426 x 320 gives 480 * 426 div 640 = 319 rows, and the spare
// row goes below because (320 - 319) div 2 = 0. 100 x 100 into 36 x 17 would need 36 rows, so it
// becomes 17 x 17 at x = (36 - 17) div 2 = 9. A very narrow source may fit to width 0: 10 * 36 div
// 1000.
TEST(Fit, WidthFirstTruncatingCentred) {
    const FitCase cases[] = {
        {100, 50, 36, 36, {36, 18, 0, 9}},
        {50, 100, 36, 36, {18, 36, 9, 0}},
        {640, 480, 426, 320, {426, 319, 0, 0}},
        {100, 100, 36, 17, {17, 17, 9, 0}},
        {64, 64, 42, 42, {42, 42, 0, 0}},
        {10, 1000, 36, 36, {0, 36, 18, 0}},
        // A fitted height equal to the target keeps the width fit.
        {200, 100, 36, 18, {36, 18, 0, 0}},
        {3, 2, 4, 3, {4, 2, 0, 0}},
        // Products beyond 32 bits.
        {40000, 40000, 60000, 60000, {60000, 60000, 0, 0}},
        {65535, 3, 60000, 60000, {60000, 2, 0, 29999}},
    };
    for (const auto& c : cases) {
        const TargetFit fit = FitToTarget(c.sw, c.sh, c.w, c.h);
        EXPECT_EQ(fit.width, c.fit.width) << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h;
        EXPECT_EQ(fit.height, c.fit.height) << c.sw << "x" << c.sh;
        EXPECT_EQ(fit.x, c.fit.x) << c.sw << "x" << c.sh;
        EXPECT_EQ(fit.y, c.fit.y) << c.sw << "x" << c.sh;
    }
    EXPECT_EQ(error_of([] { FitToTarget(0, 0, 36, 36); }), "Division by zero");
}

// What the composed image must hold: the resampled source at the fitted offset, black with
// alpha 0 elsewhere and wherever the resampled alpha is 0.
void expect_composed(const TPngImage& dest, const TPngImage& source, std::int32_t w,
                     std::int32_t h) {
    // A failed ASSERT leaves this helper but not the test that called it, so the caller goes on to
    // its next statement.
    ASSERT_EQ(dest.Width(), w);
    ASSERT_EQ(dest.Height(), h);
    ASSERT_EQ(dest.Header().color_type, COLOR_RGBALPHA);
    const TargetFit fit = FitToTarget(source.Width(), source.Height(), w, h);
    TPngImage resampled;
    // SmoothResize changes the image it is given, so it works on a copy and the source stays
    // usable for further comparisons.
    resampled.Assign(source);
    SmoothResize(resampled, fit.width, fit.height);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            // The ranges are half-open. With a fitted width of 0 no pixel is inside, so the
            // resampled rows are not read and the whole target must be clear.
            const bool inside =
                x >= fit.x && x < fit.x + fit.width && y >= fit.y && y < fit.y + fit.height;
            ColorValue color = 0;
            std::uint8_t alpha = 0;
            if (inside) {
                const std::uint8_t* a = resampled.AlphaScanline(y - fit.y);
                alpha = a != nullptr ? a[x - fit.x] : 255;
                // Colours under alpha 0 are expected as black. Since pattern puts other colours
                // under clear pixels, a render that let them through would fail here.
                color = alpha == 0 ? 0 : resampled.Pixels(x - fit.x, y - fit.y);
            }
            ASSERT_EQ(dest.Pixels(x, y), color) << x << "," << y;
            ASSERT_EQ(dest.AlphaScanline(y)[x], alpha) << x << "," << y;
        }
    }
}

struct RenderCase {
    std::uint8_t color_type;
    std::int32_t sw, sh, w, h;
};

TEST(Render, ComposedTargets) {
    // The sizes cover margins above and below, margins at the sides, an exact fit, a fitted width
    // of 0, and enlarging: 37 x 23 into 101 x 97 becomes 101 x 62 at y = 17.
    const RenderCase cases[] = {
        {COLOR_RGBALPHA, 100, 50, 36, 36},    {COLOR_RGBALPHA, 50, 100, 36, 36},
        {COLOR_RGBALPHA, 640, 480, 426, 320}, {COLOR_RGBALPHA, 100, 100, 36, 17},
        {COLOR_RGBALPHA, 64, 64, 42, 42},     {COLOR_RGBALPHA, 10, 1000, 36, 36},
        {COLOR_RGB, 100, 50, 36, 36},         {COLOR_RGB, 37, 23, 101, 97},
        {COLOR_RGBALPHA, 5, 7, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " into " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        const TPngImage source = pattern(c.color_type, c.sw, c.sh);
        const auto dest = ComposeTarget(source, c.w, c.h);
        ASSERT_TRUE(dest);
        expect_composed(*dest, source, c.w, c.h);
    }
}

TEST(Render, MarginsOfTheWorkedExamples) {
    // An RGB source is opaque throughout, so alpha alone tells picture from margin. Here 18 rows
    // start at row 9 and end at row 26.
    const TPngImage wide = pattern(COLOR_RGB, 100, 50);
    const auto dest = ComposeTarget(wide, 36, 36);
    for (std::int32_t x = 0; x < 36; ++x) {
        EXPECT_EQ(dest->AlphaScanline(8)[x], 0);
        EXPECT_EQ(dest->AlphaScanline(9)[x], 255);
        EXPECT_EQ(dest->AlphaScanline(26)[x], 255);
        EXPECT_EQ(dest->AlphaScanline(27)[x], 0);
    }
    const auto odd = ComposeTarget(pattern(COLOR_RGB, 100, 100), 36, 17);
    for (std::int32_t y = 0; y < 17; ++y) {
        EXPECT_EQ(odd->AlphaScanline(y)[8], 0);
        EXPECT_EQ(odd->AlphaScanline(y)[9], 255);
        EXPECT_EQ(odd->AlphaScanline(y)[25], 255);
        EXPECT_EQ(odd->AlphaScanline(y)[26], 0); // 10 columns on the right
    }
    // The fitted height is 319, so the last row, 319, stays clear and there is no margin at the
    // top.
    const auto screen = ComposeTarget(pattern(COLOR_RGB, 640, 480), 426, 320);
    EXPECT_EQ(screen->AlphaScanline(318)[0], 255);
    EXPECT_EQ(screen->AlphaScanline(319)[0], 0);
}

TEST(Render, RenderToFileWritesTheComposedTarget) {
    testing::TempDir dir;
    const std::string path = dir.file("FM_LauncherIcon_36x36.png");
    const TPngImage source = pattern(COLOR_RGBALPHA, 100, 50);
    std::unique_ptr<TPngImage> dest;
    std::vector<std::string> lines;
    RenderToFile(source, dest, 36, 36, path,
                 [&](const std::string& text) { lines.push_back(text); });
    EXPECT_EQ(lines, std::vector<std::string>{"Resizing " + path});
    ASSERT_TRUE(dest);
    expect_composed(*dest, source, 36, 36);
    const auto bytes = testing::read_bytes(path);
    EXPECT_EQ(bytes, EncodePng(*dest));
    // Rendering to memory and rendering to a file must agree byte for byte, not merely in their
    // pixels.
    EXPECT_EQ(bytes, RenderToBytes(source, 36, 36));

    TPngImage written;
    written.LoadFromFile(path);
    EXPECT_EQ(written.ToRgba(), dest->ToRgba());

    // The same source and size give the same file again.
    RenderToFile(source, dest, 36, 36, path, [](const std::string&) {});
    EXPECT_EQ(testing::read_bytes(path), bytes);
}

TEST(Render, SourceIsReadOnlyAfterTheStatusLine) {
    testing::TempDir dir;
    TPngImage source = pattern(COLOR_RGBALPHA, 8, 8);
    const TPngImage replacement = pattern(COLOR_RGB, 20, 10);
    std::unique_ptr<TPngImage> dest;
    // The status line lets other commands run; one of them loads a new source.
    RenderToFile(source, dest, 10, 10, dir.file("a.png"),
                 [&](const std::string&) { source.Assign(replacement); });
    // The 20 x 10 replacement fits as 10 x 5 at y = 2, while the 8 x 8 source would fill the whole
    // target, so a render that read the source before the callback could not pass.
    expect_composed(*dest, replacement, 10, 10);
}

struct FailureCase {
    const char* name;
    TPngImage source;
    std::int32_t w, h;
    std::string message;
    bool dest_kept; // else released
};

// Two stages are told apart. A bad target size, or an empty source that fails in the fit, leaves
// the caller's previous image in place; an unsupported format or a resampling factor that cannot
// be computed leaves dest null. The status line has been sent in either case, even for a size that
// is then refused.
TEST(Render, FailuresComeAfterTheStatusLineAndLeaveDestAsDocumented) {
    TPngImage grey;
    grey.CreateBlank(COLOR_GRAYSCALE, 8, 4, 4);
    FailureCase cases[] = {
        {"width 0", pattern(COLOR_RGBALPHA, 4, 4), 0, 36,
         "Invalid target size 0 x 36: width and height must be at least 1", true},
        {"height -3", pattern(COLOR_RGBALPHA, 4, 4), 36, -3,
         "Invalid target size 36 x -3: width and height must be at least 1", true},
        {"too large", pattern(COLOR_RGBALPHA, 4, 4), 70000, 10,
         "Image size 70000 x 10 is too large: width and height must be below 65536", true},
        {"empty source", TPngImage(), 36, 36, "Division by zero", true},
        {"grey source", grey, 36, 36, "Only COLOR_RGBALPHA and COLOR_RGB formats are supported",
         false},
        // 1 x 20 fits as 1 x 36, 20 x 1 as 36 x 1: the factor's divisor is 0.
        {"source width 1", pattern(COLOR_RGB, 1, 20), 36, 36, "Floating point division by zero",
         false},
        {"source height 1", pattern(COLOR_RGB, 20, 1), 36, 36, "Floating point division by zero",
         false},
        // 1 x 40 fits as 0 x 36: 0 / 0.
        {"source width 1, fitted width 0", pattern(COLOR_RGB, 1, 40), 36, 36,
         "Invalid floating point operation", false},
    };
    testing::TempDir dir;
    for (auto& c : cases) {
        const std::string path = dir.file("out.png");
        // dest starts with an image in it, because a null pointer could not show whether it was
        // kept or released. The raw pointer is used for comparing identity and is not followed.
        auto dest = std::make_unique<TPngImage>();
        const TPngImage* before = dest.get();
        std::vector<std::string> lines;
        const std::string message = error_of([&] {
            RenderToFile(c.source, dest, c.w, c.h, path,
                         [&](const std::string& text) { lines.push_back(text); });
        });
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(lines, std::vector<std::string>{"Resizing " + path}) << c.name;
        if (c.dest_kept) {
            EXPECT_EQ(dest.get(), before) << c.name;
        } else {
            EXPECT_EQ(dest, nullptr) << c.name;
        }
        // The directory is shared by the cases, so a file left behind by one of them, even an
        // incomplete one, would show here.
        EXPECT_TRUE(dir.entries().empty()) << c.name;
    }
}

TEST(Render, FailedSaveKeepsTheComposedImage) {
    testing::TempDir dir;
    // The subdirectory does not exist, so creating the file fails after the composition has
    // succeeded.
    const std::string path = dir.file("missing/out.png");
    std::unique_ptr<TPngImage> dest;
    const std::string message = error_of([&] {
        RenderToFile(pattern(COLOR_RGB, 10, 10), dest, 12, 12, path, [](const std::string&) {});
    });
    // Searching backwards from position 0 makes this a starts-with test; the rest of the message
    // is left unchecked.
    EXPECT_EQ(message.rfind("Cannot create file \"" + path + "\". ", 0), 0u) << message;
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->Width(), 12);
}

// RenderToFile's steps one by one, as separate images: the canvas, a copy of the source
// resampled, the merge, the encode.
std::pair<std::unique_ptr<TPngImage>, std::vector<std::uint8_t>>
render_step_by_step(const TPngImage& source, std::int32_t w, std::int32_t h) {
    TPngImage canvas;
    // A blank RGBA canvas is clear, unlike the opaque white of NewRgbaImage, and its untouched
    // pixels become the margins.
    canvas.CreateBlank(COLOR_RGBALPHA, 8, w, h);
    TPngImage working;
    working.Assign(source);
    const TargetFit fit = FitToTarget(working.Width(), working.Height(), w, h);
    SmoothResize(working, fit.width, fit.height);
    std::unique_ptr<TPngImage> merged;
    // Over a canvas alpha of 0 and with weight 255, a visible pixel keeps its resampled colour and
    // alpha: CombineAlpha(0, a) is a.
    MergeImages(canvas, working, {fit.x, fit.y}, 255, merged);
    // Encoding has to come before the return, which moves the image out of merged.
    auto png = EncodePng(*merged);
    return {std::move(merged), std::move(png)};
}

TEST(Render, OnePassGivesWhatTheStepsGiveOneByOne) {
    testing::PngFixture deep;
    deep.width = 23;
    deep.height = 17;
    deep.color_type = 6;
    deep.bit_depth = 16;
    // noise_samples takes the size, depth and colour type from the fixture, so those fields must
    // be set before this call.
    deep.samples = testing::noise_samples(deep, 5);
    TPngImage sixteen_bit;
    sixteen_bit.LoadFromMemory(testing::write_fixture_png(deep));
    testing::PngFixture keyed;
    keyed.width = 19;
    keyed.height = 31;
    keyed.color_type = 2;
    keyed.trns = std::array<std::uint16_t, 3>{10, 20, 30};
    keyed.samples = testing::noise_samples(keyed, 6);
    TPngImage with_trns;
    with_trns.LoadFromMemory(testing::write_fixture_png(keyed));

    const struct {
        const char* name;
        TPngImage source;
        std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
    } cases[] = {
        {"RGBA", pattern(COLOR_RGBALPHA, 61, 47), {{36, 36}, {1, 1}, {960, 720}, {17, 101}}},
        {"RGB", pattern(COLOR_RGB, 47, 61), {{36, 36}, {426, 320}, {3, 2}}},
        {"16-bit RGBA", sixteen_bit, {{42, 42}, {5, 90}}},
        {"RGB with a transparent colour", with_trns, {{44, 44}, {150, 7}}},
        {"too narrow to show", pattern(COLOR_RGBALPHA, 10, 1000), {{36, 36}}},
    };
    for (const auto& c : cases) {
        for (const auto& [w, h] : c.sizes) {
            SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(w) + "x" +
                         std::to_string(h));
            const auto [image, png] = render_step_by_step(c.source, w, h);
            // The last argument asks for the icon too, which must equal the icon encoded from the
            // separately merged image.
            const RenderedTarget target = RenderTarget(c.source, w, h, true);
            EXPECT_EQ(target.image->ToRgba(), image->ToRgba());
            EXPECT_EQ(target.png, png);
            EXPECT_EQ(target.icon, EncodeIcon(*image));
            EXPECT_EQ(RenderToBytes(c.source, w, h), png);
            EXPECT_EQ(ComposeTarget(c.source, w, h)->ToRgba(), image->ToRgba());
        }
    }
}

TEST(Render, AStoppedRenderGivesUp) {
    // The flag is set before the render begins, so the outcome does not depend on timing. The
    // second call enlarges and also asks for an icon, and must give up in the same way.
    const std::atomic<bool> stop{true};
    EXPECT_THROW(RenderTarget(pattern(COLOR_RGB, 10, 10), 8, 8, false, &stop), RenderStopped);
    EXPECT_THROW(RenderTarget(pattern(COLOR_RGB, 10, 10), 400, 400, true, &stop), RenderStopped);
}

} // namespace
} // namespace tarnwick
