/*
 * Loads PNG files built in memory into TPngImage and compares the result with values worked out
 * separately from the file's samples. Fixtures are written as whole files. Where a header, a chunk
 * or the compressed stream has to be unusual or wrong, the file is taken apart with parse_chunks,
 * edited and joined again with build_png. expected_content models the stored pixel layout and
 * gamma_reference the gamma rule, so the loader is not checked against itself. Tests of bad input
 * look at the message and at what the image holds after the failed load. Random samples and damage
 * come from fixed seeds and repeat on each run.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/error.h"
#include "raster/limits.h"
#include "raster/png_image.h"
#include "tests/raster/png_test_util.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::error_of;

using testing::PngChunk;
using testing::PngFixture;

// The three channels follow different formulas, so swapped channels or a wrong index change the
// colour. Entry 2 is {74, 27, 253}, and the products wrap at 256. The tests ask for up to 256
// entries, which keeps 255 - i from going below 0.
std::vector<std::array<std::uint8_t, 3>> test_palette(std::size_t entries) {
    std::vector<std::array<std::uint8_t, 3>> palette;
    for (std::size_t i = 0; i < entries; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 11 + 5),
                           static_cast<std::uint8_t>(255 - i)});
    }
    return palette;
}

// What the image must hold for a fixture, straight from the data model: colour bytes blue,
// green, red for types 2 and 6, one byte otherwise; 16-bit samples keep the high byte; grey
// below 8 bits is scaled to 0..255; palette images keep the index.
struct Expected {
    std::vector<std::uint8_t> color;
    // Stays empty for the colour types that have no alpha samples.
    std::vector<std::uint8_t> alpha;
};

// Walks the interleaved samples pixel by pixel and builds both planes without padding between
// rows, which is also how expect_content collects them from the image.
Expected expected_content(const PngFixture& fixture) {
    const int channels = testing::channels_of(fixture.color_type);
    // The order of the cases matters. A palette index has to leave before the scaling, or index 3
    // at 2 bits would become 255. Grey is scaled by the largest sample of its depth: at 2 bits, 1
    // becomes 1 * 255 / 3 = 85, and at 4 bits, 9 becomes 153.
    const auto to_byte = [&](std::uint16_t sample) -> std::uint8_t {
        if (fixture.bit_depth == 16) {
            return static_cast<std::uint8_t>(sample >> 8);
        }
        if (fixture.color_type == 3 || fixture.bit_depth == 8) {
            return static_cast<std::uint8_t>(sample);
        }
        return static_cast<std::uint8_t>(sample * 255 / ((1 << fixture.bit_depth) - 1));
    };
    Expected e;
    const std::size_t pixels = std::size_t{fixture.width} * fixture.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        // Points at the pixel's first sample. The fixture stores the channels of a pixel together,
        // in file order, so s[0] is red or grey and the last one is alpha where there is one.
        const std::uint16_t* s = fixture.samples.data() + i * static_cast<std::size_t>(channels);
        if (fixture.color_type == 2 || fixture.color_type == 6) {
            e.color.push_back(to_byte(s[2]));
            e.color.push_back(to_byte(s[1]));
            e.color.push_back(to_byte(s[0]));
            if (fixture.color_type == 6) {
                e.alpha.push_back(to_byte(s[3]));
            }
        } else {
            e.color.push_back(to_byte(s[0]));
            if (fixture.color_type == 4) {
                e.alpha.push_back(to_byte(s[1]));
            }
        }
    }
    return e;
}

// The size is asserted first, because the row loop below and the expected vectors depend on it.
void expect_content(const TPngImage& image, const PngFixture& fixture) {
    ASSERT_EQ(image.Width(), static_cast<std::int32_t>(fixture.width));
    ASSERT_EQ(image.Height(), static_cast<std::int32_t>(fixture.height));
    EXPECT_EQ(image.Header().bit_depth, fixture.bit_depth);
    EXPECT_EQ(image.Header().color_type, fixture.color_type);
    const Expected e = expected_content(fixture);
    const std::size_t row_bytes = fixture.width * image.BytesPerPixel();
    std::vector<std::uint8_t> color;
    std::vector<std::uint8_t> alpha;
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        // Rows are copied one at a time through Scanline, so nothing is assumed about how the
        // image lays them out in memory.
        color.insert(color.end(), image.Scanline(y), image.Scanline(y) + row_bytes);
        // An image without alpha gives a null row. The vector then stays empty and matches the
        // empty expected plane.
        if (image.AlphaScanline(y) != nullptr) {
            alpha.insert(alpha.end(), image.AlphaScanline(y),
                         image.AlphaScanline(y) + fixture.width);
        }
    }
    EXPECT_EQ(color, e.color);
    EXPECT_EQ(alpha, e.alpha);
}

struct Kind {
    int color_type;
    int bit_depth;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as Kind. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) {
    *os << "type " << kind.color_type << " depth " << kind.bit_depth;
}

// The parameter is a colour type with its bit depth, plus whether the file is interlaced.
class EveryKind : public ::testing::TestWithParam<std::tuple<Kind, bool>> {};

TEST_P(EveryKind, LoadsEverySampleAsTheDataModelSays) {
    const auto [kind, interlaced] = GetParam();
    PngFixture fixture;
    // Odd sizes so that sub-byte rows end inside a byte and every Adam7 pass is partial.
    fixture.width = 13;
    // A row of 13 one-bit samples takes two bytes and leaves three bits of the second unused.
    fixture.height = 7;
    fixture.color_type = kind.color_type;
    fixture.bit_depth = kind.bit_depth;
    fixture.interlaced = interlaced;
    if (kind.color_type == 3) {
        // There are as many entries as the depth can index, for example 16 at 4 bits, so no noise
        // sample points outside the palette.
        fixture.palette = test_palette(std::size_t{1} << kind.bit_depth);
    }
    // The seed depends on the kind, so type 3 at depth 4 uses 304. The interlaced file of a kind
    // then holds the same samples as the plain one.
    fixture.samples = testing::noise_samples(
        fixture, static_cast<std::uint32_t>(kind.color_type * 100 + kind.bit_depth));
    const auto file = testing::write_fixture_png(fixture);

    TPngImage image;
    image.LoadFromMemory(file);
    expect_content(image, fixture);
    EXPECT_EQ(image.AlphaScanline(0) != nullptr, kind.color_type == 4 || kind.color_type == 6);
    EXPECT_EQ(image.BytesPerPixel(), kind.color_type == 2 || kind.color_type == 6 ? 3u : 1u);
}

// The list holds the 15 pairs of colour type and bit depth that PNG permits. Combined with the
// interlace flag they give 30 tests.
INSTANTIATE_TEST_SUITE_P(Png, EveryKind,
                         ::testing::Combine(::testing::Values(Kind{0, 1}, Kind{0, 2}, Kind{0, 4},
                                                              Kind{0, 8}, Kind{0, 16}, Kind{2, 8},
                                                              Kind{2, 16}, Kind{3, 1}, Kind{3, 2},
                                                              Kind{3, 4}, Kind{3, 8}, Kind{4, 8},
                                                              Kind{4, 16}, Kind{6, 8}, Kind{6, 16}),
                                            ::testing::Bool()),
                         [](const auto& case_info) {
                             // A test name may hold only letters, digits and underscores and must
                             // be unique in the suite, so it is put together from both parameters,
                             // as in type3_depth4_interlaced.
                             const Kind kind = std::get<0>(case_info.param);
                             return "type" + std::to_string(kind.color_type) + "_depth" +
                                    std::to_string(kind.bit_depth) +
                                    (std::get<1>(case_info.param) ? "_interlaced" : "");
                         });

TEST(PngLoad, SixteenBitSamplesKeepTheHighByteWithoutRounding) {
    PngFixture fixture;
    fixture.width = 2;
    fixture.color_type = 6;
    fixture.bit_depth = 16;
    // 0x12FF would round to 0x13; the data model keeps 0x12.
    fixture.samples = {0x12FF, 0x00FF, 0xFF7F, 0x80FF, 0x0000, 0xFFFF, 0x7F80, 0x0180};
    TPngImage image;
    image.LoadFromMemory(testing::write_fixture_png(fixture));
    const std::uint8_t* color = image.Scanline(0);
    // Blue comes first in the stored row. The first pixel's 0xFF7F, 0x00FF and 0x12FF give FF, 00
    // and 12, although rounding would have made the green 01. The second pixel's 0x7F80, 0xFFFF
    // and 0x0000 give 7F, FF and 00.
    EXPECT_EQ(std::vector<std::uint8_t>(color, color + 6),
              (std::vector<std::uint8_t>{0xFF, 0x00, 0x12, 0x7F, 0xFF, 0x00}));
    EXPECT_EQ(image.AlphaScanline(0)[0], 0x80);
    EXPECT_EQ(image.AlphaScanline(0)[1], 0x01);
}

TEST(PngLoad, TextChunksAndPaletteTransparencyLoad) {
    PngFixture fixture;
    fixture.width = 4;
    fixture.color_type = 3;
    fixture.bit_depth = 2;
    fixture.palette = test_palette(4);
    // The list is shorter than the palette on purpose: entries 2 and 3 have no alpha of their own
    // and must come out opaque.
    fixture.palette_alpha = {0, 128};
    fixture.samples = {0, 1, 2, 3};
    // One short and one long text stand beside the palette, to show that neither gets in the way
    // of the pixels.
    fixture.texts = {{"Title", "plain text"}, {"Comment", std::string(5000, 'z')}};
    TPngImage image;
    image.LoadFromMemory(testing::write_fixture_png(fixture));
    EXPECT_EQ(image.GetTransparencyMode(), TransparencyMode::Partial);
    const auto rgba = image.ToRgba();
    const auto palette = test_palette(4);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rgba[i * 4], palette[i][0]);
        EXPECT_EQ(rgba[i * 4 + 1], palette[i][1]);
        EXPECT_EQ(rgba[i * 4 + 2], palette[i][2]);
        EXPECT_EQ(rgba[i * 4 + 3], i == 0 ? 0 : i == 1 ? 128 : 255);
    }
    // Pixels looks the index up and gives the entry's colour, with red in the lowest byte. Entry
    // 2, {74, 27, 253}, becomes 0xFD1B4A.
    EXPECT_EQ(image.Pixels(2, 0), ColorValue{palette[2][0]} | ColorValue{palette[2][1]} << 8 |
                                      ColorValue{palette[2][2]} << 16);
}

struct TransparencyCase {
    const char* name;
    int color_type;
    int bit_depth;
    // The samples are given at the file's own bit depth, and a grey picture uses just the first of
    // the three.
    std::optional<std::array<std::uint16_t, 3>> trns;
    TransparencyMode mode;
    // The colour as the image reports it: 8 bits per channel with red lowest, and 0 unless the
    // mode is Bit.
    ColorValue color;
};

TEST(PngLoad, TransparencyModeAndColourFollowTrns) {
    // The tRNS sample goes through the same conversion as the pixels. Grey 1 at 2 bits becomes 85,
    // or 0x55, in each channel. The 16-bit colour 0x1234, 0x5678, 0x9ABC keeps its high bytes and,
    // with red lowest, reads 0x9A5612.
    const TransparencyCase cases[] = {
        {"grey, no tRNS", 0, 8, std::nullopt, TransparencyMode::None, 0},
        {"grey 8", 0, 8, std::array<std::uint16_t, 3>{7, 0, 0}, TransparencyMode::Bit, 0x070707},
        {"grey 2 scaled", 0, 2, std::array<std::uint16_t, 3>{1, 0, 0}, TransparencyMode::Bit,
         0x555555},
        {"grey 16 high byte", 0, 16, std::array<std::uint16_t, 3>{0xABCD, 0, 0},
         TransparencyMode::Bit, 0xABABAB},
        {"rgb, no tRNS", 2, 8, std::nullopt, TransparencyMode::None, 0},
        {"rgb 8", 2, 8, std::array<std::uint16_t, 3>{0x12, 0x34, 0x56}, TransparencyMode::Bit,
         0x563412},
        {"rgb 16", 2, 16, std::array<std::uint16_t, 3>{0x1234, 0x5678, 0x9ABC},
         TransparencyMode::Bit, 0x9A5612},
        {"grey alpha", 4, 8, std::nullopt, TransparencyMode::Partial, 0},
        {"rgba", 6, 8, std::nullopt, TransparencyMode::Partial, 0},
    };
    for (const auto& c : cases) {
        PngFixture fixture;
        fixture.width = 3;
        fixture.color_type = c.color_type;
        fixture.bit_depth = c.bit_depth;
        fixture.trns = c.trns;
        // The pixel values play no part here, as the mode and the colour come from the colour type
        // and from tRNS.
        fixture.samples = testing::noise_samples(fixture, 5);
        TPngImage image;
        image.LoadFromMemory(testing::write_fixture_png(fixture));
        EXPECT_EQ(image.GetTransparencyMode(), c.mode) << c.name;
        EXPECT_EQ(image.TransparentColor(), c.color) << c.name;
    }
}

TEST(PngLoad, BitTransparencyShowsAsClearPixels) {
    PngFixture fixture;
    fixture.width = 2;
    fixture.color_type = 2;
    fixture.trns = std::array<std::uint16_t, 3>{10, 20, 30};
    // The second pixel differs from the transparent colour by one step of blue, so only an exact
    // match may be cleared.
    fixture.samples = {10, 20, 30, 10, 20, 31};
    TPngImage image;
    image.LoadFromMemory(testing::write_fixture_png(fixture));
    const auto rgba = image.ToRgba();
    EXPECT_EQ(rgba[3], 0);
    EXPECT_EQ(rgba[7], 255);
}

// The gamma rule, computed here in double precision: close enough to tell every value apart,
// since no exact value of this rule lies near a rounding tie for these gammas.
std::uint8_t gamma_reference(int sample, std::uint32_t gamma) {
    // A gamma of 100000 gives the exponent 1 / 2.2, which lifts 85 to 155. 45455 gives almost
    // exactly 1, so samples stay as they are. 22727 gives about 2 and darkens, with 128 going to
    // 64. The gamma must not be 0 here.
    const double exponent = 1.0 / (gamma / 100000.0 * 2.2);
    return static_cast<std::uint8_t>(std::lround(255.0 * std::pow(sample / 255.0, exponent)));
}

// Grey, palette and RGB pictures of the same colours show the same colours: the rule maps every
// colour sample (a palette picture's through its entries), never alpha or a palette index.
TEST(PngLoad, GammaAppliesToEveryColourSampleButNotToAlpha) {
    // The four values brighten, leave almost unchanged, darken, and go to an extreme: at 5000000
    // the exponent is 1 / 110, and a sample of 1 already maps to 242 while 0 stays 0.
    for (const std::uint32_t gamma : {100000u, 45455u, 22727u, 5000000u}) {
        for (const int color_type : {2, 6, 0, 3, 4}) {
            PngFixture fixture;
            fixture.width = 256;
            fixture.color_type = color_type;
            fixture.bit_depth = 8;
            if (color_type == 3) {
                // The samples of this type are the indices 0 to 255, so each of the 256 entries is
                // looked up once.
                fixture.palette = test_palette(256);
            }
            const int channels = testing::channels_of(color_type);
            const bool has_alpha = color_type == 4 || color_type == 6;
            for (int x = 0; x < 256; ++x) {
                for (int c = 0; c < channels; ++c) {
                    // Alpha is the last channel and runs against the colour, 255 - x, so alpha
                    // that was corrected or mixed up with a colour does not match by chance.
                    const bool alpha = has_alpha && c == channels - 1;
                    fixture.samples.push_back(static_cast<std::uint16_t>(alpha ? 255 - x : x));
                }
            }
            // gAMA has to stand before the palette and the image data to take effect, and right
            // behind IHDR is before both.
            const auto file = testing::insert_after_ihdr(testing::write_fixture_png(fixture),
                                                         PngChunk{"gAMA", testing::be32(gamma)});
            TPngImage image;
            image.LoadFromMemory(file);
            // ToRgba brings the five colour types into one layout, so the same loop can check them
            // all.
            const auto rgba = image.ToRgba();
            for (int x = 0; x < 256; ++x) {
                SCOPED_TRACE("gamma " + std::to_string(gamma) + " type " +
                             std::to_string(color_type) + " sample " + std::to_string(x));
                // Red, green and blue as stored.
                std::array<int, 3> stored = {x, x, x};
                // What the rule should have changed is the palette entry that x selects, not x
                // itself.
                if (color_type == 3) {
                    const auto& entry = fixture.palette[static_cast<std::size_t>(x)];
                    stored = {entry[0], entry[1], entry[2]};
                }
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(rgba[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c)],
                              gamma_reference(stored[static_cast<std::size_t>(c)], gamma));
                }
                if (color_type == 3) {
                    // The row still holds the plain index. A corrected index would select a
                    // different entry.
                    ASSERT_EQ(image.Scanline(0)[x], x) << "the index is not a colour";
                }
                if (has_alpha) {
                    ASSERT_EQ(image.AlphaScanline(0)[x], 255 - x) << "alpha is not corrected";
                }
            }
        }
    }
}

// Grey below 8 bits is widened first, and a grey tRNS keeps marking the pixels the file marks.
TEST(PngLoad, GammaOfSmallGreyDepthsAndOfAGreyTransparentSample) {
    const std::uint32_t gamma = 100000;
    PngFixture fixture;
    fixture.width = 4;
    fixture.color_type = 0;
    fixture.bit_depth = 2;
    fixture.samples = {0, 1, 2, 3};
    // Marks sample 1, the second pixel, as transparent.
    fixture.trns = std::array<std::uint16_t, 3>{1, 0, 0};
    TPngImage image;
    // Widening turns the samples into 0, 85, 170 and 255, and the gamma then makes them 0, 155,
    // 212 and 255. A match of stored bytes against a tRNS sample left at 85 would no longer find
    // the pixel now stored as 155.
    image.LoadFromMemory(testing::insert_after_ihdr(testing::write_fixture_png(fixture),
                                                    PngChunk{"gAMA", testing::be32(gamma)}));
    const auto rgba = image.ToRgba();
    const int widened[] = {0, 85, 170, 255};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(image.Scanline(0)[x], gamma_reference(widened[x], gamma)) << x;
        EXPECT_EQ(rgba[static_cast<std::size_t>(x) * 4 + 3], x == 1 ? 0 : 255) << x;
    }
    EXPECT_EQ(image.GetTransparencyMode(), TransparencyMode::Bit);
}

TEST(PngLoad, GammaZeroAndGammaAfterTheImageDataChangeNothing) {
    PngFixture fixture;
    fixture.width = 3;
    fixture.color_type = 2;
    fixture.samples = {0, 1, 2, 100, 128, 200, 250, 254, 255};
    const auto plain = testing::write_fixture_png(fixture);
    // A gAMA of 0 is no gamma; one behind the image data comes too late to apply.
    auto late = testing::parse_chunks(plain);
    // The end of the list is IEND, so this places the gamma between the image data and IEND.
    late.insert(late.end() - 1, PngChunk{"gAMA", testing::be32(100000)});
    for (const auto& file : {testing::insert_after_ihdr(plain, PngChunk{"gAMA", testing::be32(0)}),
                             testing::build_png(late)}) {
        TPngImage image;
        image.LoadFromMemory(file);
        // The bytes are the file's samples with red and blue swapped in each pixel. Had a gamma of
        // 100000 been applied, the 100 would read 167.
        EXPECT_EQ(std::vector<std::uint8_t>(image.Scanline(0), image.Scanline(0) + 9),
                  (std::vector<std::uint8_t>{2, 1, 0, 200, 128, 100, 255, 254, 250}));
    }
}

TEST(PngLoad, LargestSideLoads) {
    PngFixture fixture;
    fixture.width = static_cast<std::uint32_t>(kMaxImageSide);
    fixture.height = 2;
    fixture.color_type = 0;
    // One bit per sample and two rows keep the data small even at the greatest width.
    fixture.bit_depth = 1;
    fixture.samples = testing::noise_samples(fixture, 9);
    TPngImage image;
    image.LoadFromMemory(testing::write_fixture_png(fixture));
    expect_content(image, fixture);
}

TEST(PngLoad, SizeLimits) {
    // Two limits work together, 65535 for a side and 16384 * 16384 = 268,435,456 for the pixels.
    // 65535 x 4096 is 268,431,360 and just fits, while 16385 x 16384 keeps to the side limit but
    // has 16,384 pixels too many.
    EXPECT_TRUE(image_size_allowed(65535, 4096));
    EXPECT_TRUE(image_size_allowed(16384, 16384));
    EXPECT_FALSE(image_size_allowed(65536, 1));
    EXPECT_FALSE(image_size_allowed(1, 65536));
    EXPECT_FALSE(image_size_allowed(16385, 16384));
    // The sizes are signed, so a negative side has to be refused in its own right: its product
    // with the other side is below the pixel limit.
    EXPECT_FALSE(image_size_allowed(-1, 1));
}

// A small valid file whose IHDR is then rewritten, for the header checks.
std::vector<std::uint8_t> with_ihdr(std::uint32_t width, std::uint32_t height,
                                    std::uint8_t bit_depth = 8) {
    // The image data stays that of a 2 x 2 grey picture whatever the header says later, so a
    // caller that needs a loadable file of another size must replace the IDAT too.
    PngFixture fixture;
    fixture.width = 2;
    fixture.height = 2;
    fixture.color_type = 0;
    fixture.samples = {1, 2, 3, 4};
    auto chunks = testing::parse_chunks(testing::write_fixture_png(fixture));
    auto& ihdr = chunks[0].data;
    const auto w = testing::be32(width);
    const auto h = testing::be32(height);
    // IHDR begins with the width in 4 big-endian bytes, then the height in 4, then the bit depth
    // at offset 8. Joining the chunks again makes a fitting CRC, so the load gets past the CRC
    // check to the header values.
    std::copy(w.begin(), w.end(), ihdr.begin());
    std::copy(h.begin(), h.end(), ihdr.begin() + 4);
    ihdr[8] = bit_depth;
    return testing::build_png(chunks);
}

// Other tests build on this file's details: the width of 40 and the chunk order IHDR, tEXt, IDAT,
// IEND.
std::vector<std::uint8_t> valid_rgba_file() {
    PngFixture fixture;
    fixture.width = 40;
    fixture.height = 30;
    fixture.color_type = 6;
    fixture.samples = testing::noise_samples(fixture, 77);
    fixture.texts = {{"Comment", "a text chunk"}};
    return testing::write_fixture_png(fixture);
}

// Gives the position of the chunk's length field, so its data starts 8 bytes further on. If the
// type is not found, the test is marked as failed and 0 is returned.
std::size_t chunk_offset(const std::vector<std::uint8_t>& file, const char* type) {
    for (std::size_t pos = 8; pos + 8 <= file.size();) {
        const std::uint32_t length = std::uint32_t{file[pos]} << 24 |
                                     std::uint32_t{file[pos + 1]} << 16 |
                                     std::uint32_t{file[pos + 2]} << 8 | file[pos + 3];
        if (std::memcmp(file.data() + pos + 4, type, 4) == 0) {
            return pos;
        }
        // A chunk is its data plus 12 bytes for length, type and CRC. The IHDR at 8 has 13 bytes
        // of data, so the next chunk starts at 33.
        pos += 12 + length;
    }
    ADD_FAILURE() << "no " << type;
    return 0;
}

// Damages the stream inside the chunk and then builds the file again with a right CRC, so the
// error is found in the zlib data and not at the chunk's checksum.
std::vector<std::uint8_t> damaged_idat(int how) {
    auto chunks = testing::parse_chunks(valid_rgba_file());
    for (auto& chunk : chunks) {
        if (chunk.type == "IDAT") {
            if (how == 0) {
                // The low four bits name the compression method. Flipping them turns the 8 of
                // deflate into 7.
                chunk.data[0] ^= 0x0F; // zlib header check fails
            } else if (how == 1) {
                // The compressed data itself stays whole, so only the checksum at its end tells
                // that something is wrong.
                chunk.data.back() ^= 0xFF; // Adler-32 of the stream
            } else {
                // Starts behind the 2-byte zlib header and stops before the 4-byte checksum, so
                // the damage is in the deflate data alone. Each byte touched really changes, since
                // 7 * v + 1 differs from v by the odd number 6 * v + 1.
                for (std::size_t i = 2; i < chunk.data.size() - 4; i += 3) {
                    chunk.data[i] = static_cast<std::uint8_t>(chunk.data[i] * 7 + 1);
                }
            }
            break;
        }
    }
    return testing::build_png(chunks);
}

struct BadInput {
    // Also serves as a file name in BadFilesNameThePath, so it has to be unique and free of path
    // separators.
    const char* defect;
    std::vector<std::uint8_t> bytes;
    // A part of the message that must appear, whichever prefix the load puts before it.
    const char* message_part;
};

std::vector<BadInput> bad_inputs() {
    const auto valid = valid_rgba_file();
    const auto cut = [&](std::size_t size) {
        return std::vector<std::uint8_t>(valid.begin(), valid.begin() + static_cast<long>(size));
    };
    // Works on a copy and changes one bit without touching the CRC, so the checksum no longer
    // fits.
    const auto flip = [&](std::size_t at) {
        auto bytes = valid;
        bytes[at] ^= 0x01;
        return bytes;
    };
    const std::size_t idat = chunk_offset(valid, "IDAT");
    // The offsets below rest on this layout. With a single IDAT directly before IEND, the byte at
    // iend - 1 is the last of that IDAT's CRC.
    EXPECT_EQ(testing::parse_chunks(valid).size(), 4u) << "IHDR, tEXt, one IDAT, IEND";
    const std::size_t text = chunk_offset(valid, "tEXt");
    const std::size_t iend = chunk_offset(valid, "IEND");
    std::string text_file = "this is plain text, not a picture";
    auto unknown_critical = testing::parse_chunks(valid);
    // The capital first letter marks a chunk as critical, so a reader that does not know it may
    // not skip it.
    unknown_critical.insert(unknown_critical.begin() + 1, PngChunk{"CRIT", {1, 2, 3}});
    auto no_ihdr = testing::parse_chunks(valid);
    no_ihdr.erase(no_ihdr.begin());
    auto no_idat = testing::parse_chunks(valid);
    std::erase_if(no_idat, [](const PngChunk& c) { return c.type == "IDAT"; });

    // The cuts fall inside the signature, inside IHDR's width, after 32 bytes of image data and
    // right before IEND. The flip in IHDR hits byte 12 of its data, the interlace method, which
    // turns from 0 into the equally valid 1, so the CRC alone can reveal it.
    return {
        {"empty", {}, "The file is empty"},
        {"not_png", std::vector<std::uint8_t>(text_file.begin(), text_file.end()),
         "Not a PNG file"},
        {"truncated_signature", cut(5), "truncated"},
        {"truncated_ihdr", cut(20), "truncated"},
        {"truncated_in_idat", cut(idat + 40), "truncated"},
        {"truncated_before_iend", cut(iend), "truncated"},
        {"crc_ihdr", flip(8 + 8 + 12), "CRC error"},
        {"crc_idat", flip(iend - 1), "CRC error"}, // the last byte of the IDAT's CRC
        {"crc_text", flip(text + 8 + 2), "CRC error"},
        {"zlib_header", damaged_idat(0), "IDAT"},
        {"zlib_adler", damaged_idat(1), "IDAT"},
        {"zlib_data", damaged_idat(2), "IDAT"},
        {"width_zero", with_ihdr(0, 5), "Invalid image size 0 x 5"},
        {"height_zero", with_ihdr(5, 0), "Invalid image size 5 x 0"},
        {"width_65536", with_ihdr(65536, 1), "65536 x 1 is too large"},
        {"height_huge", with_ihdr(1, 0xFFFFFFFF), "1 x 4294967295 is too large"},
        {"pixels_over_limit", with_ihdr(16385, 16384), "at most 268435456 pixels"},
        {"bad_bit_depth", with_ihdr(2, 2, 3), "IHDR"},
        {"unknown_critical_chunk", testing::build_png(unknown_critical), "CRIT"},
        {"missing_ihdr", testing::build_png(no_ihdr), "IHDR"},
        {"missing_idat", testing::build_png(no_idat), "IEND: out of place"},
    };
}

TEST(PngLoad, BadInputFailsClearlyAndLeavesTheImageAsItWas) {
    // The image holds a picture before the first bad load, so a load that failed halfway and had
    // already overwritten something would be noticed.
    TPngImage image;
    image.LoadFromMemory(valid_rgba_file());
    const auto before = image.ToRgba();
    const std::uint64_t generation = image.generation();
    for (const auto& bad : bad_inputs()) {
        const std::string message = error_of([&] { image.LoadFromMemory(bad.bytes); });
        EXPECT_NE(message.find("Invalid PNG image. "), std::string::npos) << bad.defect;
        EXPECT_NE(message.find(bad.message_part), std::string::npos)
            << bad.defect << ": " << message;
        EXPECT_EQ(image.Width(), 40) << bad.defect;
        // A failed load must not count as a change of the picture.
        EXPECT_EQ(image.generation(), generation) << bad.defect;
        EXPECT_EQ(image.ToRgba(), before) << bad.defect;
    }
}

TEST(PngLoad, BadFilesNameThePath) {
    testing::TempDir dir;
    for (const auto& bad : bad_inputs()) {
        const std::string path = dir.file(std::string(bad.defect) + ".png");
        testing::write_bytes(path, bad.bytes);
        // A fresh image for each file, so that it must still be empty after the failure.
        TPngImage image;
        const std::string message = error_of([&] { image.LoadFromFile(path); });
        // The message has to begin with the quoted path, and the reason after it is the same part
        // that a load from memory gives.
        EXPECT_EQ(message.rfind("Invalid PNG file \"" + path + "\". ", 0), 0u) << message;
        EXPECT_NE(message.find(bad.message_part), std::string::npos)
            << bad.defect << ": " << message;
        EXPECT_TRUE(image.Empty());
    }
}

// Damaged variants of a few valid files, with their CRCs made right again so that the damage
// reaches the chunk parsers, the inflater and the row decoding: each one loads or fails with an
// Error, and nothing else happens (the sanitizer build watches the memory).
TEST(PngLoad, DamagedFilesLoadOrFailCleanly) {
    // The four seeds cover RGBA, an interlaced palette picture, 16-bit grey and interlaced grey
    // with alpha, so that the damage meets different row formats.
    std::vector<std::vector<std::uint8_t>> seeds = {valid_rgba_file()};
    for (const auto& [type, depth, interlaced] :
         {std::tuple{3, 4, true}, std::tuple{0, 16, false}, std::tuple{4, 8, true}}) {
        PngFixture fixture;
        fixture.width = 9;
        fixture.height = 5;
        fixture.color_type = type;
        fixture.bit_depth = depth;
        fixture.interlaced = interlaced;
        if (type == 3) {
            fixture.palette = test_palette(16);
            // Covers the first three of the 16 entries only.
            fixture.palette_alpha = {0, 10, 255};
        }
        fixture.samples = testing::noise_samples(fixture, 8);
        seeds.push_back(testing::write_fixture_png(fixture));
    }
    std::uint32_t state = 99;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int loaded = 0;
    int failed = 0;
    for (const auto& seed : seeds) {
        const std::vector<PngChunk> chunks = testing::parse_chunks(seed);
        for (int round = 0; round < 400; ++round) {
            auto damaged = chunks;
            // One to three edits per round, each in a chunk drawn anew, so one chunk can be hit
            // more than once.
            for (int edits = 1 + static_cast<int>(next() % 3); edits > 0; --edits) {
                auto& data = damaged[next() % damaged.size()].data;
                // Keeps the remainders below from dividing by zero, for IEND and for a chunk that
                // an earlier edit cut to nothing.
                if (data.empty()) {
                    data.push_back(static_cast<std::uint8_t>(next()));
                } else if (next() % 4 == 0) {
                    data.resize(next() % data.size());
                } else {
                    data[next() % data.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
                }
            }
            TPngImage image;
            try {
                image.LoadFromMemory(testing::build_png(damaged));
                ++loaded;
            } catch (const Error&) {
                // Catches Error alone, so an exception of another type escapes and fails the test.
                ++failed;
            }
        }
    }
    // Both outcomes must occur in the 1600 rounds. If nothing loaded, the rounds would say little
    // about damaged files that are accepted, and if nothing failed, little about errors.
    EXPECT_GT(failed, 0);
    EXPECT_GT(loaded, 0);
}

TEST(PngLoad, CompressedDataBeyondTheImageStaysBounded) {
    // A 1 x 1 picture whose zlib stream inflates to 64 MiB: only the declared rows are kept.
    std::vector<std::uint8_t> raw(std::size_t{64} << 20, 0);
    raw[1] = 42; // row 0: filter 0, grey 42
    // compressBound gives the largest size the result can need. compress2 then sets size to the
    // length actually used, and the buffer is cut to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(size);
    ASSERT_EQ(compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    packed.resize(size);
    // The header declares 1 x 1, but the image data is still that of the 2 x 2 picture, so it is
    // taken out and the large stream goes in before IEND. The picture needs just the first 2 of
    // the 67,108,864 bytes.
    auto chunks = testing::parse_chunks(with_ihdr(1, 1));
    std::erase_if(chunks, [](const PngChunk& c) { return c.type == "IDAT"; });
    chunks.insert(chunks.end() - 1, PngChunk{"IDAT", packed});
    TPngImage image;
    image.LoadFromMemory(testing::build_png(chunks));
    ASSERT_EQ(image.Width(), 1);
    EXPECT_EQ(image.Scanline(0)[0], 42);
}

TEST(PngLoad, FromFileMatchesFromMemory) {
    testing::TempDir dir;
    PngFixture fixture;
    fixture.width = 300;
    fixture.height = 257; // a file larger than one read buffer
    fixture.color_type = 6;
    fixture.bit_depth = 16;
    fixture.interlaced = true;
    // Noise hardly compresses, so the 300 * 257 * 4 samples of 2 bytes, 616,800 bytes in all,
    // leave a file of real size.
    fixture.samples = testing::noise_samples(fixture, 3);
    const auto file = testing::write_fixture_png(fixture);
    // Checks the premise of the test. If the file came out small, it would no longer take several
    // reads.
    ASSERT_GT(file.size(), 65536u * 4);
    testing::write_bytes(dir.file("a.png"), file);
    TPngImage from_file;
    from_file.LoadFromFile(dir.file("a.png"));
    expect_content(from_file, fixture);
}

TEST(PngLoad, FileErrors) {
    testing::TempDir dir;
    TPngImage image;
    // Both messages speak of opening the file and give the system's reason, which sets them apart
    // from the "Invalid PNG file" of a file that was read but could not be decoded.
    EXPECT_EQ(error_of([&] { image.LoadFromFile(dir.file("missing.png")); }),
              "Cannot open file \"" + dir.file("missing.png") + "\". No such file or directory");
    EXPECT_EQ(error_of([&] { image.LoadFromFile(dir.path().string()); }),
              "Cannot open file \"" + dir.path().string() + "\". Is a directory");
}

TEST(PngLoad, GenerationChangesOnEverySuccessfulLoad) {
    const auto file = valid_rgba_file();
    TPngImage image;
    const std::uint64_t empty = image.generation();
    image.LoadFromMemory(file);
    const std::uint64_t first = image.generation();
    // The same bytes again: a reload counts as a change even though the picture is identical.
    image.LoadFromMemory(file);
    EXPECT_NE(first, empty);
    EXPECT_NE(image.generation(), first);
    TPngImage other;
    other.LoadFromMemory(file);
    // Two images holding the same picture must still have different numbers, so equal content does
    // not mean equal generation.
    EXPECT_NE(other.generation(), image.generation());
}

} // namespace
} // namespace tarnwick
