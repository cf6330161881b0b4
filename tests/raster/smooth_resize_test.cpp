/*
 * Holds SmoothResize to exact bytes and exact error texts, and checks it on mixed sizes against a
 * slow restatement of the same arithmetic. Most tests build a small image, resize it in place and
 * then read its scanlines. columns_image makes pictures that vary only from left to right, so
 * expect_every_row can state a whole result as one row. resize_by_definition returns a new image
 * and must run before SmoothResize replaces the source. Column x is read from source position x /
 * (new_width / (width - 1)), which is why a one-pixel side fails and why equal sizes still blend.
 */
#include "raster/smooth_resize.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/png_image.h"
#include "tests/raster/png_test_util.h"

namespace tarnwick {
namespace {

// A null alpha row means the image keeps no alpha. The answer comes from row 0, so ask this only
// of an image with at least one row.
bool has_alpha_row(const TPngImage& image) {
    return image.AlphaScanline(0) != nullptr;
}

// An image whose every colour byte (and alpha byte) of column x is columns[x], on every row.
TPngImage columns_image(std::uint8_t color_type, std::int32_t height,
                        const std::vector<std::uint8_t>& columns) {
    TPngImage image;
    image.CreateBlank(color_type, 8, static_cast<std::int32_t>(columns.size()), height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < columns.size(); ++x) {
            for (int c = 0; c < 3; ++c) {
                // Colour is three bytes per pixel in one row while alpha has a row of its own,
                // hence x * 3 here and plain x below. Giving all three bytes one value keeps the
                // channel order out of the expected results.
                image.Scanline(y)[x * 3 + static_cast<std::size_t>(c)] = columns[x];
            }
            if (std::uint8_t* alpha = image.AlphaScanline(y)) {
                alpha[x] = columns[x];
            }
        }
    }
    return image;
}

void expect_every_row(const TPngImage& image, const std::vector<std::uint8_t>& expected) {
    // The width is checked first because the loops index by expected.size(). A failed ASSERT
    // returns from this helper only; the calling test goes on.
    ASSERT_EQ(image.Width(), static_cast<std::int32_t>(expected.size()));
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        for (std::size_t x = 0; x < expected.size(); ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(image.Scanline(y)[x * 3 + static_cast<std::size_t>(c)], expected[x])
                    << "row " << y << " column " << x << " byte " << c;
            }
            if (const std::uint8_t* alpha = image.AlphaScanline(y)) {
                ASSERT_EQ(alpha[x], expected[x]) << "alpha, row " << y << " column " << x;
            }
        }
    }
}

struct ColumnCase {
    const char* name;
    std::vector<std::uint8_t> source;
    // At least 2, since a height of 1 makes the vertical scale a division by zero. As all source
    // rows are equal, the value does not change the result.
    std::int32_t source_height;
    std::vector<std::uint8_t> expected; // every row of the 4 x 4 result
};

TEST(SmoothResize, BitExactInterpolation) {
    // In the same-size case the scale is 4 / 3, so the columns are read at 0, 0.75, 1.5 and 2.25.
    // That gives 0.75 x 85 = 63.75, then 127.5 halfway between 85 and 170, then 170 + 0.25 x 85 =
    // 191.25, the same values as blending 0 and 255.
    const ColumnCase cases[] = {
        // 0.25 x 255 = 63.75, 127.5 rounds to 128, 191.25.
        {"0 and 255", {0, 255}, 2, {0, 64, 128, 191}},
        // 126.5 rounds to the even 126.
        {"0 and 253", {0, 253}, 2, {0, 63, 126, 190}},
        {"same size is not the identity", {0, 85, 170, 255}, 4, {0, 64, 128, 191}},
    };
    for (const auto& c : cases) {
        for (const std::uint8_t type : {COLOR_RGB, COLOR_RGBALPHA}) {
            TPngImage image = columns_image(type, c.source_height, c.source);
            SmoothResize(image, 4, 4);
            EXPECT_EQ(image.Height(), 4);
            EXPECT_EQ(image.Header().color_type, type);
            SCOPED_TRACE(c.name);
            expect_every_row(image, c.expected);
        }
    }
}

