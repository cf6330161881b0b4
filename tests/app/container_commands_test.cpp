// The ico and icns commands: their files are the container writers' bytes of the renders at each
// size, and every kind of bad input ends with a message and status 2 before anything is written.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/icon_container.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// A wide picture with colour and alpha ramps, so each square frame has margins.
TPngImage container_source() {
    // Each pixel is written through the two scanline accessors: three bytes a pixel for colour and
    // one for alpha. Nothing here touches the middle byte of a pixel, so it keeps what CreateBlank
    // gave it.
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, 45, 31);
    for (int y = 0; y < 31; ++y) {
        for (int x = 0; x < 45; ++x) {
            // The factors keep every value within a byte, so the casts lose nothing: x ends at 44,
            // giving 220, and y at 30, giving 240.
            image.Scanline(y)[3 * x] = static_cast<std::uint8_t>(x * 5);
            image.Scanline(y)[3 * x + 2] = static_cast<std::uint8_t>(y * 8);
            // Every fifth column is fully transparent and the others run from 40 in the top row to
            // 220 in the bottom one, so the renders have to blend across hard alpha edges as well
            // as a ramp.
            image.AlphaScanline(y)[x] = static_cast<std::uint8_t>(x % 5 == 0 ? 0 : 40 + y * 6);
        }
    }
    return image;
}

TEST(ContainerCommands, WriteTheContainerOfTheExactRendersWithALinePerFrame) {
    TempDir tmp;
    const TPngImage source = container_source();
    // The tool reads this file while the expected bytes come from the picture in memory, so the
    // comparisons below also rely on saving and loading being lossless.
    source.SaveToFile(tmp.file("src.png"));

    // The list is out of order, repeats 16 and has stray spaces. The expected frames are 1, 16 and
    // 37, so the command has to trim, sort and drop duplicates.
    const Result ico = run_tool({"ico", tmp.file("src.png"), tmp.file("a.ico"), "--sizes",
                                 " 37, 16,16, 1 ", "--filter", "exact"});
    ASSERT_EQ(ico.code, 0) << ico.err;
    const std::vector<std::int32_t> sizes = {1, 16, 37};
    // RenderIconFrames without a renderer has to match the exact filter; the smooth mode is passed
    // in explicitly further down.
    EXPECT_EQ(read_bytes(tmp.file("a.ico")), EncodeMultiSizeIcon(RenderIconFrames(source, sizes)));
    const auto ico_lines = lines(ico.err);
    // Stops the test on a wrong count, because the loop indexes the lines by the position of the
    // size.
    ASSERT_EQ(ico_lines.size(), sizes.size()) << ico.err;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string s = std::to_string(sizes[i]);
        EXPECT_TRUE(is_status_line(ico_lines[i]));
        // Only the end of the line is compared here; its front is left to is_status_line. The path
        // named is the output's, not the source's.
        EXPECT_TRUE(ico_lines[i].ends_with("--> Resizing " + tmp.file("a.ico") + " (" + s + " x " +
                                           s + ")"))
            << ico_lines[i];
    }

    // The option comes before the command and with an equals sign here, after it and as two words
    // above; both spellings must work.
    const Result icns =
        run_tool({"--filter=exact", "icns", tmp.file("src.png"), tmp.file("a.icns")});
    ASSERT_EQ(icns.code, 0) << icns.err;
    EXPECT_EQ(read_bytes(tmp.file("a.icns")), EncodeIcns(RenderIconFrames(source, IcnsSizes())));
    EXPECT_EQ(lines(icns.err).size(), IcnsSizes().size());

    // Without options: the default sizes in the smooth mode.
    const FrameRenderer smooth = [](const TPngImage& from, std::int32_t size) {
        // One size serves as width and height, so the 45 x 31 source is rendered into a square
        // frame.
        return RenderTarget(from, size, size, false, nullptr, ResampleMode::Smooth);
    };
    const Result plain = run_tool({"--quiet", "ico", tmp.file("src.png"), tmp.file("b.ico")});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(read_bytes(tmp.file("b.ico")),
              EncodeMultiSizeIcon(RenderIconFrames(source, kDefaultIcoSizes, smooth)));
    ASSERT_EQ(run_tool({"--quiet", "icns", tmp.file("src.png"), tmp.file("b.icns")}).code, 0);
    EXPECT_EQ(read_bytes(tmp.file("b.icns")),
              EncodeIcns(RenderIconFrames(source, IcnsSizes(), smooth)));
    // Proves that the two modes differ for this picture. If they gave equal bytes, the comparisons
    // above would pass even with the filter option ignored.
    EXPECT_NE(read_bytes(tmp.file("b.icns")), read_bytes(tmp.file("a.icns")));
}

// The frames render on the worker pool; the file is the same whatever its number of threads,
// and the same as the frames rendered one after the other.
TEST(ContainerCommands, TheSameBytesForAnyNumberOfWorkers) {
    TempDir tmp;
    const TPngImage source = container_source();
    source.SaveToFile(tmp.file("src.png"));
    const FrameRenderer smooth = [](const TPngImage& from, std::int32_t size) {
        return RenderTarget(from, size, size, false, nullptr, ResampleMode::Smooth);
    };
    // The expected bytes are made once, in the test's own process, so the worker setting given to
    // the tool cannot affect them.
    const struct {
        std::string command;
        std::string file;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"ico", "a.ico", EncodeMultiSizeIcon(RenderIconFrames(source, kDefaultIcoSizes, smooth))},
        {"icns", "a.icns", EncodeIcns(RenderIconFrames(source, IcnsSizes(), smooth))},
    };
    for (const auto& c : cases) {
        for (const char* workers : {"0", "1", "16"}) {
            SCOPED_TRACE(c.command + " with " + workers + " workers");
            // Each run writes a file of its own, such as 0a.ico or 16a.icns, so a run that wrote
            // nothing cannot pass on the output of an earlier one.
            const std::string out = tmp.file(std::string(workers) + c.file);
            const Result run = run_tool({"--quiet", c.command, tmp.file("src.png"), out}, tool(),
                                        {std::string("TARNWICK_WORKERS=") + workers});
            ASSERT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(read_bytes(out), c.expected);
        }
    }
}

