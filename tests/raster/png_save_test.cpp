/*
 * Checks saved PNG files byte by byte as well as by decoding them. Seeded noise images go through
 * EncodePng or a sink, and the result is split into chunks, joined back into one zlib stream and
 * compared with a stream built here from the image's own pixels. A libpng decode and a reload
 * through TPngImage then confirm the pixels. The later tests cover row filtering by width, refused
 * images, sinks that fail part way and replacement of a file on disk.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/error.h"
#include "platform/files.h"
#include "raster/png_codec.h"
#include "raster/png_image.h"
#include "tests/raster/png_test_util.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::deflate_at_once;
using testing::PngChunk;

// Deterministic: the same type, size and seed give the same picture, so a test can encode it again
// and compare. Colour takes three bytes per pixel for both colour types, because alpha lives in a
// separate row.
TPngImage noise_image(std::uint8_t color_type, std::int32_t width, std::int32_t height,
                      std::uint32_t seed) {
    TPngImage image;
    image.CreateBlank(color_type, 8, width, height);
    std::uint32_t state = seed;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        return static_cast<std::uint8_t>(state >> 24);
    };
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* color = image.Scanline(y);
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) {
            color[i] = next();
        }
        // A null alpha row marks an image without alpha; no generator steps are spent on it.
        if (std::uint8_t* alpha = image.AlphaScanline(y)) {
            for (std::int32_t x = 0; x < width; ++x) {
                alpha[x] = next();
            }
        }
    }
    return image;
}

// The rows as the file format wants them, made here independently of the writer: R, G, B
// (and A) per pixel, each row led by filter type 1 and holding the difference to the pixel on
// its left.
std::vector<std::uint8_t> sub_filtered(const TPngImage& image) {
    const bool rgba = image.Header().color_type == COLOR_RGBALPHA;
    const std::size_t channels = rgba ? 4 : 3;
    std::vector<std::uint8_t> out;
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        out.push_back(1);
        // Unfiltered bytes stay apart from the output, since each difference needs the left
        // pixel's original value, not its filtered one.
        std::vector<std::uint8_t> raw;
        for (std::int32_t x = 0; x < image.Width(); ++x) {
            const ColorValue c = image.Pixels(x, y);
            raw.push_back(static_cast<std::uint8_t>(c));
            raw.push_back(static_cast<std::uint8_t>(c >> 8));
            raw.push_back(static_cast<std::uint8_t>(c >> 16));
            if (rgba) {
                raw.push_back(image.AlphaScanline(y)[x]);
            }
        }
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Differences wrap modulo 256: 10 after 250 gives -240, stored as 16. The first pixel
            // has no left neighbour and counts it as 0, so RGB pixels 10,20,30 and 12,18,30 become
            // 1, 10,20,30, 2,254,0.
            out.push_back(
                static_cast<std::uint8_t>(raw[i] - (i >= channels ? raw[i - channels] : 0)));
        }
    }
    return out;
}

std::uint32_t be32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

struct SaveCase {
    std::uint8_t color_type;
    std::int32_t width;
    std::int32_t height;
};

// GoogleTest finds this by argument lookup when it prints a parameter. The int conversion keeps
// the colour type from being printed as a character.
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << "type " << int{c.color_type} << ", " << c.width << " x " << c.height;
}

class SaveLayout : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveLayout, ExactChunksAndZlibStream) {
    const SaveCase c = GetParam();
    const TPngImage image = noise_image(c.color_type, c.width, c.height, 12345);
    const std::vector<std::uint8_t> file = EncodePng(image);
    const std::vector<PngChunk> chunks = testing::parse_chunks(file);

    // Header, at least one IDAT and the end chunk. The fatal form guards the indexing below.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    const std::vector<std::uint8_t> ihdr = chunks.front().data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(be32_at(ihdr, 0), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(be32_at(ihdr, 4), static_cast<std::uint32_t>(c.height));
    // Bit depth and colour type, followed by zeros for compression method, filter method and no
    // interlacing.
    EXPECT_EQ(std::vector<std::uint8_t>(ihdr.begin() + 8, ihdr.end()),
              (std::vector<std::uint8_t>{8, c.color_type, 0, 0, 0}));
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_TRUE(chunks.back().data.empty());

    // Every IDAT but the last is full; the payloads together are the one zlib stream.
    std::vector<std::uint8_t> stream;
    // Skips the first and last chunk. With three chunks only i = 1 is visited, and 1 + 2 < 3 is
    // false, so it is held to the rule for the last IDAT.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, "IDAT");
        if (i + 2 < chunks.size()) {
            EXPECT_EQ(chunks[i].data.size(), 65535u);
        } else {
            EXPECT_GT(chunks[i].data.size(), 0u);
            EXPECT_LE(chunks[i].data.size(), 65535u);
        }
        stream.insert(stream.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    // 0x78 0xDA: a 32 KiB window and the level flags of levels 7 to 9.
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0xDA);
    // Equality with a single deflate call means that how the writer feeds rows and cuts chunks
    // must not alter the compressed bytes. Changing its compression settings requires the same
    // change in deflate_at_once.
    EXPECT_EQ(stream, deflate_at_once(sub_filtered(image)));

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const auto rgba = testing::decode_rgba_independently(file, width, height);
    EXPECT_EQ(width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(height, static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(rgba, image.ToRgba());

    // The round trip through the class's own reader comes in addition to libpng's verdict, so a
    // mistake shared by reader and writer cannot pass unnoticed.
    TPngImage back;
    back.LoadFromMemory(file);
    EXPECT_EQ(back.ToRgba(), image.ToRgba());
}

// The 257 x 251 case filters to (257 * 4 + 1) * 251 = 258279 bytes, more than three full payloads.
// The 65535 x 1 row gives 262141, one byte above four payloads. At width 1 no pixel has a left
// neighbour.
INSTANTIATE_TEST_SUITE_P(
    Png, SaveLayout,
    ::testing::Values(SaveCase{COLOR_RGBALPHA, 1, 1}, SaveCase{COLOR_RGB, 1, 1},
                      SaveCase{COLOR_RGBALPHA, 7, 13}, SaveCase{COLOR_RGB, 31, 17},
                      // Noise does not compress: several IDAT chunks.
                      SaveCase{COLOR_RGBALPHA, 257, 251}, SaveCase{COLOR_RGB, 263, 199},
                      SaveCase{COLOR_RGBALPHA, 65535, 1}, SaveCase{COLOR_RGB, 1, 3001}),
    [](const auto& case_info) {
        // Test names may hold only letters, digits and underscores and must be unique, as in
        // rgba_7x13.
        return std::string(case_info.param.color_type == COLOR_RGB ? "rgb_" : "rgba_") +
               std::to_string(case_info.param.width) + "x" + std::to_string(case_info.param.height);
    });

// The filter takes pixels four at a time where the processor allows; every width must come out as
// the definition gives it, whatever is left over at the end of the row.
TEST(PngSave, FilterRowsOfEveryShortWidth) {
    for (const std::uint8_t type : {COLOR_RGBALPHA, COLOR_RGB}) {
        // Widths 1 to 40 meet each remainder modulo four ten times, including rows shorter than
        // one group of four.
        for (std::int32_t width = 1; width <= 40; ++width) {
            const TPngImage image = noise_image(type, width, 2, static_cast<std::uint32_t>(width));
            std::vector<std::uint8_t> rows(2 * png_codec::filtered_row_bytes(image));
            for (std::int32_t y = 0; y < 2; ++y) {
                png_codec::sub_filter_row(image, y,
                                          rows.data() + static_cast<std::size_t>(y) *
                                                            png_codec::filtered_row_bytes(image));
            }
            EXPECT_EQ(rows, sub_filtered(image)) << int{type} << ", width " << width;
        }
    }
}

TEST(PngSave, SmoothImageCompressesIntoOneShortIdat) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, 960, 720);
    const auto chunks = testing::parse_chunks(EncodePng(image));
    // The 960 x 720 rows filter to 3841 * 720 = 2765520 bytes, yet must fit one IDAT between
    // header and end chunk.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_LT(chunks[1].data.size(), 10000u);
}

TEST(PngSave, SixteenBitSourceIsWrittenWithEightBits) {
    testing::PngFixture fixture;
    fixture.width = 5;
    fixture.height = 3;
    fixture.color_type = 2;
    fixture.bit_depth = 16;
    fixture.samples = testing::noise_samples(fixture, 4);
    TPngImage image;
    image.LoadFromMemory(testing::write_fixture_png(fixture));
    const auto chunks = testing::parse_chunks(EncodePng(image));
    // Bytes 8 and 9 of the header data are bit depth and colour type.
    EXPECT_EQ(chunks[0].data[8], 8);
    EXPECT_EQ(chunks[0].data[9], COLOR_RGB);
}

TEST(PngSave, RefusesWhatItCannotWrite) {
    MemorySink sink;
    TPngImage empty;
    EXPECT_THROW(empty.SaveToSink(sink), Error);
    TPngImage grey;
    grey.CreateBlank(COLOR_GRAYSCALE, 8, 2, 2);
    EXPECT_THROW(grey.SaveToSink(sink), Error);
    TPngImage no_rows;
    no_rows.CreateBlank(COLOR_RGBALPHA, 8, 5, 0);
    EXPECT_THROW(no_rows.SaveToSink(sink), Error);
    // One sink serves the three attempts, so this shows that each refusal came before the first
    // byte was written.
    EXPECT_TRUE(sink.bytes().empty());
}

class FailingSink final : public ByteSink {
public:
    explicit FailingSink(std::size_t capacity) : capacity_(capacity) {}
    void write(std::span<const std::uint8_t> bytes) override {
        // A write that would exceed the capacity is refused whole and leaves the count unchanged;
        // filling it exactly is allowed.
        if (written_ + bytes.size() > capacity_) {
            throw Error("disk full");
        }
        written_ += bytes.size();
    }

private:
    std::size_t capacity_;
    std::size_t written_ = 0;
};

TEST(PngSave, SinkFailureReachesTheCaller) {
    const TPngImage image = noise_image(COLOR_RGBALPHA, 200, 200, 1);
    const std::size_t size = EncodePng(image).size();
    // The limits stop the save at its first bytes, early on, amid the image data (200 rows of 801
    // bytes before compression) and just short of the end.
    for (const std::size_t capacity :
         {std::size_t{0}, std::size_t{10}, std::size_t{40000}, size - 1}) {
        FailingSink sink(capacity);
        EXPECT_THROW(image.SaveToSink(sink), Error) << capacity;
    }
    FailingSink enough(size);
    EXPECT_NO_THROW(image.SaveToSink(enough));
}

TEST(PngSave, SaveToFileReplacesAtomically) {
    testing::TempDir dir;
    const std::string path = dir.file("out.png");
    testing::write_text(path, "old content");
    const TPngImage image = noise_image(COLOR_RGBALPHA, 9, 4, 2);
    image.SaveToFile(path);
    EXPECT_EQ(testing::read_bytes(path), EncodePng(image));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});

    // Only the rename step fails here. The old file must survive intact and no temporary file may
    // stay behind; the different seed makes an unwanted replacement visible.
    set_file_fault_hook(
        [](FileStep step, const std::string&) { return step == FileStep::Rename ? EIO : 0; });
    const TPngImage other = noise_image(COLOR_RGBALPHA, 9, 4, 3);
    EXPECT_THROW(other.SaveToFile(path), Error);
    // The hook is global, so it must be cleared before the next save.
    set_file_fault_hook(nullptr);
    EXPECT_EQ(testing::read_bytes(path), EncodePng(image));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});

    try {
        image.SaveToFile(dir.file("missing/out.png"));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // A search limited to position 0 is a prefix test; the system's reason after it is left
        // open.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Cannot create file \"" + dir.file("missing/out.png") + "\". ", 0),
                  0u)
            << e.what();
    }
}

} // namespace
} // namespace tarnwick
