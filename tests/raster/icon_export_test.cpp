/*
 * Tests the single-image ICO encoder and the function that saves its result. Small pictures are
 * built pixel by pixel or composed by the renderer, encoded, and compared at fixed offsets: 6
 * bytes of file header, 16 of directory entry and 40 of bitmap header put the colour rows at 62,
 * with the mask straight after them. Colours are expected premultiplied by alpha, and the mask
 * marks fully transparent pixels. The last tests cover empty pictures and what a failed save
 * leaves on disk.
 */
#include "raster/icon_export.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

// Indexes without a bounds check, so a test should establish the file size before reading fields,
// as the layout test does with its ASSERT.
std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

// Sets alpha only and leaves colours as CreateBlank made them, so its users should not depend on
// particular colour values.
TPngImage opaque(std::int32_t w, std::int32_t h) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, w, h);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            image.AlphaScanline(y)[x] = 255;
        }
    }
    return image;
}

// Expected sizes are written out as literals, so they also check the formula in the test. The
// directory bytes keep only the low 8 bits of a dimension: 256 becomes 0 and 300 becomes 44.
struct SizeCase {
    std::int32_t w, h;
    std::size_t file_bytes;
    std::uint8_t width_byte, height_byte;
};

TEST(Icon, LayoutForEverySize) {
    const SizeCase cases[] = {
        {42, 42, 7454, 42, 42}, {44, 44, 8158, 44, 44},   {150, 150, 93062, 150, 150},
        {48, 32, 6462, 48, 32}, {256, 256, 270398, 0, 0}, {300, 300, 372062, 44, 44},
        {1, 1, 70, 1, 1},       {33, 2, 342, 33, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto ico = EncodeIcon(opaque(c.w, c.h));
        const std::uint32_t w = static_cast<std::uint32_t>(c.w);
        const std::uint32_t h = static_cast<std::uint32_t>(c.h);
        // For 33 x 2 a mask row needs two 32-bit words, so the mask takes 8 * 2 = 16 bytes and the
        // file 62 + 264 + 16 = 342.
        const std::uint32_t mask = 4 * ((w + 31) / 32) * h;
        ASSERT_EQ(ico.size(), c.file_bytes);
        EXPECT_EQ(ico.size(), 62 + 4 * w * h + mask);
        EXPECT_EQ(le16(ico, 0), 0u);
        EXPECT_EQ(le16(ico, 2), 1u);
        EXPECT_EQ(le16(ico, 4), 1u);
        EXPECT_EQ(ico[6], c.width_byte);
        EXPECT_EQ(ico[7], c.height_byte);
        // This encoder puts 32 in the third entry byte and leaves the two 16-bit fields at 10 and
        // 12 zero, unlike the multi-size encoder, which writes 0 there and then 1 and 32.
        EXPECT_EQ(ico[8], 32);
        EXPECT_EQ(ico[9], 0);
        EXPECT_EQ(le16(ico, 10), 0u);
        EXPECT_EQ(le16(ico, 12), 0u);
        // The entry counts what follows the 22 bytes of file header and directory: bitmap header,
        // colour rows and mask.
        EXPECT_EQ(le32(ico, 14), c.file_bytes - 22);
        EXPECT_EQ(le32(ico, 18), 22u);
        EXPECT_EQ(le32(ico, 22), 40u);
        EXPECT_EQ(le32(ico, 26), w);
        EXPECT_EQ(le32(ico, 30), 2 * h);
        EXPECT_EQ(le16(ico, 34), 1u);
        EXPECT_EQ(le16(ico, 36), 32u);
        EXPECT_EQ(le32(ico, 38), 0u);
        EXPECT_EQ(le32(ico, 42), 4 * w * h);
        for (std::size_t at = 46; at < 62; at += 4) {
            EXPECT_EQ(le32(ico, at), 0u);
        }
        // Opaque: no mask bit set, padding included.
        for (std::size_t at = 62 + 4 * w * h; at < ico.size(); ++at) {
            ASSERT_EQ(ico[at], 0) << at;
        }
    }
    EXPECT_EQ(le32(EncodeIcon(opaque(42, 42)), 14), 7432u);
}

TEST(Icon, ColourRowsBottomUpPremultipliedOverBlack) {
    // Row 0: opaque (200, 100, 50), alpha 128 of the same, alpha 0 of white, alpha 1 of white.
    // Row 1: alpha 254 of (255, 1, 128), alpha 0 of (9, 9, 9), opaque black, alpha 127 of 255.
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, 4, 2);
    const ColorValue colors[2][4] = {{0x3264C8, 0x3264C8, 0xFFFFFF, 0xFFFFFF},
                                     {0x8001FF, 0x090909, 0x000000, 0xFFFFFF}};
    const std::uint8_t alphas[2][4] = {{255, 128, 0, 1}, {254, 0, 255, 127}};
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 4; ++x) {
            image.SetPixels(x, y, colors[y][x]);
            image.AlphaScanline(y)[x] = alphas[y][x];
        }
    }
    const auto ico = EncodeIcon(image);
    const std::vector<std::uint8_t> rows(ico.begin() + 62, ico.begin() + 62 + 32);
    // Worked through for 200 at alpha 128: (25600 + 127) div 255 = 100. Bytes run blue, green,
    // red, alpha, so 0x3264C8 appears as 50, 100, 200. Pixels with alpha 0 lose their colour
    // entirely.
    const std::vector<std::uint8_t> expected = {
        // bottom row first: (c * a + 127) div 255 for alpha 1 to 254
        127, 1,   254, 254, 0,  0,  0,   0,   0, 0, 0, 255, 127, 127, 127, 127,
        50,  100, 200, 255, 25, 50, 100, 128, 0, 0, 0, 0,   1,   1,   1,   1,
    };
    EXPECT_EQ(rows, expected);
    // Mask rows, bottom first, 4 bytes each: the bit of every alpha-0 pixel, leftmost = MSB.
    // The opaque black pixel stays opaque although it equals the colour key of the corner.
    const std::vector<std::uint8_t> mask(ico.begin() + 62 + 32, ico.end());
    // The bottom row is transparent at x = 1, giving 0x80 >> 1 = 0x40; the top row at x = 2,
    // giving 0x20. Alpha 1 sets no bit.
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{0x40, 0, 0, 0, 0x20, 0, 0, 0}));
}

