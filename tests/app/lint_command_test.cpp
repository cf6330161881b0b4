// tarnwick-batch lint and the warnings of preset: what goes to which stream, the exit statuses
// with and without --strict, and a strict preset run that stops before it writes anything.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/png_image.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

// `side` x `side`, opaque blue where `radius` (a share of the side) of the centre holds it; a
// radius of 1 fills the square.
void save_disc(const std::string& path, std::int32_t side, double radius) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, side, side);
    for (std::int32_t y = 0; y < side; ++y) {
        for (std::int32_t x = 0; x < side; ++x) {
            const double dx = (x + 0.5) / side - 0.5, dy = (y + 0.5) / side - 0.5;
            image.Scanline(y)[3 * x] = 200;
            image.AlphaScanline(y)[x] = dx * dx + dy * dy <= radius * radius ? 255 : 0;
        }
    }
    image.SaveToFile(path);
}

TEST(LintCommand, WarningsOnStandardOutputAndTheExitStatus) {
    TempDir tmp;
    const std::string square = tmp.file("square.png"), circle = tmp.file("circle.png");
    save_disc(square, 1024, 1.0);
    save_disc(circle, 1024, 0.25);
    const struct {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> starts; // of the lines of standard output
    } cases[] = {
        {{"lint", square, "--preset", "android"}, 0, {"android: ", "android: "}},
        {{"lint", square, "--preset", "android", "--strict"}, 1, {"android: ", "android: "}},
        {{"lint", "--preset", "ios", "--preset", "web", square}, 0, {"ios: "}},
        {{"lint", circle, "--strict", "--preset", "android", "--preset", "ios", "--preset", "web"},
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = run_tool(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), c.starts.size()) << r.out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_TRUE(out[i].starts_with(c.starts[i])) << out[i];
        }
    }
}

TEST(LintCommand, BadUseEndsWithStatusTwo) {
    TempDir tmp;
    const std::string square = tmp.file("square.png");
    save_disc(square, 64, 1.0);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"lint", square, "--preset", "amiga"}, "Unknown preset \"amiga\""},
        {{"lint", tmp.file("none.png")}, "No such file or directory."},
        {{"lint", square, "--background", "white"}, "Invalid colour \"white\""},
        {{"lint", square, square}, "lint takes 1 argument"},
        {{"lint", square, "--preset"}, "--preset needs a preset name"},
        {{"preset", "web", square, tmp.file("out"), "--preset", "web"},
         "--preset belongs to the lint command"},
        {{"ico", square, tmp.file("a.ico"), "--strict"},
         "--strict belongs to the lint and preset commands"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = run_tool(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.file("out")));
}

// preset tells the lint's warnings before its first file; --strict makes them stop the run with
// nothing written, not even OUTDIR.
TEST(LintCommand, PresetPrintsTheSameWarningsAndStrictStopsBeforeWriting) {
    TempDir tmp;
    const std::string square = tmp.file("square.png");
    save_disc(square, 1024, 1.0);
    const Result lint = run_tool({"lint", square, "--preset", "ios"});
    ASSERT_EQ(lint.code, 0) << lint.err;
    const auto warnings = lines(lint.out);
    ASSERT_FALSE(warnings.empty());

    const Result run = run_tool({"preset", "ios", square, tmp.file("set")});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto err = lines(run.err);
    ASSERT_GT(err.size(), warnings.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(err[i], "warning: " + warnings[i]);
    }
    EXPECT_NE(err[warnings.size()].find("Writing"), std::string::npos) << err[warnings.size()];

    const Result strict = run_tool({"preset", "ios", square, tmp.file("strict"), "--strict"});
    EXPECT_EQ(strict.code, 1);
    EXPECT_NE(strict.err.find("--strict"), std::string::npos) << strict.err;
    EXPECT_FALSE(std::filesystem::exists(tmp.file("strict")));
}

} // namespace
} // namespace tarnwick::testing
