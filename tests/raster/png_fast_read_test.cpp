// The fast decode against libpng's: the same content for every file it takes, and for the files
// it must leave to libpng, the same outcome, since it declines them.
#include "raster/png_fast_read.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/png_codec.h"
#include "raster/png_image.h"
#include "tests/raster/png_test_util.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::PngChunk;
using testing::PngFixture;

// Loads with libpng only, or with the fast path allowed; the outcome as text for failures.
struct Outcome {
    // Set only when the load succeeds. After an Error it stays empty and the text below holds the
    // message.
    std::optional<TPngImage::Content> content;
    std::string error;
};

// The switch for the fast path is global, so this sets it for one load and turns it back on before
// returning. The content is read through the image's public accessors, the same way for both
// decoders, so a difference between two outcomes comes from the decoding.
Outcome load(const std::vector<std::uint8_t>& bytes, bool fast) {
    png_fast::set_enabled(fast);
    Outcome outcome;
    TPngImage image;
    try {
        image.LoadFromMemory(bytes);
        TPngImage::Content c;
        c.header = image.Header();
        const auto w = static_cast<std::size_t>(image.Width());
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            c.color.insert(c.color.end(), image.Scanline(y), image.Scanline(y) + w * 3);
            if (const std::uint8_t* alpha = image.AlphaScanline(y)) {
                c.alpha.insert(c.alpha.end(), alpha, alpha + w);
            }
        }
        c.has_trns = image.GetTransparencyMode() == TransparencyMode::Bit;
        // Without a single transparent colour the field is fixed at 0, so that two such outcomes
        // compare equal.
        c.trns_color = c.has_trns ? image.TransparentColor() : 0;
        outcome.content = std::move(c);
    } catch (const Error& e) {
        outcome.error = e.what();
    }
    // Reached after a success and after a caught Error alike, so the next test starts with the
    // fast path on.
    png_fast::set_enabled(true);
    return outcome;
}

// The load with the fast path off is the reference. A file that the fast path declines goes
// through libpng both times, so this check alone does not show which decoder ran.
void expect_same_as_libpng(const std::vector<std::uint8_t>& bytes, const std::string& what) {
    const Outcome slow = load(bytes, false);
    const Outcome fast = load(bytes, true);
    // This must stop the helper on a mismatch, because fast.content is dereferenced below on the
    // strength of slow.content. It returns from the helper only, and the caller goes on with its
    // next file.
    ASSERT_EQ(fast.content.has_value(), slow.content.has_value()) << what << ": " << slow.error;
    EXPECT_EQ(fast.error, slow.error) << what;
    if (slow.content) {
        const auto& a = *fast.content;
        const auto& b = *slow.content;
        EXPECT_EQ(a.header.width, b.header.width) << what;
        EXPECT_EQ(a.header.height, b.header.height) << what;
        EXPECT_EQ(a.header.bit_depth, b.header.bit_depth) << what;
        EXPECT_EQ(a.header.color_type, b.header.color_type) << what;
        // Comparing inside EXPECT_TRUE keeps a failure down to the label, where EXPECT_EQ would
        // print from both pixel vectors.
        EXPECT_TRUE(a.color == b.color) << what;
        EXPECT_TRUE(a.alpha == b.alpha) << what;
        EXPECT_EQ(a.has_trns, b.has_trns) << what;
        EXPECT_EQ(a.trns_color, b.trns_color) << what;
    }
}

PngFixture fixture(int color_type, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    PngFixture f;
    f.width = width;
    f.height = height;
    f.color_type = color_type;
    f.samples = testing::noise_samples(f, seed);
    // Runs of equal samples in half the rows, so that libpng's filter choice varies by row.
    const std::size_t channels = static_cast<std::size_t>(testing::channels_of(color_type));
    // The even rows are overwritten with ramps in which channel c climbs by c + 1 per pixel, while
    // the odd rows keep the noise. In row 2 of an RGB picture, pixel 5 gets 7, 12 and 17.
    for (std::uint32_t y = 0; y < height; y += 2) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < channels; ++c) {
                f.samples[(y * width + x) * channels + c] =
                    static_cast<std::uint16_t>((x * (c + 1) + y) % 256);
            }
        }
    }
    return f;
}

