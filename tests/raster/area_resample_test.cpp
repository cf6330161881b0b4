/*
 * Tests the area resampler against a separate definition in doubles, and the smooth render mode
 * built on it. Pictures are held as Rgba bytes, which image_of turns into a TPngImage and rgba_of
 * reads back, so the results of AreaResize and reference_resize compare index by index. Further
 * tests hold properties of a right result, such as opaque staying opaque, or ask for the same
 * bytes from different kernels, threads and source formats. The generators have fixed seeds, so
 * changing the order or number of draws changes the pictures that follow.
 */
#include "raster/area_resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/resample_mode.h"
#include "tests/raster/png_test_util.h"

namespace tarnwick {
namespace {

// 8-bit R, G, B, A per pixel, rows from the top.
struct Rgba {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;
    // Points at the four bytes of a pixel without checking the range: in a picture 5 wide, (2, 1)
    // starts at byte (1 * 5 + 2) * 4 = 28.
    const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
        return bytes.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)) *
                                  4;
    }
};

// Without with_alpha the picture's alpha bytes are dropped, so a source with transparency then
// becomes an opaque one.
TPngImage image_of(const Rgba& picture, bool with_alpha = true) {
    TPngImage image;
    image.CreateBlank(with_alpha ? COLOR_RGBALPHA : COLOR_RGB, 8, picture.width, picture.height);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.at(x, y);
            // Red goes into the lowest byte, so 255, 128, 0 becomes 0x0080FF. The call carries no
            // alpha, which is why that is written through its own scanline.
            image.SetPixels(x, y,
                            ColorValue{p[0]} | ColorValue{p[1]} << 8 | ColorValue{p[2]} << 16);
            if (with_alpha) {
                image.AlphaScanline(y)[x] = p[3];
            }
        }
    }
    return image;
}

Rgba rgba_of(const TPngImage& image) {
    return {image.Width(), image.Height(), image.ToRgba()};
}

// Random pictures with the features that break resamplers: fully transparent pixels under
// bright colours, opaque runs, and everything in between.
Rgba random_picture(std::mt19937& random, std::int32_t width, std::int32_t height,
                    bool opaque = false) {
    Rgba picture{width, height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width) *
                                           static_cast<std::size_t>(height) * 4)};
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 3);
    for (std::size_t i = 0; i < picture.bytes.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            picture.bytes[i + static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(byte(random));
        }
        // About a quarter of the pixels become opaque, a quarter transparent, and half get a
        // random alpha. With opaque set this draw still happens but the one for a random alpha
        // does not, so the generator moves on differently.
        const int k = kind(random);
        picture.bytes[i + 3] = opaque || k == 0 ? 255
                               : k == 1         ? 0
                                                : static_cast<std::uint8_t>(byte(random));
    }
    return picture;
}

// The definition in plain double precision, nothing shared with the code under test: each output
// pixel sums colour * alpha and alpha over the source with weight = column weight * row weight,
// each weight a fraction of a source pixel.
std::vector<double> weights_of(std::int32_t s, std::int32_t n, std::int32_t i) {
    std::vector<double> w(static_cast<std::size_t>(s), 0.0);
    // Shrinking: output i covers the source from i * s / n to (i + 1) * s / n, and each source
    // pixel weighs as much as it overlaps that span. For 3 -> 2, output 0 covers [0, 1.5): pixel 0
    // gives 1 and pixel 1 gives 0.5, which the scaling below turns into 2/3 and 1/3.
    if (n < s) {
        const double low = static_cast<double>(i) * s / n;
        const double high = static_cast<double>(i + 1) * s / n;
        for (std::int32_t j = 0; j < s; ++j) {
            // A pixel outside the span has a negative overlap, which the outer max turns into 0.
            w[static_cast<std::size_t>(j)] =
                std::max(0.0, std::min(high, j + 1.0) - std::max(low, static_cast<double>(j)));
        }
    } else {
        // Enlarging or same size: linear interpolation between pixel centres, held at the edges.
        // For 2 -> 4, output 1 lies at 1.5 * 2 / 4 - 0.5 = 0.25, so pixel 0 weighs 0.75 and pixel
        // 1 weighs 0.25; output 0 would lie at -0.25 and is clamped to 0.
        const double at = std::clamp((i + 0.5) * s / n - 0.5, 0.0, static_cast<double>(s - 1));
        const auto j = static_cast<std::int32_t>(std::floor(at));
        const double f = at - j;
        w[static_cast<std::size_t>(j)] += 1.0 - f;
        // At the last pixel the clamp makes f 0, so no weight is lost by leaving out the neighbour
        // that does not exist.
        if (j + 1 < s) {
            w[static_cast<std::size_t>(j + 1)] += f;
        }
    }
    double total = 0;
    for (double v : w) {
        total += v;
    }
    // Shrinking weights add up to s / n until here. Scaled to 1, they let reference_resize use its
    // alpha sum without a further division.
    for (double& v : w) {
        v /= total;
    }
    return w;
}