TEST(Icon, MaskBitsAcrossWordBoundaries) {
    TPngImage image = opaque(35, 1);
    for (const std::int32_t x : {0, 7, 8, 31, 32, 34}) {
        image.AlphaScanline(0)[x] = 0;
    }
    const auto ico = EncodeIcon(image);
    const std::vector<std::uint8_t> mask(ico.end() - 8, ico.end());
    // Pixels 0 and 7 make 0x81, 8 makes 0x80, 31 ends the first word with 0x01, and 32 and 34 make
    // 0xA0. Width 35 needs two words, so the single mask row is the last 8 bytes.
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{0x81, 0x80, 0x00, 0x01, 0xA0, 0x00, 0x00, 0x00}));
}

TEST(Icon, RenderedMarginsAreTransparent) {
    TPngImage source;
    source.CreateBlank(COLOR_RGB, 8, 100, 50);
    for (std::int32_t y = 0; y < 50; ++y) {
        for (std::int32_t x = 0; x < 100; ++x) {
            source.SetPixels(x, y, 0x00FF00);
        }
    }
    // 100 x 50 fits into 36 x 36 as 36 x 18, which leaves 9 margin rows above and 9 below.
    const auto dest = ComposeTarget(source, 36, 36);
    const auto ico = EncodeIcon(*dest);
    // File row r is picture row 35 - r; rows 0-8 and 27-35 of the picture are margin.
    for (std::size_t r = 0; r < 36; ++r) {
        const std::size_t picture_row = 35 - r;
        const bool margin = picture_row < 9 || picture_row > 26;
        // The picture spans the full width, so the first pixel of a row is enough to tell margin
        // from content.
        const std::uint8_t* pixel = ico.data() + 62 + r * 36 * 4;
        EXPECT_EQ(pixel[3], margin ? 0 : 255) << picture_row;
        EXPECT_EQ(pixel[1], margin ? 0 : 255) << picture_row;
        const std::uint8_t* mask = ico.data() + 62 + 36 * 36 * 4 + r * 8;
        EXPECT_EQ(mask[0], margin ? 0xFF : 0x00) << picture_row;
        // Pixels 32 to 35 fill the upper four bits of the fifth byte, so a margin row gives 0xF0
        // and the rest is padding.
        EXPECT_EQ(mask[4], margin ? 0xF0 : 0x00) << picture_row;
        EXPECT_EQ(mask[5], 0) << "padding stays 0";
    }
}

TEST(Icon, EmptyImageIsAnInvalidImageList) {
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 4}, std::pair{4, 0}}) {
        TPngImage image;
        // Stands outside the try block: creating a picture with a zero dimension has to work, and
        // only encoding it is refused.
        image.CreateBlank(COLOR_RGBALPHA, 8, w, h);
        try {
            EncodeIcon(image);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Invalid ImageList");
        }
    }
}

TEST(Icon, SaveIconFileReplacesOrFailsCleanly) {
    testing::TempDir dir;
    const std::string path = dir.file("VCL_Icon_42x42.ico");
    testing::write_text(path, "an older icon");
    const TPngImage image = opaque(42, 42);
    SaveIconFile(image, path);
    EXPECT_EQ(testing::read_bytes(path), EncodeIcon(image));

    // The parent directories do not exist, and saving must report that instead of creating them.
    const std::string missing = dir.file("no/such/dir/a.ico");
    try {
        SaveIconFile(image, missing);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + missing + "\". No such file or directory");
    }
    TPngImage empty;
    // The target already holds a good icon, so the next check shows that a refused picture leaves
    // it untouched.
    EXPECT_THROW(SaveIconFile(empty, path), Error);
    EXPECT_EQ(testing::read_bytes(path), EncodeIcon(image));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"VCL_Icon_42x42.ico"});
}

} // namespace
} // namespace tarnwick
