// Our multi-size ICO and ICNS files read by third-party readers: Pillow, icotool (icoutils) and
// icns2png (icnsutils). Each test runs when its reader is installed and skips otherwise.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "raster/icon_container.h"
#include "raster/png_image.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

// The status stays -1 when no shell could be started, and is also -1 when the shell did not exit
// normally, so a caller that checks for 0 fails in both cases.
struct CommandResult {
    int status = -1;
    std::string out;
};

// The command's standard output and exit status; its standard error is left to the test log.
CommandResult run_command(const std::string& command) {
    // popen hands the command to the shell, which is why callers quote paths and may write
    // redirections into the text.
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    // The pipe is drained before pclose, since a child whose output filled an unread pipe would
    // block. Appending by count rather than as a C string keeps NUL bytes.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.out.append(buffer, got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep the shell from splitting a path at spaces or expanding a $ in it. The path
// itself must hold no single quote.
std::string quote(const std::string& path) {
    return "'" + path + "'";
}

// A line end closes a line and does not open a new one: "a\nb\n" gives two entries, so expected
// lists need no empty last entry.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A wide source so that each square frame has clear margins, with colour and alpha ramps.
TPngImage fixture_source() {
    TPngImage source;
    source.CreateBlank(COLOR_RGBALPHA, 8, 29, 19);
    // The ramps peak at 28 * 8 = 224 and 18 * 13 = 234, and the falling one stays between 115 and
    // 255. Each therefore fits its byte and does not spill into the next channel when shifted and
    // joined.
    for (std::int32_t y = 0; y < 19; ++y) {
        for (std::int32_t x = 0; x < 29; ++x) {
            source.SetPixels(x, y,
                             static_cast<ColorValue>(x * 8) | static_cast<ColorValue>(y * 13) << 8 |
                                 static_cast<ColorValue>(255 - x * 5) << 16);
            // Columns 3, 10, 17 and 24 are fully clear. Elsewhere the alpha climbs to the right
            // and downwards; at x = 28, y = 18 the sum is 316, which the cap turns into 255 where
            // the bare cast would wrap to 60.
            source.AlphaScanline(y)[x] =
                x % 7 == 3 ? 0 : static_cast<std::uint8_t>(std::min(255, 30 + x * 7 + y * 5));
        }
    }
    return source;
}

// Keep these ascending. The Pillow test compares them with a sorted listing, and the icotool test
// uses a size's position here both as its frame's index and, plus one, as the number icotool gives
// it.
const std::vector<std::int32_t> kIcoSizes = {1, 16, 20, 24, 32, 37, 40, 48, 64, 256};

// The files are written afresh for each test, and the frames they were made from stay in memory as
// the expected pixels. A reader's output is thus compared with what went into the container, not
// with a second decoding of our own.
class ContainerReaders : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = fixture_source();
        ico_frames_ = RenderIconFrames(source_, kIcoSizes);
        // The stem "fixture" matters: icotool and icns2png build the names of extracted files from
        // it, and the tests open those names.
        ico_path_ = dir_.file("fixture.ico");
        SaveMultiSizeIconFile(ico_frames_, ico_path_);
        icns_frames_ = RenderIconFrames(source_, IcnsSizes());
        icns_path_ = dir_.file("fixture.icns");
        SaveIcnsFile(icns_frames_, icns_path_);
    }

    // Looks a frame up by pixel size, not by element type. An unknown size throws, so the test
    // fails with the size in its message.
    const IconFrame& icns_frame(std::int32_t size) const {
        for (const IconFrame& frame : icns_frames_) {
            if (frame.size == size) {
                return frame;
            }
        }
        throw std::runtime_error("no frame of " + std::to_string(size));
    }

    // Runs a Pillow script with the system Python (the one with Pillow); nothing when there is no
    // such Python, and the test skips.
    std::optional<CommandResult> pillow(const std::string& script, const std::string& file,
                                        const std::string& out_dir) {
        // An empty path means that no Python was configured, and it is tested first so that no
        // empty command is run. The trial import separates a missing Pillow, which skips the test,
        // from a reading script that fails, which gives a nonzero status and fails it.
        const std::string python = TARNWICK_SYSTEM_PYTHON;
        if (python.empty() ||
            run_command(quote(python) + " -c 'import PIL' 2>/dev/null").status != 0) {
            return std::nullopt;
        }
        // The script goes through a file because it contains quotes of its own, which would clash
        // with shell quoting on a command line.
        const std::string script_path = dir_.file("read.py");
        testing::write_text(script_path, script);
        return run_command(quote(python) + " " + quote(script_path) + " " + quote(file) + " " +
                           quote(out_dir));
    }

    testing::TempDir dir_;
    TPngImage source_;
    std::vector<IconFrame> ico_frames_;
    std::vector<IconFrame> icns_frames_;
    std::string ico_path_;
    std::string icns_path_;
};

