// Hostile sizes: a tiny PNG that declares a huge picture, a zlib stream that inflates far beyond
// the picture it belongs to, and a table row that asks for a huge render. Each fails with a clear
// message or stays within the memory its declared, allowed size needs; the peak is measured in a
// child process.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "tests/reliability/peak_memory.h"
#include "tests/reliability/png_build.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::deflate_bytes;
using testing::png_file;
using testing::run_measured;
using testing::zero_stream;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
// What a load needs besides the picture: libpng's structures, row buffers, the sanitizers'
// bookkeeping.
constexpr std::int64_t kSlack = 16 * kMiB;

struct HugeHeader {
    const char* defect;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t color_type;
    const char* message;
};

constexpr HugeHeader kHugeHeaders[] = {
    {"rgba_65535x65535", 65535, 65535, 6, "Image size 65535 x 65535 is too large"},
    {"rgb_20000x20000", 20000, 20000, 2, "at most 268435456 pixels are supported"},
    {"rgba_16385x16384", 16385, 16384, 6, "at most 268435456 pixels are supported"},
    {"grey_65536x1", 65536, 1, 0, "width and height must be below 65536"},
    {"rgba_1x4294967295", 1, 4294967295u, 6, "width and height must be below 65536"},
    {"rgba_2147483648x2", 2147483648u, 2, 6, "width and height must be below 65536"},
};

TEST(HugeHeader, FailsWithAClearMessageBeforeAllocating) {
    testing::TempDir dir;
    for (const HugeHeader& c : kHugeHeaders) {
        // One row's worth of data; the header alone must be enough to refuse the file.
        const auto bytes =
            png_file(c.width, c.height, 8, c.color_type, deflate_bytes({0, 0, 0, 0}));
        ASSERT_LT(bytes.size(), 100u) << c.defect;
        const auto from_memory = run_measured([&] {
            TPngImage image;
            image.LoadFromMemory(bytes);
        });
        EXPECT_FALSE(from_memory.crashed) << c.defect;
        EXPECT_EQ(from_memory.error.rfind("Invalid PNG image. ", 0), 0u) << c.defect;
        EXPECT_NE(from_memory.error.find(c.message), std::string::npos)
            << c.defect << ": " << from_memory.error;
        EXPECT_LT(from_memory.peak_growth_bytes, kSlack) << c.defect;

        const std::string path = dir.file(std::string(c.defect) + ".png");
        testing::write_bytes(path, bytes);
        const auto from_file = run_measured([&] {
            TPngImage image;
            image.LoadFromFile(path);
        });
        EXPECT_EQ(from_file.error.rfind("Invalid PNG file \"" + path + "\". ", 0), 0u)
            << from_file.error;
        EXPECT_NE(from_file.error.find(c.message), std::string::npos) << c.defect;
        EXPECT_LT(from_file.peak_growth_bytes, kSlack) << c.defect;
    }
}

TEST(HugeHeader, AFileTooSmallForItsPictureFailsBeforeAllocating) {
    // No zlib stream inflates to more than 1032 times its size: 4096 x 4096 RGBA needs at least
    // 65 KB of file, and this one has 60.
    constexpr std::uint32_t kSide = 4096;
    std::vector<std::uint8_t> row(1 + kSide * 4, 0);
    auto bytes = png_file(kSide, kSide, 8, 6, deflate_bytes(row));
    const auto padding = testing::png_chunk("prVt", std::vector<std::uint8_t>(60000, 7));
    bytes.insert(bytes.begin() + 33, padding.begin(), padding.end()); // after IHDR
    const auto run = run_measured([&] {
        TPngImage image;
        image.LoadFromMemory(bytes);
    });
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.error, "Invalid PNG image. The file is too small for an image of 4096 x 4096");
    EXPECT_LT(run.peak_growth_bytes, kSlack);
}

