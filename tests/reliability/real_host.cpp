/*
 * Builds the host that the jobs run against, makes source pictures and lists what a run left on
 * disk. Pictures depend only on size and seed, and listings are sorted, so results can be compared
 * between runs.
 */
#include "tests/reliability/real_host.h"

#include <algorithm>
#include <filesystem>

#include "tables/default_tables.h"

namespace tarnwick::testing {

// The callback captures this, so the writer's messages land in status and the host must stay at
// one address.
RealHost::RealHost()
    : sizes(MakeResizeTable()), types(MakeFileTypeTable()),
      writer(PngImage, [this](const std::string& text) { LogStatus(text); }) {}

TPngImage make_picture(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t v = (static_cast<std::uint32_t>(x) * 73856093u) ^
                                    (static_cast<std::uint32_t>(y) * 19349663u) ^ seed;
            image.SetPixels(x, y, v & 0xFFFFFF);
            // v >> 25 is at most 127, so alpha stays within 128 to 255.
            image.AlphaScanline(y)[x] = static_cast<std::uint8_t>(128 + (v >> 25));
        }
    }
    return image;
}

void save_picture(const std::string& path, std::int32_t width, std::int32_t height,
                  std::uint32_t seed) {
    make_picture(width, height, seed).SaveToFile(path);
}

std::vector<std::string> tree_of(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, not an exception.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = fs::relative(it->path(), dir).string();
        // A link to a directory gets no slash and is not entered.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            name += '/';
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tarnwick::testing