TEST_F(ContainerReaders, PillowListsEveryIcoSizeWithTheSamePixels) {
    const std::string out = dir_.file("pillow");
    std::filesystem::create_directory(out);
    // The script prints the size from the icon directory next to the size of the decoded frame, so
    // size 37 must give "37 37 37 37". The raw RGBA goes to a file named by width, which is enough
    // because the frames are square.
    const auto read = pillow(R"(import sys
from PIL import Image
image = Image.open(sys.argv[1])
for w, h in sorted(image.ico.sizes()):
    frame = image.ico.getimage((w, h)).convert("RGBA")
    print(w, h, frame.size[0], frame.size[1])
    open("%s/%d.rgba" % (sys.argv[2], w), "wb").write(frame.tobytes())
)",
                             ico_path_, out);
    if (!read) {
        GTEST_SKIP() << "no Python with Pillow";
    }
    ASSERT_EQ(read->status, 0) << read->out;
    std::vector<std::string> want;
    for (const std::int32_t size : kIcoSizes) {
        const std::string s = std::to_string(size);
        want.push_back(s + " " + s + " " + s + " " + s);
    }
    EXPECT_EQ(lines_of(read->out), want);
    for (const IconFrame& frame : ico_frames_) {
        SCOPED_TRACE(frame.size);
        EXPECT_EQ(testing::read_bytes(out + "/" + std::to_string(frame.size) + ".rgba"),
                  frame.image->ToRgba());
    }
}

TEST_F(ContainerReaders, PillowReadsEveryIcnsSizeAndScaleWithTheSamePixels) {
    const std::string out = dir_.file("pillow");
    std::filesystem::create_directory(out);
    // Assigning the width, height and scale selects the element that load() then decodes; without
    // it the loop would keep reading the same picture.
    const auto read = pillow(R"(import sys
from PIL import Image
image = Image.open(sys.argv[1])
for w, h, scale in sorted(image.info["sizes"]):
    image.size = (w, h, scale)
    image.load()
    frame = image.convert("RGBA")
    print(w, h, scale, frame.size[0], frame.size[1])
    open("%s/%d@%d.rgba" % (sys.argv[2], w, scale), "wb").write(frame.tobytes())
)",
                             icns_path_, out);
    if (!read) {
        GTEST_SKIP() << "no Python with Pillow";
    }
    ASSERT_EQ(read->status, 0) << read->out;
    // Pillow names each element by its point size and scale; ic12 (32@2x) is the 64 frame.
    const struct {
        std::int32_t points, scale;
    } sizes[] = {{16, 1},  {16, 2},  {32, 1},  {32, 2},  {128, 1},
                 {128, 2}, {256, 1}, {256, 2}, {512, 1}, {512, 2}};
    std::vector<std::string> want;
    for (const auto& s : sizes) {
        // Points times scale gives the pixels: 512 at scale 2 must print "512 512 2 1024 1024".
        // The table is in Python's tuple order, points first and then scale, to match the sorted
        // listing.
        const std::string pixels = std::to_string(s.points * s.scale);
        want.push_back(std::to_string(s.points) + " " + std::to_string(s.points) + " " +
                       std::to_string(s.scale) + " " + pixels + " " + pixels);
    }
    EXPECT_EQ(lines_of(read->out), want);
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.points) + "@" + std::to_string(s.scale));
        // Two elements can share one frame: 16@2 and 32@1 are both checked against the 32 pixel
        // render.
        EXPECT_EQ(testing::read_bytes(out + "/" + std::to_string(s.points) + "@" +
                                      std::to_string(s.scale) + ".rgba"),
                  icns_frame(s.points * s.scale).image->ToRgba());
    }
}