// The unrounded values sit at the same indices as the picture's bytes, so that a difference of 1
// can be traced to a value near a half.
struct Reference {
    Rgba picture;
    std::vector<double> unrounded; // colour, colour, colour, alpha of each pixel before rounding
};

Reference reference_resize(const Rgba& source, std::int32_t n_w, std::int32_t n_h) {
    Reference ref{
        {n_w, n_h,
         std::vector<std::uint8_t>(static_cast<std::size_t>(n_w) * static_cast<std::size_t>(n_h) *
                                   4)},
        std::vector<double>(static_cast<std::size_t>(n_w) * static_cast<std::size_t>(n_h) * 4)};
    // The column weights are the same for each output row, so they are worked out once, ahead of
    // the loop over the rows.
    std::vector<std::vector<double>> wx;
    for (std::int32_t x = 0; x < n_w; ++x) {
        wx.push_back(weights_of(source.width, n_w, x));
    }
    for (std::int32_t y = 0; y < n_h; ++y) {
        const std::vector<double> wy = weights_of(source.height, n_h, y);
        for (std::int32_t x = 0; x < n_w; ++x) {
            double sums[4] = {0, 0, 0, 0};
            for (std::int32_t sy = 0; sy < source.height; ++sy) {
                // Skipping zero weights does not change the sums, and it keeps the sizes with
                // thousands of rows or columns affordable.
                if (wy[static_cast<std::size_t>(sy)] == 0) {
                    continue;
                }
                for (std::int32_t sx = 0; sx < source.width; ++sx) {
                    const double w = wx[static_cast<std::size_t>(x)][static_cast<std::size_t>(sx)] *
                                     wy[static_cast<std::size_t>(sy)];
                    if (w == 0) {
                        continue;
                    }
                    const std::uint8_t* p = source.at(sx, sy);
                    for (int c = 0; c < 3; ++c) {
                        // The colour counts by its alpha as well, so a transparent pixel adds
                        // nothing, whatever colour it holds.
                        sums[c] += w * p[c] * p[3];
                    }
                    sums[3] += w * p[3];
                }
            }
            const std::size_t o = (static_cast<std::size_t>(y) * static_cast<std::size_t>(n_w) +
                                   static_cast<std::size_t>(x)) *
                                  4;
            double* u = ref.unrounded.data() + o;
            u[3] = sums[3];
            // The rounded alpha decides whether the pixel has a colour at all: a sum of 0.4 rounds
            // to 0 and gives four zeros. This also keeps a zero sum out of the division. Where
            // there is a colour, it is divided by the unrounded sum, since the rounded one would
            // shift it.
            const double alpha = std::round(sums[3]);
            ref.picture.bytes[o + 3] = static_cast<std::uint8_t>(alpha);
            for (int c = 0; c < 3; ++c) {
                u[c] = alpha == 0 ? 0 : sums[c] / sums[3];
                ref.picture.bytes[o + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(alpha == 0 ? 0 : std::round(u[c]));
            }
        }
    }
    return ref;
}

// Compares with the double reference. The code under test computes the exact value of the
// definition and rounds it once, so it can differ only where double rounding put the reference's
// value on the other side of a half (a true tie such as (10 + 11) / 2 computed through weights of
// 1/3): then by 1, and only with the reference within a hair of the half.
void expect_matches_reference(const Rgba& source, std::int32_t n_w, std::int32_t n_h,
                              int& near_ties) {
    const Rgba got = rgba_of(AreaResize(image_of(source), n_w, n_h));
    const Reference ref = reference_resize(source, n_w, n_h);
    // The sizes come first because the loop below reads the reference at indices taken from got. A
    // failed ASSERT leaves only this function, so the caller goes on to its next size.
    ASSERT_EQ(got.width, n_w);
    ASSERT_EQ(got.height, n_h);
    for (std::size_t i = 0; i < got.bytes.size(); ++i) {
        if (got.bytes[i] == ref.picture.bytes[i]) {
            continue;
        }
        const double u = ref.unrounded[i];
        // A value of 10.5 with the tiny error of double arithmetic passes, 10.51 does not. Where
        // the reference cleared the colour its value is 0, so a differing colour byte is not
        // excused there.
        const bool near_half = std::abs(u - std::floor(u) - 0.5) < 1e-9;
        ASSERT_TRUE(near_half && std::abs(int{got.bytes[i]} - int{ref.picture.bytes[i]}) == 1)
            << source.width << "x" << source.height << " -> " << n_w << "x" << n_h << " byte " << i
            << ": got " << int{got.bytes[i]} << ", reference " << int{ref.picture.bytes[i]}
            << " from " << u;
        // Adds to the caller's total over its sizes, which is recorded with the test result and
        // not limited.
        ++near_ties;
    }
}

TEST(AreaResample, AxisWeightsAreWholeCoverages) {
    struct Case {
        std::int32_t s, n;
        std::uint64_t denominator;
        // The entries of output i in index and weight run from first[i] up to, but not including,
        // first[i + 1], so first has n + 1 values. For 3 -> 2, output 1 owns entries 2 and 3:
        // source pixels 1 and 2 with weights 1 and 2.
        std::vector<std::uint32_t> first, index, weight;
    };
    // The weights of one output add up to the denominator, which is s when shrinking and 2 * n
    // otherwise. Pixels of weight 0 get no entry: in 2 -> 4 the clamped outputs 0 and 3 have one
    // entry, the two between them have two.
    const Case cases[] = {
        // 3 -> 2: [0, 1.5) and [1.5, 3), in halves of a source pixel.
        {3, 2, 3, {0, 2, 4}, {0, 1, 1, 2}, {2, 1, 1, 2}},
        // 4 -> 1: one box over everything.
        {4, 1, 4, {0, 4}, {0, 1, 2, 3}, {1, 1, 1, 1}},
        // 2 -> 4: samples at -0.25 (clamped), 0.25, 0.75, 1.25 (clamped), in eighths.
        {2, 4, 8, {0, 1, 3, 5, 6}, {0, 0, 1, 0, 1, 1}, {8, 6, 2, 2, 6, 8}},
        // Same size: every pixel on its own.
        {3, 3, 6, {0, 1, 2, 3}, {0, 1, 2}, {6, 6, 6}},
        // 1 -> 3: every output reads the one pixel.
        {1, 3, 6, {0, 1, 2, 3}, {0, 0, 0}, {6, 6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.s) + " -> " + std::to_string(c.n));
        const AreaResampler::Axis axis = AreaResampler::MakeAxis(c.s, c.n);
        EXPECT_EQ(axis.denominator, c.denominator);
        EXPECT_EQ(axis.first, c.first);
        EXPECT_EQ(axis.index, c.index);
        EXPECT_EQ(axis.weight, c.weight);
    }
}

TEST(AreaResample, SameSizeIsTheIdentity) {
    std::mt19937 random(7);
    for (const auto& [w, h] : {std::pair{1, 1}, {5, 3}, {17, 29}, {64, 64}}) {
        Rgba source = random_picture(random, w, h);
        const Rgba got = rgba_of(AreaResize(image_of(source), w, h));
        // The resampler gives a fully transparent pixel as four zeros, so the random colour under
        // it is cleared before comparing. In the other pixels c * a / a gives back the colour
        // exactly.
        for (std::size_t i = 0; i < source.bytes.size(); i += 4) {
            if (source.bytes[i + 3] == 0) {
                source.bytes[i] = source.bytes[i + 1] = source.bytes[i + 2] = 0;
            }
        }
        EXPECT_EQ(got.bytes, source.bytes) << w << "x" << h;
    }
}

TEST(AreaResample, HalvingATwoByTwoBlockGivesItsPremultipliedMean) {
    // Opaque red, half-transparent blue, transparent green, alpha 51 white.
    const Rgba source{2, 2, {255, 0, 0, 255, 0, 0, 255, 128, 0, 255, 0, 0, 255, 255, 255, 51}};
    const Rgba got = rgba_of(AreaResize(image_of(source), 1, 1));
    // Alpha (255 + 128 + 0 + 51) / 4 = 108.5 -> 109; colour = sum(c * a) / sum(a):
    // red (255 * 255 + 255 * 51) / 434 = 179.8, green 255 * 51 / 434 = 30.0,
    // blue (255 * 128 + 255 * 51) / 434 = 105.2.
    EXPECT_EQ(got.bytes, (std::vector<std::uint8_t>{180, 30, 105, 109}));
}

TEST(AreaResample, TransparentPixelsNeverTintTheirNeighbours) {
    // Opaque red beside transparent pixels of random colours, enlarged and reduced.
    std::mt19937 random(11);
    for (const auto& [w, h] : {std::pair{4, 4}, {2, 1}, {1, 2}, {7, 5}, {37, 3}, {100, 100}}) {
        Rgba source = random_picture(random, 9, 6);
        for (std::size_t i = 0; i < source.bytes.size(); i += 4) {
            // Rows are 9 pixels long, a multiple of 3, so the red pixels form columns 0, 3 and 6
            // with two transparent columns after each.
            if ((i / 4) % 3 == 0) {
                source.bytes[i] = 255;
                source.bytes[i + 1] = source.bytes[i + 2] = 0;
                source.bytes[i + 3] = 255;
            } else {
                source.bytes[i + 3] = 0; // under a random colour
            }
        }
        const Rgba got = rgba_of(AreaResize(image_of(source), w, h));
        for (std::size_t i = 0; i < got.bytes.size(); i += 4) {
            // Alpha may take any value here, but the colour has just two right answers: black
            // where alpha is 0 and pure red elsewhere, because 255 * sum(a) / sum(a) is 255
            // however little red is covered.
            const std::uint8_t expected_red = got.bytes[i + 3] == 0 ? 0 : 255;
            EXPECT_EQ(got.bytes[i], expected_red);
            EXPECT_EQ(got.bytes[i + 1], 0);
            EXPECT_EQ(got.bytes[i + 2], 0);
        }
    }
}

TEST(AreaResample, OpaqueStaysOpaque) {
    std::mt19937 random(13);
    // The second round starts from an image without an alpha channel, which has to come out as
    // opaque as the one whose alpha is 255 throughout.
    for (const bool with_alpha : {true, false}) {
        for (const auto& [w, h] : {std::pair{1, 1}, {3, 2}, {50, 7}, {200, 90}}) {
            const Rgba source = random_picture(random, 61, 43, true);
            const Rgba got = rgba_of(AreaResize(image_of(source, with_alpha), w, h));
            for (std::size_t i = 3; i < got.bytes.size(); i += 4) {
                // Weights that add up to less than their denominator would show here as an alpha
                // below 255.
                ASSERT_EQ(got.bytes[i], 255) << w << "x" << h;
            }
        }
    }
}

TEST(AreaResample, MatchesAPlainDoubleImplementation) {
    std::mt19937 random(2026);
    struct Size {
        std::int32_t sw, sh, nw, nh;
    };
    // The fixed sizes go to the extremes of one axis and mix shrinking on one with enlarging on
    // the other. For the tall ones, the denominator 2 * n lets a sum of colour * alpha * weight
    // reach 255 * 255 * 2 * n: with n = 33025 that is 4294901250, just below 2^32, and one more
    // row passes it.
    std::vector<Size> sizes = {
        {4096, 1, 1, 1},
        {1, 1, 4096, 1},
        {3, 3, 2, 2},
        {4096, 2, 1, 3},
        {1, 3, 4096, 2},
        {2, 4096, 3, 1},
        {3, 2, 2, 3},
        {1, 1, 1, 1},
        {97, 89, 13, 11},
        {5, 7, 61, 53},
        {64, 64, 36, 36},
        {100, 50, 36, 18},
        {31, 17, 31, 40},
        // Enlarged above 33025 rows: the row sums need 64 bits.
        {3, 2, 2, 40000},
        {2, 5, 3, 65535},
    };
    std::uniform_int_distribution<std::int32_t> side(1, 48);
    for (int i = 0; i < 60; ++i) {
        // Braces fix the order of the four draws from left to right, which a function's arguments
        // would not, so the seed settles which number is which side.
        sizes.push_back({side(random), side(random), side(random), side(random)});
    }
    int near_ties = 0;
    for (const Size& s : sizes) {
        expect_matches_reference(random_picture(random, s.sw, s.sh), s.nw, s.nh, near_ties);
    }
    ::testing::Test::RecordProperty("near_ties", near_ties);
}

TEST(AreaResample, RowsInAnyOrderAndOnAnyThreadGiveTheSameBytes) {
    std::mt19937 random(5);
    const TPngImage source = image_of(random_picture(random, 300, 211));
    const TPngImage expected = AreaResize(source, 77, 50);
    // One resampler serves the four threads at once, so row must not change anything they share;
    // the threads themselves write to separate rows of the two buffers.
    const AreaResampler resampler(source, 77, 50);
    std::vector<std::uint8_t> color(77 * 50 * 3);
    std::vector<std::uint8_t> alpha(77 * 50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by copy because the loop goes on changing it. The buffers
        // are captured by reference, which holds because the threads are joined before those go
        // out of scope.
        threads.emplace_back([&, t] {
            // Thread t takes rows 49 - t, 45 - t and so on, from the bottom up. Thread 0 ends at
            // row 1, thread 1 at 0, thread 2 at 3 and thread 3 at 2, so each of the 50 rows is
            // made exactly once.
            for (std::int32_t y = 49 - t; y >= 0; y -= 4) {
                resampler.row(y, color.data() + y * 77 * 3, alpha.data() + y * 77);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::int32_t y = 0; y < 50; ++y) {
        // Row output is compared with the stored scanline directly, so row must write three bytes
        // per pixel in the scanline's own order and alpha to its own buffer.
        ASSERT_TRUE(std::equal(color.begin() + y * 77 * 3, color.begin() + (y + 1) * 77 * 3,
                               expected.Scanline(y)));
        ASSERT_TRUE(std::equal(alpha.begin() + y * 77, alpha.begin() + (y + 1) * 77,
                               expected.AlphaScanline(y)));
    }
}

TEST(AreaResample, VectorAndPlainLoopsGiveTheSameBytes) {
    std::mt19937 random(23);
    std::uniform_int_distribution<std::int32_t> side(1, 70);
    for (int i = 0; i < 40; ++i) {
        // Pictures 0, 3, 6 and so on have no alpha channel, so both kinds of source reach each
        // kernel.
        const bool with_alpha = i % 3 != 0;
        const TPngImage source =
            image_of(random_picture(random, side(random), side(random)), with_alpha);
        const std::int32_t w = side(random);
        const std::int32_t h = side(random);
        const std::vector<std::uint8_t> plain =
            AreaResize(source, w, h, AreaResampler::Kernel::Baseline).ToRgba();
        // Equality is exact, with no tolerance, so the choice of kernel cannot show in the output.
        // Sides from 1 to 70 include widths that do not fill a whole vector, which tests the
        // handling of what is left at a row's end.
        for (const auto kernel : {AreaResampler::Kernel::Best, AreaResampler::Kernel::Ssse3}) {
            EXPECT_EQ(AreaResize(source, w, h, kernel).ToRgba(), plain)
                << source.Width() << "x" << source.Height() << " -> " << w << "x" << h;
        }
    }
}

// Every kind of PNG that loads renders as its 8-bit RGBA picture would.
TEST(AreaResample, EveryPngKindAsItsRgbaPicture) {
    struct Kind {
        const char* name;
        int color_type;
        int bit_depth;
        // Stands for two things: with a palette, a list of alphas for its entries; otherwise, one
        // colour that counts as transparent.
        bool trns;
    };
    const Kind kinds[] = {
        {"grey 1", 0, 1, false},         {"grey 8", 0, 8, false},
        {"grey 16 tRNS", 0, 16, true},   {"grey+alpha 8", 4, 8, false},
        {"grey+alpha 16", 4, 16, false}, {"palette 4 tRNS", 3, 4, true},
        {"palette 8", 3, 8, false},      {"rgb 8 tRNS", 2, 8, true},
        {"rgb 16", 2, 16, false},        {"rgba 16", 6, 16, false},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        testing::PngFixture fixture;
        fixture.width = 13;
        fixture.height = 9;
        fixture.color_type = kind.color_type;
        fixture.bit_depth = kind.bit_depth;
        if (kind.color_type == 3) {
            for (int i = 0; i < 16; ++i) {
                // With i up to 15 the values stay within a byte: 240, 120 and 225 at the end. The
                // alphas run from 0 to 255 in steps of 17, so the palette has a fully transparent
                // entry, an opaque one and steps between.
                fixture.palette.push_back({static_cast<std::uint8_t>(i * 16),
                                           static_cast<std::uint8_t>(255 - i * 9),
                                           static_cast<std::uint8_t>(i * i)});
                if (kind.trns) {
                    fixture.palette_alpha.push_back(static_cast<std::uint8_t>(i * 17));
                }
            }
        }
        fixture.samples = testing::noise_samples(fixture, 3);
        if (kind.trns && kind.color_type != 3) {
            // The first pixel's own value, so that the transparent colour really occurs.
            const std::uint16_t first = fixture.samples[0];
            // A grey pixel has one sample, so its value is given three times; an RGB pixel has
            // three samples of its own.
            fixture.trns = {first, kind.color_type == 2 ? fixture.samples[1] : first,
                            kind.color_type == 2 ? fixture.samples[2] : first};
        }
        TPngImage loaded;
        loaded.LoadFromMemory(testing::write_fixture_png(fixture));
        const Rgba as_rgba = rgba_of(loaded);
        for (const auto& [w, h] : {std::pair{13, 9}, {5, 4}, {30, 20}}) {
            const TPngImage got = AreaResize(loaded, w, h);
            EXPECT_EQ(got.Header().color_type, COLOR_RGBALPHA);
            EXPECT_EQ(got.Header().bit_depth, 8);
            // The second resize starts from the picture already brought to 8-bit RGBA. Equal bytes
            // mean that a 16-bit source is reduced before it is resampled: averaging at full depth
            // and reducing afterwards could round differently.
            EXPECT_EQ(rgba_of(got).bytes, rgba_of(AreaResize(image_of(as_rgba), w, h)).bytes)
                << w << "x" << h;
        }
        if (kind.trns && kind.color_type != 3) {
            EXPECT_EQ(as_rgba.bytes[3], 0); // the transparent colour did count
        }
    }
}

TEST(AreaResample, EmptySourceWithPixelsToMakeFails) {
    const TPngImage empty;
    EXPECT_THROW(AreaResize(empty, 3, 3), Error);
    // With no pixels to make, an empty source is no error; the result is simply 0 wide.
    EXPECT_EQ(AreaResize(empty, 0, 3).Width(), 0);
}

TEST(ResampleMode, NamesBothWays) {
    for (const ResampleMode mode : {ResampleMode::Exact, ResampleMode::Smooth}) {
        EXPECT_EQ(ParseResampleMode(ResampleModeName(mode)), mode);
    }
    EXPECT_EQ(ResampleModeName(ResampleMode::Smooth), "smooth");
    EXPECT_EQ(ResampleModeName(ResampleMode::Exact), "exact");
    // A name has to match byte for byte: there is no case folding and no trimming, and a failure
    // gives nullopt instead of a default mode.
    for (const char* bad : {"", "Smooth", " exact", "exact ", "lanczos"}) {
        EXPECT_EQ(ParseResampleMode(bad), std::nullopt) << bad;
    }
}

// The smooth render: the exact render's fit, canvas and placement, the smooth pixels inside.
TEST(SmoothModeRender, FitsAndPlacesAsTheExactRenderDoes) {
    std::mt19937 random(17);
    struct Case {
        std::int32_t sw, sh, w, h;
    };
    const Case cases[] = {{100, 50, 36, 36},  {50, 100, 36, 36}, {640, 480, 426, 320},
                          {100, 100, 36, 17}, {64, 64, 42, 42},  {10, 1000, 36, 36},
                          {1, 40, 16, 16},    {40, 1, 16, 16},   {1, 1, 5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " into " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        for (const bool with_alpha : {true, false}) {
            const TPngImage source = image_of(random_picture(random, c.sw, c.sh), with_alpha);
            const TargetFit fit = FitToTarget(c.sw, c.sh, c.w, c.h);
            const auto dest = ComposeTarget(source, c.w, c.h, ResampleMode::Smooth);
            ASSERT_EQ(dest->Width(), c.w);
            ASSERT_EQ(dest->Height(), c.h);
            const Rgba got = rgba_of(*dest);
            // The resampler is called directly with the fitted size, so the render must place
            // these very bytes at fit.x, fit.y without blending or scaling them again.
            const Rgba inner = rgba_of(AreaResize(source, fit.width, fit.height));
            for (std::int32_t y = 0; y < c.h; ++y) {
                for (std::int32_t x = 0; x < c.w; ++x) {
                    // A fit without width or height has no pixel inside, so the whole canvas must
                    // then be transparent black, as it must be outside any other fit.
                    const bool inside =
                        x >= fit.x && x < fit.x + fit.width && y >= fit.y && y < fit.y + fit.height;
                    const std::uint8_t* p = got.at(x, y);
                    const std::array<std::uint8_t, 4> expected =
                        inside ? std::array<std::uint8_t, 4>{inner.at(x - fit.x, y - fit.y)[0],
                                                             inner.at(x - fit.x, y - fit.y)[1],
                                                             inner.at(x - fit.x, y - fit.y)[2],
                                                             inner.at(x - fit.x, y - fit.y)[3]}
                               : std::array<std::uint8_t, 4>{0, 0, 0, 0};
                    ASSERT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), expected)
                        << "at " << x << ", " << y;
                }
            }
        }
    }
}

TEST(SmoothModeRender, OnePassGivesTheComposedImageItsPngAndIcon) {
    std::mt19937 random(19);
    const TPngImage source = image_of(random_picture(random, 700, 500));
    for (const auto& [w, h] : {std::pair{36, 36}, {426, 320}, {1, 1}}) {
        // The image, PNG and icon made together must equal what the separate calls give. As the
        // PNG is compared byte by byte, encoding the same pixels twice has to give the same file.
        const RenderedTarget target =
            RenderTarget(source, w, h, true, nullptr, ResampleMode::Smooth);
        const auto composed = ComposeTarget(source, w, h, ResampleMode::Smooth);
        EXPECT_EQ(target.image->ToRgba(), composed->ToRgba());
        EXPECT_EQ(target.png, RenderToBytes(source, w, h, ResampleMode::Smooth));
        EXPECT_FALSE(target.icon.empty());
        TPngImage decoded;
        decoded.LoadFromMemory(target.png);
        // PNG is lossless, so decoding must bring back each pixel with its alpha.
        EXPECT_EQ(decoded.ToRgba(), composed->ToRgba());
    }
}

TEST(SmoothModeRender, SourcesThatTheExactModeRefusesRender) {
    TPngImage grey;
    grey.CreateBlank(COLOR_GRAYSCALE, 8, 1, 20);
    // Called without a mode, ComposeTarget refuses this greyscale source; the same image and size
    // pass in smooth mode.
    EXPECT_THROW(ComposeTarget(grey, 8, 8), Error);
    const auto dest = ComposeTarget(grey, 8, 8, ResampleMode::Smooth);
    EXPECT_EQ(dest->Header().color_type, COLOR_RGBALPHA);
    // Scaling by 8 / 20 leaves the width of 1 at 0.4, too little for a pixel.
    EXPECT_EQ(dest->AlphaScanline(0)[3], 0); // fitted 0 x 8: nothing placed
    // At 20 x 20 the source keeps its size, and its one column lands at x = 9, as (20 - 1) / 2
    // rounded down; it is opaque because plain grey has no alpha.
    EXPECT_EQ(ComposeTarget(grey, 20, 20, ResampleMode::Smooth)->AlphaScanline(5)[9], 255);
}

} // namespace
} // namespace tarnwick
