// Every input that once broke a reader, kept under tests/data/<kind>/corrupt/ and named by its
// defect, now fails clearly (or loads), quickly and within a small amount of memory.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/png_image.h"
#include "tests/reliability/peak_memory.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

// Paths are sorted because directory_iterator gives entries in no set order, so failures are
// reported in the same order on every run. A missing folder makes the iterator throw, which fails
// the test instead of returning an empty list.
std::vector<std::filesystem::path> inputs_in(const std::string& folder) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(TARNWICK_TEST_DATA_DIR) + "/" + folder)) {
        paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(CorruptPng, EachFailsWithAClearMessageAndLittleMemory) {
    const auto paths = inputs_in("png/corrupt");
    // Without this check an empty folder would pass, since the loop would then test nothing.
    ASSERT_FALSE(paths.empty());
    for (const auto& path : paths) {
        const std::string name = path.filename().string();
        const auto bytes = testing::read_bytes(path.string());
        const auto from_memory = testing::run_measured([&] {
            TPngImage image;
            image.LoadFromMemory(bytes);
        });
        EXPECT_FALSE(from_memory.crashed) << name;
        // Searching backwards from position 0 can match only at the start, so 0 means the prefix
        // is there. An empty error, from a load that succeeded, gives npos and fails too.
        EXPECT_EQ(from_memory.error.rfind("Invalid PNG image. ", 0), 0u)
            << name << ": " << from_memory.error;
        // 16 << 20 is 16777216 bytes, or 16 MiB.
        EXPECT_LT(from_memory.peak_growth_bytes, 16 << 20) << name;

        const auto from_file = testing::run_measured([&] {
            TPngImage image;
            image.LoadFromFile(path.string());
        });
        EXPECT_FALSE(from_file.crashed) << name;
        EXPECT_EQ(from_file.error.rfind("Invalid PNG file \"" + path.string() + "\". ", 0), 0u)
            << name << ": " << from_file.error;
        EXPECT_LT(from_file.peak_growth_bytes, 16 << 20) << name;
    }
}

} // namespace
} // namespace tarnwick
