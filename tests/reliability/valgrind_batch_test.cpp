// One table batch and one directory batch of the command-line tool under valgrind: no invalid
// read or write, no use of an uninitialised value, no leak. valgrind computes x87 arithmetic at
// 64-bit precision, so the pictures are not compared here, only the run's cleanliness and the
// files it wrote.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/png_image.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"
#include "tests/support/quiet_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void save_picture(const std::string& path, std::int32_t width, std::int32_t height) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            image.SetPixels(x, y, static_cast<ColorValue>(x * 7 | (y * 5) << 8 | (x ^ y) << 16));
            image.AlphaScanline(y)[x] = static_cast<std::uint8_t>(x * 255 / width);
        }
    }
    image.SaveToFile(path);
}

// valgrind over tarnwick-batch with `args`; its report goes to `log`. The exit code is the
// tool's, or 1 when valgrind found an error.
int run_under_valgrind(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> all = {"--error-exitcode=1", "--leak-check=full", "--log-file=" + log,
                                    TARNWICK_BATCH};
    all.insert(all.end(), args.begin(), args.end());
    return testing::run_quietly(VALGRIND, all, testing::own_environment());
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_of(const std::string& path) {
    const auto bytes = testing::read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

TEST(Valgrind, TableBatchIsClean) {
    TempDir tmp;
    save_picture(tmp.file("source.png"), 41, 29);
    // The last three default rows (window icons, so that the icon writer runs too), the first
    // of them made 16 x 16.
    auto sizes = MakeResizeTable();
    while (sizes->RecordCount() > 3) {
        sizes->First();
        sizes->Delete();
    }
    sizes->First();
    sizes->SetCell(0, std::int32_t{16});
    sizes->SetCell(1, std::int32_t{16});
    sizes->SetCell(2, std::int32_t{2});
    sizes->Post();
    sizes->SaveToBinaryFile(tmp.file("sizes.dat"));
    MakeFileTypeTable()->SaveToBinaryFile(tmp.file("types.dat"));
    fs::create_directory(tmp.path() / "out");

    const int code = run_under_valgrind(
        {"--yes", "--quiet", "--resize-table", tmp.file("sizes.dat"), "--file-types",
         tmp.file("types.dat"), "table", tmp.file("source.png"), tmp.file("out")},
        tmp.file("valgrind.log"));
    EXPECT_EQ(code, 0) << text_of(tmp.file("valgrind.log"));
    EXPECT_EQ(names_in(tmp.file("out")),
              (std::vector<std::string>{"VCL_Icon_150x150.ico", "VCL_Icon_150x150.png",
                                        "VCL_Icon_16x16.ico", "VCL_Icon_16x16.png",
                                        "VCL_Icon_44x44.ico", "VCL_Icon_44x44.png"}));
}

TEST(Valgrind, DirectoryBatchIsClean) {
    TempDir tmp;
    save_picture(tmp.file("source.png"), 41, 29);
    fs::create_directories(tmp.path() / "tree" / "sub");
    save_picture(tmp.file("tree/a.png"), 23, 11);
    save_picture(tmp.file("tree/sub/B.PNG"), 9, 30);
    const auto before = testing::read_bytes(tmp.file("tree/a.png"));

    const int code =
        run_under_valgrind({"--yes", "--quiet", "dir", tmp.file("source.png"), tmp.file("tree")},
                           tmp.file("valgrind.log"));
    EXPECT_EQ(code, 0) << text_of(tmp.file("valgrind.log"));
    EXPECT_NE(testing::read_bytes(tmp.file("tree/a.png")), before);
    TPngImage written;
    written.LoadFromFile(tmp.file("tree/sub/B.PNG"));
    EXPECT_EQ(written.Width(), 9);
    EXPECT_EQ(written.Height(), 30);
}

} // namespace
} // namespace tarnwick
