#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "raster/png_codec.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "raster/worker_pool.h"
#include "tests/raster/png_test_util.h"

namespace tarnwick {
namespace {

using testing::deflate_at_once;
using testing::PngChunk;

// Smooth shapes with a little grain: compresses like the pictures the program writes, so matches
// reach back across segment boundaries, unlike noise.
TPngImage picture(std::uint8_t color_type, std::int32_t width, std::int32_t height) {
    TPngImage image;
    image.CreateBlank(color_type, 8, width, height);
    std::uint32_t state = 99;
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* color = image.Scanline(y);
        std::uint8_t* alpha = image.AlphaScanline(y);
        for (std::int32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 29);
            color[x * 3] = static_cast<std::uint8_t>((x * 255 / width + grain) & 0xFF);
            color[x * 3 + 1] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 200);
            color[x * 3 + 2] = static_cast<std::uint8_t>((y * 255 / height) ^ (x & 0x30));
            if (alpha != nullptr) {
                alpha[x] = static_cast<std::uint8_t>((x + y) % 300 < 40 ? 0 : 255);
            }
        }
    }
    return image;
}

std::vector<std::uint8_t> filtered_rows(const TPngImage& image) {
    const std::size_t row_bytes = png_codec::filtered_row_bytes(image);
    std::vector<std::uint8_t> rows(row_bytes * static_cast<std::size_t>(image.Height()));
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        png_codec::sub_filter_row(image, y, rows.data() + row_bytes * static_cast<std::size_t>(y));
    }
    return rows;
}

// The IDAT payloads joined; every IDAT but the last is full.
std::vector<std::uint8_t> idat_stream(const std::vector<std::uint8_t>& file) {
    const std::vector<PngChunk> chunks = testing::parse_chunks(file);
    std::vector<std::uint8_t> stream;
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, "IDAT");
        if (i + 2 < chunks.size()) {
            EXPECT_EQ(chunks[i].data.size(), png_codec::kMaxIdatBytes);
        }
        stream.insert(stream.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    return stream;
}

// zlib's own inflate, which checks the Adler-32 at the end; fails on trailing bytes.
std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& stream,
                                      std::size_t expected_bytes) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    std::vector<std::uint8_t> out(expected_bytes + 1);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg != nullptr ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Restores the pool's default size after a test that changed it.
class SplitDeflate : public ::testing::Test {
protected:
    void TearDown() override { SetWorkerPoolThreads(RenderService::default_worker_count()); }
};

