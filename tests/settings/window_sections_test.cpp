/*
 * Checks how the window's settings sections pass through an ini file on disk, using a fresh
 * temporary directory for each test or case. Some tests write raw ini text and look at what the
 * Read functions make of it. Others call the Write functions and then compare the file's text or
 * read it back through a second IniFileStorage, so that the values must come from the file. Bad or
 * missing values are expected to give defaults rather than errors.
 */
#include "settings/window_sections.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Stands ahead of the section under test. Comparing the file with this text as its exact prefix
// shows that a write to another section leaves these bytes unchanged.
const std::string kForm1 = "[Form1]\r\nFormVersion=0\r\nShowCmd=1\r\nEdit1_Text=/out\r\n";

TEST(WindowSections, FilterNameReadsExactUnlessTheFileSaysSmooth) {
    struct Case {
        const char* file;
        const char* expected;
    };
    // Section and key names match in any letter case, but the value must match exactly: "[render]"
    // with "FILTER=smooth" gives smooth, while "Smooth " gives exact. A Filter key under [Form1]
    // does not count.
    const Case cases[] = {
        {"", "exact"},
        {"[Render]\r\n", "exact"},
        {"[Render]\r\nFilter=smooth\r\n", "smooth"},
        {"[render]\r\nFILTER=smooth\r\n", "smooth"},
        {"[Render]\r\nFilter=exact\r\n", "exact"},
        {"[Render]\r\nFilter=Smooth \r\n", "exact"},
        {"[Render]\r\nFilter=lanczos\r\n", "exact"},
        {"[Form1]\r\nFilter=smooth\r\n", "exact"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_text(dir.file("Tarnwick.ini"), kForm1 + c.file);
        const IniFileStorage storage(dir.file("Tarnwick.ini"));
        EXPECT_EQ(ReadFilterName(storage), c.expected) << c.file;
    }
}

TEST(WindowSections, WritingTheFilterAddsItsOwnSectionAndLeavesForm1AsItWas) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    write_text(path, kForm1);
    IniFileStorage storage(path);
    // The default of a file without the section changes nothing.
    WriteFilterName(storage, "exact");
    EXPECT_EQ(read_text(path), kForm1);
    WriteFilterName(storage, "smooth");
    EXPECT_EQ(read_text(path), kForm1 + "[Render]\r\nFilter=smooth\r\n");
    // Once the section exists, the default is written out too. Skipping it here, as in the first
    // call, would leave smooth in the file.
    WriteFilterName(storage, "exact");
    EXPECT_EQ(read_text(path), kForm1 + "[Render]\r\nFilter=exact\r\n");
}

TEST(WindowSections, PreviewStateRoundTripsAndBadValuesKeepTheDefaults) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    {
        IniFileStorage storage(path);
        // A default state written to a new file leaves no Open key behind.
        WritePreviewState(storage, PreviewState{});
        EXPECT_FALSE(storage.ValueExists(kPreviewSection, "Open"));
        PreviewState state;
        state.open = true;
        // The second number may be negative, so a rectangle can start above or left of the origin.
        state.rect = std::array<int, 4>{10, -20, 300, 400};
        state.background = "colour";
        state.colour = "#102030";
        WritePreviewState(storage, state);
    }
    {
        const PreviewState read = ReadPreviewState(IniFileStorage(path));
        EXPECT_TRUE(read.open);
        ASSERT_TRUE(read.rect);
        EXPECT_EQ(*read.rect, (std::array<int, 4>{10, -20, 300, 400}));
        EXPECT_EQ(read.background, "colour");
        EXPECT_EQ(read.colour, "#102030");
    }
    // A rectangle needs exactly four integers with the last two above zero: "1,2,0,4" fails on its
    // third number and "1,2,3,-4" on its fourth. Each file also holds a bad Open and a bad
    // Background, which must fall back on their own.
    const char* bad_rects[] = {"1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,0,4", "1,2,3,-4", ""};
    for (const char* rect : bad_rects) {
        write_text(path, std::string("[Preview]\r\nOpen=yes\r\nBackground=plaid\r\nRect=") + rect +
                             "\r\n");
        const PreviewState read = ReadPreviewState(IniFileStorage(path));
        EXPECT_FALSE(read.open) << rect;
        EXPECT_FALSE(read.rect) << rect;
        EXPECT_EQ(read.background, "checkerboard") << rect;
    }
}