TEST_F(ContainerReaders, IcotoolListsAndExtractsEveryFrame) {
    const std::string icotool = TARNWICK_ICOTOOL;
    if (icotool.empty()) {
        GTEST_SKIP() << "icotool (icoutils) is not installed";
    }
    const CommandResult list = run_command(quote(icotool) + " -l " + quote(ico_path_));
    ASSERT_EQ(list.status, 0);
    std::vector<std::string> want;
    for (std::size_t i = 0; i < kIcoSizes.size(); ++i) {
        const std::string s = std::to_string(kIcoSizes[i]);
        // icotool counts from 1, so size 16, second in the list, is expected as index 2 and is
        // later extracted to fixture_2_16x16x32.png.
        want.push_back("--icon --index=" + std::to_string(i + 1) + " --width=" + s +
                       " --height=" + s + " --bit-depth=32 --palette-size=0");
    }
    EXPECT_EQ(lines_of(list.out), want);

    const std::string out = dir_.file("icotool");
    std::filesystem::create_directory(out);
    ASSERT_EQ(run_command(quote(icotool) + " -x -o " + quote(out) + " " + quote(ico_path_)).status,
              0);
    for (std::size_t i = 0; i < kIcoSizes.size(); ++i) {
        const std::string s = std::to_string(kIcoSizes[i]);
        SCOPED_TRACE(s);
        TPngImage extracted;
        extracted.LoadFromFile(out + "/fixture_" + std::to_string(i + 1) + "_" + s + "x" + s +
                               "x32.png");
        EXPECT_EQ(extracted.ToRgba(), ico_frames_[i].image->ToRgba());
    }
}

// The icnsutils of Debian 12 know only the older element types, so they list every element with
// its byte count but extract only ic08, ic09 and ic10; Pillow (above) reads the rest.
TEST_F(ContainerReaders, Icns2pngListsEveryElementAndExtractsOurRenders) {
    const std::string icns2png = TARNWICK_ICNS2PNG;
    if (icns2png.empty()) {
        GTEST_SKIP() << "icns2png (icnsutils) is not installed";
    }
    const CommandResult list =
        run_command(quote(icns2png) + " -l " + quote(icns_path_) + " 2>/dev/null");
    ASSERT_EQ(list.status, 0);
    const std::string file_bytes = std::to_string(testing::read_bytes(icns_path_).size());
    EXPECT_NE(list.out.find("Icon family size is " + file_bytes + " bytes"), std::string::npos)
        << list.out;
    std::map<std::string, std::string> listed; // type -> the rest of its line
    for (const std::string& line : lines_of(list.out)) {
        // An element line starts with two spaces and a quoted type: the quotes sit at 2 and 7, the
        // four type characters at 3 to 6, and the details start at 8. The length check comes
        // before the read at 7.
        const auto open = line.find("  '");
        if (open == 0 && line.size() > 8 && line[7] == '\'') {
            listed[line.substr(3, 4)] = line.substr(8);
        }
    }
    ASSERT_EQ(listed.size(), kIcnsEntries.size()) << list.out;
    for (const IcnsEntry& entry : kIcnsEntries) {
        const std::string type(entry.type.begin(), entry.type.end());
        SCOPED_TRACE(type);
        // This must come before listed[type] is used, as that lookup would quietly insert an empty
        // entry for a missing type.
        ASSERT_EQ(listed.count(type), 1u);
        const std::string png_bytes = std::to_string(icns_frame(entry.size).png.size());
        // A known type shows its pixel size and the compressed bytes, an unknown one its bytes.
        const bool shown = listed[type].ends_with("(" + png_bytes + " bytes)") ||
                           listed[type].ends_with(" compressed to " + png_bytes + ")");
        EXPECT_TRUE(shown) << listed[type] << " for a PNG of " << png_bytes << " bytes";
    }

    const std::string out = dir_.file("icns2png");
    std::filesystem::create_directory(out);
    ASSERT_EQ(run_command(quote(icns2png) + " -x -o " + quote(out) + " " + quote(icns_path_) +
                          " 2>/dev/null")
                  .status,
              0);
    // These are the pixel sizes of ic08, ic09 and ic10, the elements this reader can extract.
    for (const std::int32_t size : {256, 512, 1024}) {
        const std::string s = std::to_string(size);
        SCOPED_TRACE(s);
        TPngImage extracted;
        extracted.LoadFromFile(out + "/fixture_" + s + "x" + s + "x32.png");
        EXPECT_EQ(extracted.ToRgba(), icns_frame(size).image->ToRgba());
    }
}

} // namespace
} // namespace tarnwick