TEST(PngFastRead, TakesTheCommonKindsAndGivesLibpngsPixels) {
    struct Case {
        const char* name;
        int color_type;
        std::uint32_t width, height;
        bool taken; // by the fast path; libpng shrinks the zlib window of small files
    };
    // The shapes go to extremes: a single column of 9000 rows, and three rows of 4000 pixels.
    const Case cases[] = {
        {"rgba_200x150", 6, 200, 150, true}, {"rgb_211x163", 2, 211, 163, true},
        {"rgba_1x9000", 6, 1, 9000, true},   {"rgb_4000x3", 2, 4000, 3, true},
        {"rgba_7x5", 6, 7, 5, false},
    };
    for (const Case& c : cases) {
        const auto bytes = testing::write_fixture_png(fixture(c.color_type, c.width, c.height, 7));
        // This has to be checked on its own. If the fast path declined everything, the comparison
        // below would still pass, with libpng compared to itself.
        EXPECT_EQ(png_fast::try_decode(bytes).has_value(), c.taken) << c.name;
        expect_same_as_libpng(bytes, c.name);
    }
}

TEST(PngFastRead, TakesOurOwnFilesWholeOrSplit) {
    // The sizes hold 240,000 and 1,680,000 bytes of RGBA samples, so the encoder is tried on a
    // small and on a much larger amount of data.
    for (const auto& [width, height] : {std::pair{300, 200}, std::pair{700, 600}}) {
        TPngImage image;
        image.CreateBlank(COLOR_RGBALPHA, 8, width, height);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                // The factor makes the three channels move at different rates: a value of 1 gives
                // red 3, green 2 and blue 1. The alpha pattern x ^ y is cut to its low byte.
                image.SetPixels(x, y, static_cast<ColorValue>(x * 7 + y * 3) * 0x010203u);
                image.AlphaScanline(y)[x] = static_cast<std::uint8_t>(x ^ y);
            }
        }
        const std::vector<std::uint8_t> bytes = EncodePng(image);
        EXPECT_TRUE(png_fast::try_decode(bytes).has_value()) << width;
        expect_same_as_libpng(bytes, std::to_string(width));
    }
}

// The chunks around the image data that change what a load gives: gAMA (the first before the
// image data counts), tRNS on RGB (a sample beyond 255 matches nothing), and those the fast path
// leaves to libpng.
TEST(PngFastRead, ChunksAroundTheImageDataGiveLibpngsResult) {
    const auto rgb = testing::write_fixture_png(fixture(2, 200, 150, 3));
    const auto rgba = testing::write_fixture_png(fixture(6, 200, 150, 4));
    // IHDR is chunk 0, so the extra chunks land right behind it and before the image data, in the
    // order given.
    const auto after_ihdr = [](const std::vector<std::uint8_t>& file, std::vector<PngChunk> extra) {
        auto chunks = testing::parse_chunks(file);
        chunks.insert(chunks.begin() + 1, extra.begin(), extra.end());
        return testing::build_png(chunks);
    };
    // IEND is the last chunk, so the extra one comes after all the image data.
    const auto before_iend = [](const std::vector<std::uint8_t>& file, PngChunk extra) {
        auto chunks = testing::parse_chunks(file);
        chunks.insert(chunks.end() - 1, std::move(extra));
        return testing::build_png(chunks);
    };
    // Samples are stored as 16-bit big-endian values even for 8-bit pictures. A green of 256
    // becomes the bytes 1 and 0, which a reader that looks only at the low byte would take for 0.
    const auto trns = [](std::uint16_t r, std::uint16_t g, std::uint16_t b) {
        return PngChunk{"tRNS",
                        {static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r),
                         static_cast<std::uint8_t>(g >> 8), static_cast<std::uint8_t>(g),
                         static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)}};
    };
    // gAMA holds the gamma times 100000. 45455 is about 1 / 2.2 and hardly moves a sample, while
    // 100000 changes most of them.
    const PngChunk gamma45455{"gAMA", testing::be32(45455)};
    const PngChunk gamma100000{"gAMA", testing::be32(100000)};
    const PngChunk gamma0{"gAMA", testing::be32(0)};
    // The zero and short gAMA cases put a usable gAMA behind an unusable one, so they show whether
    // the first still blocks the second. Only agreement with libpng is asked for here, not that
    // the fast path takes the file.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"rgb_gamma", after_ihdr(rgb, {gamma45455})},
        {"rgba_gamma", after_ihdr(rgba, {gamma100000})},
        {"gamma_zero_then_gamma", after_ihdr(rgb, {gamma0, gamma45455})},
        {"gamma_short_then_gamma", after_ihdr(rgb, {PngChunk{"gAMA", {1, 2}}, gamma45455})},
        {"gamma_after_idat", before_iend(rgb, gamma45455)},
        {"rgb_trns", after_ihdr(rgb, {trns(1, 2, 3)})},
        {"rgb_trns_beyond_255", after_ihdr(rgb, {trns(1, 256, 3)})},
        {"rgb_trns_short", after_ihdr(rgb, {PngChunk{"tRNS", {0, 1, 0, 2}}})},
        {"rgb_trns_twice", after_ihdr(rgb, {trns(1, 2, 3), trns(4, 5, 6)})},
        {"rgb_trns_after_idat", before_iend(rgb, trns(1, 2, 3))},
        {"rgba_trns", after_ihdr(rgba, {trns(1, 2, 3)})},
        {"rgb_suggested_palette", after_ihdr(rgb, {PngChunk{"PLTE", {1, 2, 3, 4, 5, 6}}})},
        {"text_and_private_chunks",
         after_ihdr(rgba, {PngChunk{"tEXt", {'a', 0, 'b'}}, PngChunk{"prVt", {9, 9, 9}}})},
        {"private_chunk_after_idat", before_iend(rgba, PngChunk{"prVt", {1}})},
        {"empty_idat_at_the_end", before_iend(rgba, PngChunk{"IDAT", {}})},
        {"unknown_critical_after_idat", before_iend(rgba, PngChunk{"CRIT", {1}})},
        {"bad_chunk_name", after_ihdr(rgba, {PngChunk{"a1cd", {1}}})},
    };
    for (const auto& c : cases) {
        expect_same_as_libpng(c.bytes, c.name);
    }
}