// Every file of `dir` by its path below it, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> files_below(const std::string& dir) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Folders are skipped, so an empty folder in the output would go unnoticed.
        if (entry.is_regular_file()) {
            // Paths relative to the folder make sets written to different places comparable, and
            // the map's ordering hides the unspecified order of the directory walk.
            files[fs::relative(entry.path(), dir).string()] = read_bytes(entry.path().string());
        }
    }
    return files;
}

// A preset's pictures are rendered ahead on the pool and its containers' frames on it too; the
// set is the same whatever the number of threads.
TEST(ContainerCommands, PresetSetsAreTheSameForAnyNumberOfWorkers) {
    TempDir tmp;
    container_source().SaveToFile(tmp.file("src.png"));
    for (const char* preset : {"windows", "macos", "android"}) {
        std::map<std::string, std::vector<std::uint8_t>> first;
        for (const char* workers : {"0", "1", "16"}) {
            SCOPED_TRACE(std::string(preset) + " with " + workers + " workers");
            // A separate folder for each preset and worker count, such as windows16, keeps files
            // of one run out of the next run's set.
            const std::string out = tmp.file(std::string(preset) + workers);
            const Result run = run_tool({"--quiet", "preset", preset, tmp.file("src.png"), out},
                                        tool(), {std::string("TARNWICK_WORKERS=") + workers});
            ASSERT_EQ(run.code, 0) << run.err;
            const auto files = files_below(out);
            // Two empty sets would compare equal, so an output without files has to fail by
            // itself.
            EXPECT_FALSE(files.empty());
            // The run with 0 workers becomes the reference, and those with 1 and 16 are compared
            // against it.
            if (first.empty()) {
                first = files;
            }
            EXPECT_EQ(files, first);
        }
    }
}

TEST(ContainerCommands, BadInputEndsWithStatusTwoAndLeavesEverythingAsItWas) {
    TempDir tmp;
    container_source().SaveToFile(tmp.file("src.png"));
    write_text(tmp.file("not-a-picture.png"), "plain text");
    const std::string src = tmp.file("src.png");
    const std::string old_ico = tmp.file("old.ico"), old_icns = tmp.file("old.icns");
    // Plain text stands in for existing icons: any write to these files, even of a valid
    // container, changes what is read back.
    write_text(old_ico, "the user's icon");
    write_text(old_icns, "the user's icns");
    // The folder is never created, so these rows also show that the tool does not make it.
    const std::string missing_folder = tmp.file("nowhere") + "/new.ico";

    const struct {
        std::vector<std::string> args;
        std::string message; // a part of standard error
    } cases[] = {
        {{"ico", src, old_ico, "--sizes", "0"}, "Invalid icon size \"0\": sizes go from 1 to 256"},
        {{"ico", src, old_ico, "--sizes", "16,257"},
         "Invalid icon size \"257\": sizes go from 1 to 256"},
        {{"ico", src, old_ico, "--sizes", "16,big"},
         "Invalid icon size \"big\": sizes are whole numbers"},
        {{"ico", src, old_ico, "--sizes", "-16"},
         "Invalid icon size \"-16\": sizes are whole numbers"},
        {{"ico", src, old_ico, "--sizes", " , "}, "The list of icon sizes is empty"},
        {{"ico", src, old_ico, "--sizes="}, "--sizes needs a list of sizes"},
        {{"ico", src, old_ico, "--sizes"}, "--sizes needs a list of sizes"},
        {{"ico", src, old_ico, "--filter", "lanczos"},
         "--filter takes exact or smooth, not \"lanczos\""},
        {{"icns", src, old_icns, "--sizes", "16"}, "--sizes belongs to the ico command"},
        {{"scan", tmp.str(), "--filter", "exact"},
         "--filter belongs to the render, table, dir, verify, ico, icns and preset commands"},
        {{"ico", tmp.file("none.png"), old_ico},
         "Cannot open file \"" + tmp.file("none.png") + "\". No such file or directory."},
        {{"icns", tmp.file("not-a-picture.png"), old_icns}, tmp.file("not-a-picture.png")},
        {{"ico", src, missing_folder},
         "The folder \"" + tmp.file("nowhere") + "\" of " + missing_folder + " does not exist."},
        {{"icns", src, tmp.file("nowhere") + "/new.icns"}, "does not exist."},
    };
    // The rows share one folder, so something left behind by one row fails the later rows too; the
    // first failing trace points to the cause.
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = run_tool(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_text(old_ico), "the user's icon");
        EXPECT_EQ(read_text(old_icns), "the user's icns");
        // The complete listing catches leftover temporary files and a newly made folder, which
        // reading back the two icons would miss.
        EXPECT_EQ(tmp.entries(), (std::vector<std::string>{"not-a-picture.png", "old.icns",
                                                           "old.ico", "src.png"}));
    }
}

} // namespace
} // namespace tarnwick::testing