TEST(HugeHeader, AnAllowedSizeWithTooLittleDataCostsNoMoreThanThePicture) {
    // The same picture in a file large enough to hold it, which has one row of it: the load may
    // hold the declared picture (4 bytes a pixel) while it finds that out, and no more.
    constexpr std::uint32_t kSide = 4096;
    std::vector<std::uint8_t> row(1 + kSide * 4, 0);
    auto bytes = png_file(kSide, kSide, 8, 6, deflate_bytes(row));
    const auto padding = testing::png_chunk("prVt", std::vector<std::uint8_t>(70000, 7));
    bytes.insert(bytes.begin() + 33, padding.begin(), padding.end());
    const auto run = run_measured([&] {
        TPngImage image;
        image.LoadFromMemory(bytes);
    });
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.error, "Invalid PNG image. Not enough image data");
    const std::int64_t picture = std::int64_t{kSide} * kSide * 4;
    EXPECT_GT(run.peak_growth_bytes, picture / 2); // the measurement sees the picture
    EXPECT_LT(run.peak_growth_bytes, picture + picture / 4 + kSlack);
}

TEST(DecompressionBomb, DataBeyondTheDeclaredRowsIsNeverKept) {
    // 16 x 16 RGBA needs 1040 bytes of inflated data; the stream inflates to 128 MiB from a file
    // of about 130 KB.
    const auto stream = zero_stream(std::uint64_t{128} << 20);
    const auto bytes = png_file(16, 16, 8, 6, stream);
    ASSERT_LT(bytes.size(), std::size_t{1} << 20);
    testing::TempDir dir;
    const std::string path = dir.file("bomb.png");
    testing::write_bytes(path, bytes);

    for (const bool from_file : {false, true}) {
        const auto run = run_measured([&] {
            TPngImage image;
            if (from_file) {
                image.LoadFromFile(path);
            } else {
                image.LoadFromMemory(bytes);
            }
            if (image.Width() != 16 || image.Height() != 16 || image.AlphaScanline(15)[15] != 0) {
                throw Error("wrong picture");
            }
        });
        EXPECT_FALSE(run.crashed);
        // libpng counts compressed data after the last row as a benign oddity: the picture loads.
        EXPECT_EQ(run.error, "") << (from_file ? "file" : "memory");
        EXPECT_LT(run.peak_growth_bytes, kSlack) << (from_file ? "file" : "memory");
    }
}

TEST(DecompressionBomb, AStreamThatNeverEndsInsideTheRowsFailsAtTheLastRow) {
    // The rows are all there, but the stream goes on in further IDAT chunks that are damaged: the
    // load fails at the damage, having kept only the declared rows.
    auto stream = zero_stream(std::uint64_t{64} << 20);
    stream[stream.size() / 2] ^= 0x55;
    stream.back() ^= 0xFF;
    const auto bytes = png_file(64, 64, 8, 2, stream);
    const auto run = run_measured([&] {
        TPngImage image;
        image.LoadFromMemory(bytes);
    });
    EXPECT_FALSE(run.crashed);
    EXPECT_LT(run.peak_growth_bytes, kSlack);
}

TEST(HugeTarget, ARenderOfAHugeSizeFailsBeforeAllocating) {
    // A table file may ask for any 32-bit size.
    TPngImage source;
    source.CreateBlank(COLOR_RGBALPHA, 8, 4, 4);
    testing::TempDir dir;
    const std::string path = dir.file("out.png");
    struct Case {
        std::int32_t width;
        std::int32_t height;
        const char* message;
    };
    const Case cases[] = {
        {2147483647, 2147483647, "is too large"},
        {65536, 1, "width and height must be below 65536"},
        {20000, 20000, "at most 268435456 pixels"},
        {-5, 10, "Invalid target size -5 x 10"},
    };
    for (const Case& c : cases) {
        const auto run = run_measured([&] {
            std::unique_ptr<TPngImage> dest;
            RenderToFile(source, dest, c.width, c.height, path, [](const std::string&) {});
        });
        EXPECT_FALSE(run.crashed);
        EXPECT_NE(run.error.find(c.message), std::string::npos)
            << c.width << " x " << c.height << ": " << run.error;
        EXPECT_LT(run.peak_growth_bytes, kSlack);
    }
    EXPECT_TRUE(dir.entries().empty());
}

} // namespace
} // namespace tarnwick
