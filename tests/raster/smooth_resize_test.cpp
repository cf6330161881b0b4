#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/png_image.h"
#include "raster/smooth_resize.h"
#include "tests/raster/png_test_util.h"

namespace tarnwick {
namespace {

// An image whose every colour byte (and alpha byte) of column x is columns[x], on every row.
TPngImage columns_image(std::uint8_t color_type, std::int32_t height,
                        const std::vector<std::uint8_t>& columns) {
    TPngImage image;
    image.CreateBlank(color_type, 8, static_cast<std::int32_t>(columns.size()), height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < columns.size(); ++x) {
            for (int c = 0; c < 3; ++c) {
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
    std::int32_t source_height;
    std::vector<std::uint8_t> expected; // every row of the 4 x 4 result
};

TEST(SmoothResize, BitExactInterpolation) {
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
            image.SetPixels(x, y, static_cast<ColorValue>(0x102030 * (x + 1) + 0x050607 * y));
            image.AlphaScanline(y)[x] = static_cast<std::uint8_t>(40 * x + 90 * y + 1);
        }
    }
    TPngImage source;
    source.Assign(image);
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
        EXPECT_EQ(image.Pixels(2, y), 0x000080u) << y;
        EXPECT_EQ(image.AlphaScanline(y)[2], 128) << y;
    }
}

TEST(SmoothResize, SixteenBitSourceUsesTheHighBytes) {
    testing::FixtureSpec spec;
    spec.width = 5;
    spec.height = 4;
    spec.color_type = 6;
    spec.bit_depth = 16;
    spec.samples = testing::noise_samples(spec, 21);
    TPngImage deep;
    deep.LoadFromMemory(testing::write_fixture_png(spec));
    ASSERT_EQ(deep.Header().bit_depth, 16);
    for (auto& sample : spec.samples) {
        sample = static_cast<std::uint16_t>(sample >> 8);
    }
    spec.bit_depth = 8;
    TPngImage shallow;
    shallow.LoadFromMemory(testing::write_fixture_png(spec));

    SmoothResize(deep, 7, 3);
    SmoothResize(shallow, 7, 3);
    EXPECT_EQ(deep.Header().bit_depth, 8);
    EXPECT_EQ(deep.Header().color_type, COLOR_RGBALPHA);
    EXPECT_EQ(deep.ToRgba(), shallow.ToRgba());
}

TEST(SmoothResize, ZeroTargetSizeGivesAnEmptyImage) {
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        TPngImage image = columns_image(COLOR_RGB, 3, {1, 2, 3});
        SmoothResize(image, w, h);
        EXPECT_EQ(image.Width(), w);
        EXPECT_EQ(image.Height(), h);
        EXPECT_EQ(image.Header().color_type, COLOR_RGB);
    }
}

TEST(SmoothResize, ResultDropsTheTransparentColour) {
    testing::FixtureSpec spec;
    spec.width = 3;
    spec.height = 3;
    spec.color_type = 2;
    spec.trns = std::array<std::uint16_t, 3>{1, 2, 3};
    spec.samples = testing::noise_samples(spec, 1);
    TPngImage image;
    image.LoadFromMemory(testing::write_fixture_png(spec));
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
        for (std::int32_t y = 0; y < c.height && c.width > 0; ++y) {
            image.Scanline(y)[0] = 77;
        }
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
    TPngImage empty;
    EXPECT_THROW(SmoothResize(empty, 2, 2), Error);
}

TEST(SmoothResize, ReductionReadsOnlyTheTwoByTwoNeighbourhood) {
    // Source 101 columns; a 2-column result samples columns 0 and 50 only.
    std::vector<std::uint8_t> columns(101, 0);
    columns[50] = 200;
    columns[49] = 255;
    columns[52] = 255;
    TPngImage image = columns_image(COLOR_RGB, 2, columns);
    SmoothResize(image, 2, 2);
    expect_every_row(image, {0, 200});
}

TEST(SmoothResize, LargeEnlargementStaysInsideTheSource) {
    TPngImage image = columns_image(COLOR_RGBALPHA, 2, {10, 250});
    SmoothResize(image, 65535, 2);
    ASSERT_EQ(image.Width(), 65535);
    EXPECT_EQ(image.Pixels(0, 1), 0x0A0A0Au);
    // The last column samples at 65534 / 65535: nearly all of the right pixel.
    EXPECT_EQ(image.AlphaScanline(1)[65534], 250);
}

} // namespace
} // namespace tarnwick