TEST_F(SplitDeflate, BytesAreTheSameForAnyNumberOfThreads) {
    struct Case {
        std::uint8_t color_type;
        std::int32_t width, height;
    };
    // A last segment of one row, a prime size, and the widest rows, two to a segment.
    const Case cases[] = {
        {COLOR_RGBALPHA, 640, 516}, {COLOR_RGB, 1021, 997}, {COLOR_RGBALPHA, 65535, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const TPngImage image = picture(c.color_type, c.width, c.height);
        SetWorkerPoolThreads(1);
        const std::vector<std::uint8_t> one = EncodePng(image, PngDeflate::SplitWhenLarge);
        const std::vector<std::uint8_t> stream = idat_stream(one);
        const std::vector<std::uint8_t> rows = filtered_rows(image);
        const std::size_t per_segment =
            png_codec::split_rows_per_segment(png_codec::filtered_row_bytes(image),
                                              rows.size() / png_codec::filtered_row_bytes(image));
        ASSERT_GT(per_segment, 0u);
        EXPECT_EQ(stream,
                  png_codec::split_deflate(rows.data(), rows.size(),
                                           png_codec::filtered_row_bytes(image), per_segment));
        for (const int threads : {0, 2, 16}) {
            SetWorkerPoolThreads(threads);
            EXPECT_EQ(WorkerPoolThreads(), threads);
            EXPECT_EQ(EncodePng(image, PngDeflate::SplitWhenLarge), one) << threads << " threads";
        }
    }
}

TEST_F(SplitDeflate, ZlibAndLibpngReadBackTheExactRows) {
    for (const std::uint8_t color_type : {COLOR_RGBALPHA, COLOR_RGB}) {
        const TPngImage image = picture(color_type, 1200, 901);
        const std::vector<std::uint8_t> file = EncodePng(image, PngDeflate::SplitWhenLarge);
        const std::vector<std::uint8_t> stream = idat_stream(file);
        const std::vector<std::uint8_t> rows = filtered_rows(image);
        // Really split: not the one stream zlib makes of the same rows.
        EXPECT_NE(stream, deflate_at_once(rows));
        EXPECT_EQ(inflate_all(stream, rows.size()), rows);

        std::uint32_t width = 0;
        std::uint32_t height = 0;
        EXPECT_EQ(testing::decode_rgba_independently(file, width, height), image.ToRgba());
        EXPECT_EQ(width, 1200u);
        EXPECT_EQ(height, 901u);
    }
}

// The threshold counts filtered bytes, filter bytes included: 256 RGBA pixels make rows of 1025.
TEST_F(SplitDeflate, BelowTheThresholdTheFileIsTheSingleStream) {
    ASSERT_EQ(png_codec::kSplitDeflateBytes, std::size_t{1} << 20);
    struct Case {
        std::int32_t height;
        bool split;
    };
    for (const Case c : {Case{1023, false}, Case{1024, true}}) {
        const TPngImage image = picture(COLOR_RGBALPHA, 256, c.height);
        const std::vector<std::uint8_t> rows = filtered_rows(image);
        const std::vector<std::uint8_t> stream =
            idat_stream(EncodePng(image, PngDeflate::SplitWhenLarge));
        EXPECT_EQ(stream == deflate_at_once(rows), !c.split) << c.height << " rows";
        EXPECT_EQ(inflate_all(stream, rows.size()), rows);
    }
    EXPECT_EQ(png_codec::split_rows_per_segment(1025, 1023), 0u);
    EXPECT_EQ(png_codec::split_rows_per_segment(1025, 1024), 256u);
    EXPECT_EQ(png_codec::split_rows_per_segment(std::size_t{2} << 20, 1), 0u);
}

// A pool thread that writes a large file itself: its segments queue behind it on the only pool
// thread, so it must do them all without waiting for the pool.
TEST_F(SplitDeflate, APoolThreadWritingALargeFileDoesNotWaitForThePool) {
    SetWorkerPoolThreads(1);
    const TPngImage image = picture(COLOR_RGBALPHA, 800, 800);
    const std::vector<std::uint8_t> expected = EncodePng(image, PngDeflate::SplitWhenLarge);
    std::promise<std::vector<std::uint8_t>> made;
    std::future<std::vector<std::uint8_t>> result = made.get_future();
    SubmitToWorkerPool([&] { made.set_value(EncodePng(image, PngDeflate::SplitWhenLarge)); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(result.get(), expected);
}

// Every way to a file gives the same bytes: the render pipeline that feeds rows as it makes them,
// with and without a second thread for the rows, and the plain writer over the composed picture.
// The exact mode's files stay one stream at any size, byte for byte what the program has always
// written; the smooth mode's large files are split.
TEST_F(SplitDeflate, RenderedFilesEqualTheComposedPictureSaved) {
    const TPngImage source = picture(COLOR_RGBALPHA, 700, 500);
    const auto composed = ComposeTarget(source, 1100, 1000);
    const std::vector<std::uint8_t> saved = EncodePng(*composed);
    EXPECT_EQ(idat_stream(saved), deflate_at_once(filtered_rows(*composed)));
    EXPECT_EQ(RenderToBytes(source, 1100, 1000), saved);
    EXPECT_EQ(RenderTarget(source, 1100, 1000, false).png, saved);

    const auto smooth = ComposeTarget(source, 1100, 1000, ResampleMode::Smooth);
    const std::vector<std::uint8_t> split = EncodePng(*smooth, PngDeflate::SplitWhenLarge);
    EXPECT_NE(idat_stream(split), deflate_at_once(filtered_rows(*smooth)));
    EXPECT_EQ(RenderTarget(source, 1100, 1000, false, nullptr, ResampleMode::Smooth).png, split);
}

} // namespace
} // namespace tarnwick