TEST(SmoothResize, ScaleOneCopiesPixelsUnblended) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, 3, 3);
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 3; ++x) {
            // Every pixel gets its own colour. The largest is 0x3A6C9E at (2, 2), so no channel
            // carries into the next. The alpha there, 261, wraps to 5, which still differs from
            // the others.
            image.SetPixels(x, y, static_cast<ColorValue>(0x102030 * (x + 1) + 0x050607 * y));
            image.AlphaScanline(y)[x] = static_cast<std::uint8_t>(40 * x + 90 * y + 1);
        }
    }
    TPngImage source;
    // SmoothResize overwrites its argument, so the comparison needs a copy taken beforehand.
    source.Assign(image);
    // 2 / (3 - 1) is a scale of exactly 1. Each sample lands on a whole source position with
    // fraction 0, so the result is the top left 2 x 2 pixels and the third row and column add
    // nothing.
    SmoothResize(image, 2, 2);
    ASSERT_EQ(image.Width(), 2);
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 2; ++x) {
            EXPECT_EQ(image.Pixels(x, y), source.Pixels(x, y));
            EXPECT_EQ(image.AlphaScanline(y)[x], source.AlphaScanline(y)[x]);
        }
    }
}

TEST(SmoothResize, ColourIsNotWeightedByAlpha) {
    // Transparent black on the left, opaque red on the right.
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, 2, 2);
    for (std::int32_t y = 0; y < 2; ++y) {
        image.SetPixels(1, y, 0x0000FF);
        image.AlphaScanline(y)[1] = 255;
    }
    SmoothResize(image, 4, 4);
    for (std::int32_t y = 0; y < 4; ++y) {
        // Column 2 is read at 2 / 4 = 0.5, halfway between the pixels, so red and alpha are both
        // 127.5 and round to 128, or 0x80. Weighting by alpha would leave red at 0xFF, because the
        // transparent pixel would then count for nothing.
        EXPECT_EQ(image.Pixels(2, y), 0x000080u) << y;
        EXPECT_EQ(image.AlphaScanline(y)[2], 128) << y;
    }
}

TEST(SmoothResize, SixteenBitSourceUsesTheHighBytes) {
    testing::PngFixture fixture;
    fixture.width = 5;
    fixture.height = 4;
    fixture.color_type = 6;
    fixture.bit_depth = 16;
    fixture.samples = testing::noise_samples(fixture, 21);
    TPngImage deep;
    deep.LoadFromMemory(testing::write_fixture_png(fixture));
    ASSERT_EQ(deep.Header().bit_depth, 16);
    for (auto& sample : fixture.samples) {
        // Keeps the high byte without rounding: 0x12FF becomes 0x12, where scaling to the nearest
        // 8-bit value would give 0x13. The two files then differ in depth but should lead to the
        // same resized pixels.
        sample = static_cast<std::uint16_t>(sample >> 8);
    }
    fixture.bit_depth = 8;
    TPngImage shallow;
    shallow.LoadFromMemory(testing::write_fixture_png(fixture));

    SmoothResize(deep, 7, 3);
    SmoothResize(shallow, 7, 3);
    EXPECT_EQ(deep.Header().bit_depth, 8);
    EXPECT_EQ(deep.Header().color_type, COLOR_RGBALPHA);
    EXPECT_EQ(deep.ToRgba(), shallow.ToRgba());
}

TEST(SmoothResize, ZeroTargetSizeGivesAnEmptyImage) {
    // The source is 3 x 3, so both divisors are 2 and neither factor is a division by zero. The
    // side that is not zero must keep the size asked for.
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        TPngImage image = columns_image(COLOR_RGB, 3, {1, 2, 3});
        SmoothResize(image, w, h);
        EXPECT_EQ(image.Width(), w);
        EXPECT_EQ(image.Height(), h);
        EXPECT_EQ(image.Header().color_type, COLOR_RGB);
    }
}

TEST(SmoothResize, ResultDropsTheTransparentColour) {
    testing::PngFixture fixture;
    fixture.width = 3;
    fixture.height = 3;
    fixture.color_type = 2;
    fixture.trns = std::array<std::uint16_t, 3>{1, 2, 3};
    fixture.samples = testing::noise_samples(fixture, 1);
    TPngImage image;
    image.LoadFromMemory(testing::write_fixture_png(fixture));
    // Confirms that the transparent colour was loaded. Without this the check after the resize
    // would also pass for an image that never had one.
    ASSERT_EQ(image.GetTransparencyMode(), TransparencyMode::Bit);
    SmoothResize(image, 2, 2);
    EXPECT_EQ(image.GetTransparencyMode(), TransparencyMode::None);
}

struct ErrorCase {
    const char* name;
    std::uint8_t color_type;
    std::int32_t width;
    std::int32_t height;
    std::int32_t new_width;
    std::int32_t new_height;
    const char* message;
};

