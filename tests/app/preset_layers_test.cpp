// A layer's own picture: --foreground, --monochrome, --dark and --tinted draw their layer's
// files from it and leave every other file the source's; an option the preset has no layer for,
// or a picture that does not load, ends with status 2 before anything is written.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/png_image.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

// A 256 px picture: opaque everywhere (`full`), or only in a disc of a fifth of the side.
void save_picture(const std::string& path, bool full) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, 256, 256);
    for (std::int32_t y = 0; y < 256; ++y) {
        for (std::int32_t x = 0; x < 256; ++x) {
            const double dx = (x + 0.5) / 256 - 0.5, dy = (y + 0.5) / 256 - 0.5;
            image.Scanline(y)[3 * x + 2] = 200;
            image.AlphaScanline(y)[x] = full || dx * dx + dy * dy <= 0.2 * 0.2 ? 255 : 0;
        }
    }
    image.SaveToFile(path);
}

// The alpha of the picture at `path` a tenth of its side in from the top left corner of the box
// the source is fitted into (`padding` of the side): opaque for the full square, clear for the
// disc.
int alpha_near_corner(const std::string& path, double padding) {
    TPngImage image;
    image.LoadFromFile(path);
    const auto at = static_cast<std::int32_t>(image.Width() * ((1 - padding) / 2 + padding / 10));
    return image.AlphaScanline(at)[at];
}

TEST(PresetLayers, EachLayerFromItsOwnPictureTheRestFromTheSource) {
    TempDir tmp;
    const std::string square = tmp.file("square.png"), disc = tmp.file("disc.png");
    save_picture(square, true);
    save_picture(disc, false);
    const double android = 66.0 / 108;
    const struct {
        std::string preset;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, double>> from_layer, from_source; // file, padding
    } cases[] = {
        {"android",
         {"--monochrome", disc},
         {{"res/mipmap-xhdpi/ic_launcher_monochrome.png", android}},
         {{"res/mipmap-xhdpi/ic_launcher_foreground.png", android},
          {"res/mipmap-xhdpi/ic_launcher.png", 1.0}}},
        {"android",
         {"--foreground", disc},
         {{"res/mipmap-mdpi/ic_launcher_foreground.png", android}},
         {{"res/mipmap-mdpi/ic_launcher_monochrome.png", android},
          {"res/mipmap-mdpi/ic_launcher.png", 1.0}}},
        {"ios",
         {"--dark", disc, "--tinted", disc},
         {{"AppIcon.appiconset/icon-1024-dark.png", 1.0},
          {"AppIcon.appiconset/icon-1024-tinted.png", 1.0}},
         {}},
        {"web-minimal",
         {"--monochrome", disc},
         {{"icon-monochrome-512.png", 1.0}},
         {{"icon-512.png", 1.0}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = tmp.file("set" + std::to_string(n++));
        std::vector<std::string> args = {"--quiet", "preset", c.preset, square, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(joined(args));
        const Result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const auto& [file, padding] : c.from_layer) {
            EXPECT_EQ(alpha_near_corner(out + "/" + file, padding), 0) << file;
        }
        for (const auto& [file, padding] : c.from_source) {
            EXPECT_EQ(alpha_near_corner(out + "/" + file, padding), 255) << file;
        }
    }
}

TEST(PresetLayers, BadLayersEndWithStatusTwoBeforeAnythingIsWritten) {
    TempDir tmp;
    const std::string square = tmp.file("square.png"), out = tmp.file("out");
    save_picture(square, true);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"preset", "windows", square, out, "--monochrome", square}, "has no monochrome layer"},
        {{"preset", "android", square, out, "--dark", square}, "has no dark layer"},
        {{"preset", "ios", square, out, "--dark", tmp.file("none.png")},
         "No such file or directory."},
        {{"preset", "ios", square, out, "--tinted", ""}, "--tinted needs a file name"},
        {{"ico", square, tmp.file("a.ico"), "--foreground", square},
         "--foreground belongs to the preset command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = run_tool(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
} // namespace tarnwick::testing