TEST(WindowSections, ExportStateRoundTrips) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    ExportState state;
    state.kind = "preset";
    state.preset = "web";
    state.name = "logo";
    state.background = "#000000";
    state.folder = "/tmp/out dir";
    state.filter = "exact";
    {
        IniFileStorage storage(path);
        WriteExportState(storage, state);
    }
    // Reads after the writing storage is gone, so each field, including the folder with a space in
    // it, has to come back from the file.
    const ExportState read = ReadExportState(IniFileStorage(path));
    EXPECT_EQ(read.kind, "preset");
    EXPECT_EQ(read.preset, "web");
    EXPECT_EQ(read.name, "logo");
    EXPECT_EQ(read.background, "#000000");
    EXPECT_EQ(read.folder, "/tmp/out dir");
    EXPECT_EQ(read.filter, "exact");
}

TEST(WindowSections, RecentSourcesReadWhatTheCountSaysOnceEach) {
    struct Case {
        const char* file;
        std::vector<std::string> expected;
    };
    // Count limits which FileN keys are read, and empty or repeated entries are dropped: with
    // Count=3, an empty File2 and a File3 equal to File1 leave one path. A Count that is negative
    // or no number gives an empty list, and a huge one still does not reach File9.
    const Case cases[] = {
        {"", {}},
        {"[Recent]\r\nCount=2\r\nFile1=/a.png\r\nFile2=/b.svg\r\n", {"/a.png", "/b.svg"}},
        {"[Recent]\r\nCount=1\r\nFile1=/a.png\r\nFile2=/b.svg\r\n", {"/a.png"}},
        {"[Recent]\r\nCount=3\r\nFile1=/a.png\r\nFile2=\r\nFile3=/a.png\r\n", {"/a.png"}},
        {"[Recent]\r\nCount=x\r\nFile1=/a.png\r\n", {}},
        {"[Recent]\r\nCount=-4\r\nFile1=/a.png\r\n", {}},
        {"[Recent]\r\nCount=99999\r\nFile9=/nine.png\r\nFile1=/one.png\r\n", {"/one.png"}},
        {"[Form1]\r\nCount=1\r\nFile1=/a.png\r\n", {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_text(dir.file("Tarnwick.ini"), kForm1 + c.file);
        EXPECT_EQ(ReadRecentSources(IniFileStorage(dir.file("Tarnwick.ini"))), c.expected)
            << c.file;
    }
}

TEST(WindowSections, ARecentSourceGoesFirstAndTheListKeepsEight) {
    std::vector<std::string> list;
    // After "/9" the list runs from /9 down to /2, since /1 has dropped off the end. Adding "/4"
    // again moves it to the front instead of repeating it, so there are still eight.
    for (const char* path : {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/4"}) {
        list = WithRecentSource(std::move(list), path);
    }
    EXPECT_EQ(list, (std::vector<std::string>{"/4", "/9", "/8", "/7", "/6", "/5", "/3", "/2"}));

    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    write_text(path, kForm1);
    IniFileStorage storage(path);
    // An empty list adds no [Recent] section to a file that has none.
    WriteRecentSources(storage, {});
    EXPECT_EQ(read_text(path), kForm1);
    WriteRecentSources(storage, list);
    EXPECT_EQ(ReadRecentSources(IniFileStorage(path)), list);
    // Position 0 means the earlier section still opens the file unchanged.
    EXPECT_EQ(read_text(path).find(kForm1), 0u);
}

} // namespace
} // namespace tarnwick