// Damage anywhere: the fast path either gives libpng's content or leaves the file to it.
TEST(PngFastRead, DamagedFilesGiveLibpngsOutcome) {
    const std::vector<std::vector<std::uint8_t>> seeds = {
        testing::write_fixture_png(fixture(6, 120, 90, 1)),
        testing::write_fixture_png(fixture(2, 130, 100, 2))};
    // The seed is fixed, so each run damages the files in the same way. The low bits of such a
    // generator repeat after short periods, so they are shifted out before a remainder is taken.
    std::uint32_t state = 7;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const auto& seed : seeds) {
        const std::vector<PngChunk> chunks = testing::parse_chunks(seed);
        for (int round = 0; round < 150; ++round) {
            auto damaged = chunks;
            auto& data = damaged[next() % damaged.size()].data;
            // IEND carries no data, and a remainder by its size would divide by zero, so an empty
            // chunk grows by a byte instead.
            if (data.empty()) {
                data.push_back(static_cast<std::uint8_t>(next()));
            } else if (next() % 4 == 0) {
                // The remainder is below the old size, so the chunk gets shorter by at least one
                // byte and may become empty.
                data.resize(next() % data.size());
            } else {
                data[next() % data.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
            }
            auto bytes = testing::build_png(damaged);
            expect_same_as_libpng(bytes, "round " + std::to_string(round));
            // The raw damage too: a bad CRC or a cut file.
            bytes = seed;
            // The signature's 8 bytes are spared, so that the damage lands in the chunks.
            bytes[8 + next() % (bytes.size() - 8)] ^= 0x10;
            expect_same_as_libpng(bytes, "raw " + std::to_string(round));
            bytes = seed;
            // The length kept runs from the 8 signature bytes up to one byte less than the whole
            // file.
            bytes.resize(8 + next() % (bytes.size() - 8));
            expect_same_as_libpng(bytes, "cut " + std::to_string(round));
        }
    }
}

TEST(PngFastRead, FilesLoadAsFromMemory) {
    testing::TempDir dir;
    const auto bytes = testing::write_fixture_png(fixture(6, 300, 120, 5));
    const std::string path = dir.file("source.png");
    testing::write_bytes(path, bytes);
    TPngImage from_file;
    from_file.LoadFromFile(path);
    TPngImage from_memory;
    from_memory.LoadFromMemory(bytes);
    EXPECT_EQ(from_file.ToRgba(), from_memory.ToRgba());
    // Cut short: the file's own message, naming the path.
    testing::write_bytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 30));
    try {
        from_file.LoadFromFile(path);
        ADD_FAILURE() << "a cut file loaded";
    } catch (const Error& e) {
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the message begins with that text.
        EXPECT_EQ(std::string(e.what()).rfind("Invalid PNG file \"" + path + "\". ", 0), 0u)
            << e.what();
    }
}

} // namespace
} // namespace tarnwick