TEST(SmoothResize, ErrorsLeaveTheImageUnchanged) {
    const char* const kFormats = "Only COLOR_RGBALPHA and COLOR_RGB formats are supported";
    // A target above 0 divided by width - 1 = 0 is a division by zero, while 0 / 0 is an invalid
    // operation. For 1 x 1 to 0 x 5 the width gives 0 / 0 first, so its message wins over the one
    // the height would cause.
    const char* const kDivision = "Floating point division by zero";
    const char* const kInvalid = "Invalid floating point operation";
    const ErrorCase cases[] = {
        {"grey", COLOR_GRAYSCALE, 4, 4, 2, 2, kFormats},
        {"palette", COLOR_PALETTE, 4, 4, 2, 2, kFormats},
        {"grey alpha", COLOR_GRAYSCALEALPHA, 4, 4, 2, 2, kFormats},
        {"width 1", COLOR_RGB, 1, 4, 3, 3, kDivision},
        {"height 1", COLOR_RGBALPHA, 4, 1, 3, 3, kDivision},
        {"width 1 to width 0", COLOR_RGB, 1, 4, 0, 3, kInvalid},
        {"height 1 to height 0", COLOR_RGB, 4, 1, 3, 0, kInvalid},
        // The width's factor is formed first.
        {"1 x 1 to 0 x 5", COLOR_RGB, 1, 1, 0, 5, kInvalid},
        {"1 x 1 to 5 x 0", COLOR_RGB, 1, 1, 5, 0, kDivision},
        {"no pixels", COLOR_RGBALPHA, 0, 4, 3, 3, "An image without pixels cannot be resized"},
    };
    for (const auto& c : cases) {
        TPngImage image;
        image.CreateBlank(c.color_type, 8, c.width, c.height);
        // The first byte of each row is marked so that a later check can tell the pixels were not
        // replaced. An image of width 0 has no byte to mark.
        for (std::int32_t y = 0; y < c.height && c.width > 0; ++y) {
            image.Scanline(y)[0] = 77;
        }
        // Read after the marks are written, so the comparison below covers SmoothResize alone.
        const std::uint64_t generation = image.generation();
        try {
            SmoothResize(image, c.new_width, c.new_height);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        EXPECT_EQ(image.Width(), c.width) << c.name;
        EXPECT_EQ(image.Height(), c.height) << c.name;
        EXPECT_EQ(image.generation(), generation) << c.name;
        if (c.height > 0 && c.width > 0) {
            EXPECT_EQ(image.Scanline(0)[0], 77) << c.name;
        }
    }
    // An image that was never given a size or colour type must be refused as well.
    TPngImage empty;
    EXPECT_THROW(SmoothResize(empty, 2, 2), Error);
}

TEST(SmoothResize, ReductionReadsOnlyTheTwoByTwoNeighbourhood) {
    // Source 101 columns; a 2-column result samples columns 0 and 50 only.
    std::vector<std::uint8_t> columns(101, 0);
    // The scale is 2 / 100, so result column 1 is read at 1 / 0.02 = 50 with fraction 0. The 255s
    // in columns 49 and 52 lie outside that neighbourhood; a filter that averaged over the skipped
    // columns would let them show.
    columns[50] = 200;
    columns[49] = 255;
    columns[52] = 255;
    TPngImage image = columns_image(COLOR_RGB, 2, columns);
    SmoothResize(image, 2, 2);
    expect_every_row(image, {0, 200});
}

TEST(SmoothResize, LargeEnlargementStaysInsideTheSource) {
    TPngImage image = columns_image(COLOR_RGBALPHA, 2, {10, 250});
    // The scale is 65535 / 1, so the positions run from 0 to just under 1. The left neighbour is
    // column 0 throughout and the right one is column 1, the last that exists.
    SmoothResize(image, 65535, 2);
    ASSERT_EQ(image.Width(), 65535);
    EXPECT_EQ(image.Pixels(0, 1), 0x0A0A0Au);
    // The last column samples at 65534 / 65535: nearly all of the right pixel.
    EXPECT_EQ(image.AlphaScanline(1)[65534], 250);
}

// The algorithm word for word, one pixel at a time with nothing computed ahead, in extended
// precision with each stored value a float. SmoothResize computes per-row and per-column values
// once; this proves that changes no byte.
TPngImage resize_by_definition(const TPngImage& image, std::int32_t new_width,
                               std::int32_t new_height) {
    using Ext = long double;
    const bool has_alpha = image.Header().color_type == COLOR_RGBALPHA;
    TPngImage result;
    result.CreateBlank(image.Header().color_type, 8, new_width, new_height);
    // Dividing by width - 1 keeps the last position, (new_width - 1) / scale_x, below width - 1,
    // so the neighbour ix + 1 still exists. Callers must pass a source of at least 2 x 2.
    const float scale_x = static_cast<float>(static_cast<Ext>(new_width) / (image.Width() - 1));
    const float scale_y = static_cast<float>(static_cast<Ext>(new_height) / (image.Height() - 1));
    for (std::int32_t y = 0; y < new_height; ++y) {
        const float sy = static_cast<float>(static_cast<Ext>(y) / static_cast<Ext>(scale_y));
        // Positions are not negative, so the cast rounds down and leaves a fraction from 0 up to
        // 1.
        const auto iy = static_cast<std::int32_t>(sy);
        const float fy = static_cast<float>(static_cast<Ext>(sy) - iy);
        const float wy[2] = {static_cast<float>(1.0L - fy), fy};
        for (std::int32_t x = 0; x < new_width; ++x) {
            const float sx = static_cast<float>(static_cast<Ext>(x) / static_cast<Ext>(scale_x));
            const auto ix = static_cast<std::int32_t>(sx);
            const float fx = static_cast<float>(static_cast<Ext>(sx) - ix);
            const float wx[2] = {static_cast<float>(1.0L - fx), fx};
            float sums[4] = {0, 0, 0, 0};
            // The order of the four additions is part of the result, because each sum is rounded
            // to a float before the next. It runs top left, bottom left, top right, bottom right.
            for (int dx = 0; dx < 2; ++dx) {
                for (int dy = 0; dy < 2; ++dy) {
                    const float w = static_cast<float>(static_cast<Ext>(wx[dx]) * wy[dy]);
                    const std::uint8_t* pixel = image.Scanline(iy + dy) + (ix + dx) * 3;
                    for (int c = 0; c < 3; ++c) {
                        sums[c] = static_cast<float>(static_cast<Ext>(sums[c]) +
                                                     static_cast<Ext>(pixel[c]) * w);
                    }
                    if (has_alpha) {
                        sums[3] = static_cast<float>(
                            static_cast<Ext>(sums[3]) +
                            static_cast<Ext>(image.AlphaScanline(iy + dy)[ix + dx]) * w);
                    }
                }
            }
            for (int c = 0; c < 3; ++c) {
                // nearbyint follows the current rounding mode, by default to the nearest with ties
                // to even: 126.5 gives 126 and 127.5 gives 128.
                result.Scanline(y)[x * 3 + c] = static_cast<std::uint8_t>(std::nearbyint(sums[c]));
            }
            if (has_alpha) {
                result.AlphaScanline(y)[x] = static_cast<std::uint8_t>(std::nearbyint(sums[3]));
            }
        }
    }
    return result;
}

TEST(SmoothResize, MatchesTheDefinitionPixelForPixel) {
    struct Case {
        std::uint8_t type;
        std::int32_t w, h, new_w, new_h;
    };
    // The sizes include growing one side while shrinking the other, as in 37 x 23 to 101 x 7, and
    // a source of 2 x 3 with barely a neighbour to read. 300 to 299 columns is a scale of exactly
    // 1, while 301 to 302 rows is 302 / 300, just above it.
    const Case cases[] = {
        {COLOR_RGBALPHA, 37, 23, 101, 7},     {COLOR_RGB, 640, 480, 426, 319},
        {COLOR_RGBALPHA, 100, 50, 36, 18},    {COLOR_RGBALPHA, 997, 13, 36, 36},
        {COLOR_RGB, 2, 3, 509, 211},          {COLOR_RGBALPHA, 64, 64, 64, 64},
        {COLOR_RGBALPHA, 300, 301, 299, 302},
    };
    for (const auto& c : cases) {
        TPngImage image;
        image.CreateBlank(c.type, 8, c.w, c.h);
        // Seeded from the size, so a failing case repeats with the same noise. The top byte of the
        // state is used because the low bits of such a generator repeat after few steps.
        std::uint32_t state = static_cast<std::uint32_t>(c.w * 31 + c.h);
        for (std::int32_t y = 0; y < c.h; ++y) {
            for (std::int32_t x = 0; x < c.w * 3; ++x) {
                state = state * 1664525u + 1013904223u;
                image.Scanline(y)[x] = static_cast<std::uint8_t>(state >> 24);
            }
            for (std::int32_t x = 0; has_alpha_row(image) && x < c.w; ++x) {
                state = state * 1664525u + 1013904223u;
                image.AlphaScanline(y)[x] = static_cast<std::uint8_t>(state >> 24);
            }
        }
        // Has to come before the next line, which replaces the pixels this one reads.
        const TPngImage expected = resize_by_definition(image, c.new_w, c.new_h);
        SmoothResize(image, c.new_w, c.new_h);
        EXPECT_EQ(image.ToRgba(), expected.ToRgba())
            << c.w << "x" << c.h << " to " << c.new_w << "x" << c.new_h;
    }
}

} // namespace
} // namespace tarnwick
