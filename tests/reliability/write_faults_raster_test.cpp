// A failure at any step of writing an output picture, an output PNG through RenderToFile or an
// icon through SaveIconFile, leaves the previous file whole, leaves no temporary beside it and
// reaches the caller as "Cannot create file ..." naming the file.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/icon_export.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "tests/reliability/fault_hook.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::describe;
using testing::StepFault;
using testing::steps_of;

TPngImage make_source() {
    TPngImage source;
    source.CreateBlank(COLOR_RGBALPHA, 8, 97, 61);
    for (std::int32_t y = 0; y < source.Height(); ++y) {
        for (std::int32_t x = 0; x < source.Width(); ++x) {
            // Noise, so that the output needs several IDAT chunks and therefore several writes.
            const auto v = static_cast<std::uint32_t>(x) * 2654435761u ^
                           static_cast<std::uint32_t>(y) * 40503u;
            source.SetPixels(x, y, v & 0xFFFFFF);
            source.AlphaScanline(y)[x] = static_cast<std::uint8_t>(v >> 24);
        }
    }
    return source;
}

struct Writer {
    const char* what;
    const char* file_name;
    std::function<void(const std::string& path)> write;
};

std::vector<Writer> writers(const TPngImage& source, std::unique_ptr<TPngImage>& dest) {
    return {
        {"RenderToFile", "FM_SplashImage_470x320.png",
         [&](const std::string& path) {
             RenderToFile(source, dest, 470, 320, path, [](const std::string&) {});
         }},
        {"SaveIconFile", "VCL_Icon_150x150.ico",
         [&](const std::string& path) {
             std::unique_ptr<TPngImage> icon = ComposeTarget(source, 150, 150);
             SaveIconFile(*icon, path);
         }},
    };
}

TEST(OutputWriteFault, EveryStepLeavesThePreviousFileWholeAndNoTemporary) {
    const TPngImage source = make_source();
    std::unique_ptr<TPngImage> dest;
    for (const Writer& writer : writers(source, dest)) {
        testing::TempDir dir;
        const std::string path = dir.file(writer.file_name);
        const std::vector<std::uint8_t> previous = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

        const auto steps = steps_of(path, [&] { writer.write(path); });
        const std::vector<std::uint8_t> complete = testing::read_bytes(path);
        // Output pictures can be made again, so they are not flushed to disk: no Sync step.
        ASSERT_GE(steps.size(), 3u) << writer.what;
        EXPECT_EQ(steps.front(), FileStep::Create);
        EXPECT_EQ(steps.back(), FileStep::Rename);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), FileStep::Sync), 0) << writer.what;

        for (std::size_t i = 0; i < steps.size(); ++i) {
            for (const bool had_file : {true, false}) {
                std::filesystem::remove(path);
                if (had_file) {
                    testing::write_bytes(path, previous);
                }
                std::string message;
                {
                    StepFault fault(path, i);
                    try {
                        writer.write(path);
                    } catch (const Error& e) {
                        message = e.what();
                    }
                }
                const std::string where = std::string(writer.what) + " " + describe(steps, i);
                EXPECT_EQ(message, "Cannot create file \"" + path + "\". No space left on device")
                    << where;
                if (had_file) {
                    EXPECT_EQ(testing::read_bytes(path), previous) << where;
                    EXPECT_EQ(dir.entries(), std::vector<std::string>{writer.file_name}) << where;
                } else {
                    EXPECT_TRUE(dir.entries().empty()) << where;
                }
            }
        }

        // With the fault gone the same call writes the whole file again.
        writer.write(path);
        EXPECT_EQ(testing::read_bytes(path), complete) << writer.what;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{writer.file_name});
    }
}

TEST(OutputWriteFault, AFailedSaveLeavesTheComposedPictureInDest) {
    // The icon of a row follows its PNG; after a failed PNG write Dest still holds the picture
    // of that row, not an older one.
    const TPngImage source = make_source();
    testing::TempDir dir;
    const std::string path = dir.file("a.png");
    std::unique_ptr<TPngImage> dest;
    RenderToFile(source, dest, 10, 10, dir.file("first.png"), [](const std::string&) {});
    {
        StepFault fault(path, 0);
        EXPECT_THROW(RenderToFile(source, dest, 36, 20, path, [](const std::string&) {}), Error);
    }
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(dest->Width(), 36);
    EXPECT_EQ(dest->Height(), 20);
}

} // namespace
} // namespace tarnwick
