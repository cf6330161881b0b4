// The preset and presets commands: each built-in preset's set checked against its platform's rules
// by tests/app/check_icon_set.py (with Pillow, and icotool and icns2png when installed), the lines
// of a run, and every kind of bad input ending with status 2 before anything is written.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/png_image.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// A logo-like source: an opaque disc with a soft edge on a transparent square.
void save_logo(const std::string& path) {
    TPngImage image;
    // The picture is 96 wide and 80 high and the disc is centred at (48, 40) with an outer radius
    // of 38, so row 0 (40 away, 1600 against 1444) and every other edge stay clear.
    image.CreateBlank(COLOR_RGBALPHA, 8, 96, 80);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 96; ++x) {
            const int dx = x - 48, dy = y - 40;
            const int d2 = dx * dx + dy * dy;
            // Both ramps fit a byte, so the casts never wrap: red runs from 0 to 190 across, green
            // from 200 down to 121. Their change along each axis makes the picture differ from its
            // mirror images.
            image.Scanline(y)[3 * x] = static_cast<std::uint8_t>(x * 2);
            image.Scanline(y)[3 * x + 1] = static_cast<std::uint8_t>(200 - y);
            image.Scanline(y)[3 * x + 2] = 90;
            // Squared distances avoid a root. On row 40, x = 82 gives 34 * 34 = 1156 and is
            // opaque, x = 83 gives 1225, which is not below 35 * 35, and gets 120, and x = 86
            // gives 1444 and is clear.
            image.AlphaScanline(y)[x] = d2 < 35 * 35 ? 255 : d2 < 38 * 38 ? 120 : 0;
        }
    }
    image.SaveToFile(path);
}

// Tries the import in a shell and takes exit status 0 as yes. An empty interpreter path answers no
// before any shell starts, and the inner quotes keep a path with spaces one word.
bool have_pillow() {
    const std::string python = TARNWICK_SYSTEM_PYTHON;
    return !python.empty() &&
           std::system(("'" + python + "' -c 'import PIL' 2>/dev/null").c_str()) == 0;
}

// Lists regular files only, as paths relative to `dir`, so trees under different roots can be
// compared. Folders are left out: a tree of nothing but empty folders gives an empty list, and a
// test that cares about a folder has to check it separately.
std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code error;
    // With the error code passed in, a folder that does not exist gives the end iterator instead
    // of an exception, and the result is an empty list.
    for (auto it = fs::recursive_directory_iterator(dir, error);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) {
            out.push_back(fs::relative(it->path(), dir).string());
        }
    }
    // The order of a directory walk is unspecified; sorting lets the callers compare the list with
    // a literal.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PresetCommand, PresetsListsEachBuiltInPresetWithADescription) {
    const Result r = run_tool({"presets"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto listed = lines(r.out);
    // The order counts as well as the names: line i of the output is compared with entry i.
    const char* names[] = {"android", "ios", "linux",       "macos",
                           "msix",    "web", "web-minimal", "windows"};
    // Has to stop the test on a mismatch, since the loop indexes `names` by the number of lines
    // listed.
    ASSERT_EQ(listed.size(), std::size(names)) << r.out;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The space after the name keeps a line for web-minimal from passing as the one for web.
        EXPECT_TRUE(listed[i].starts_with(std::string(names[i]) + " ")) << listed[i];
        // The longest name has 11 characters, so a line of more than 30 holds at least 20 beyond
        // its name.
        EXPECT_GT(listed[i].size(), 30u) << listed[i];
    }
}

TEST(PresetCommand, EveryBuiltInPresetFollowsItsPlatformsRules) {
    // The skip covers the whole test, so without Pillow the file counts and the lines of the run
    // go unchecked too.
    if (!have_pillow()) {
        GTEST_SKIP() << "no Python with Pillow to read the sets back";
    }
    TempDir tmp;
    save_logo(tmp.file("logo.png"));
    // `options` goes to the tool, while `name` and `background` are what the set must show
    // afterwards. They differ where the tool supplies or normalises a value: without --name the
    // web set is called "logo", and #1a2B3c is expected back as #1A2B3C. `files` counts every
    // regular file, so --legacy adds 12 to the iOS set, from 11 to 23.
    const struct {
        std::string preset;
        std::vector<std::string> options;
        std::string name, background;
        bool legacy = false;
        std::size_t files = 0;
    } cases[] = {
        {"android", {}, "ic_launcher", "#FFFFFF", false, 31},
        {"android",
         {"--name", "my_app", "--background", "#1a2B3c"},
         "my_app",
         "#1A2B3C",
         false,
         31},
        {"ios", {}, "icon", "#FFFFFF", false, 11},
        {"ios", {"--legacy", "--background", "#000000"}, "icon", "#000000", true, 23},
        {"macos", {"--filter", "exact"}, "icon", "#FFFFFF", false, 13},
        {"web", {}, "logo", "#FFFFFF", false, 21}, // the app named from the source
        {"web-minimal", {}, "logo", "#FFFFFF", false, 8},
        {"web", {"--name", "x&y", "--background", "#FF0000"}, "x&y", "#FF0000", false, 21},
        {"windows", {"--name", "Setup Tool"}, "Setup Tool", "#FFFFFF", false, 1},
        {"linux", {"--name", "org.example.Tool"}, "org.example.Tool", "#FFFFFF", false, 9},
        {"msix", {}, "App", "#FFFFFF", false, 51},
        {"msix",
         {"--name", "Tool & Co", "--background", "#0A0B0C"},
         "Tool & Co",
         "#0A0B0C",
         false,
         51},
    };
    // Each case writes into a folder of its own, set0, set1 and so on, so files from an earlier
    // case cannot enter a later count.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset + " " + c.name);
        const std::string out = tmp.file("set" + std::to_string(n++));
        std::vector<std::string> args = {"preset", c.preset, tmp.file("logo.png"), out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto written = files_under(out);
        EXPECT_EQ(written.size(), c.files);

        // The lint's warnings first (this source is neither square nor large), then one line a
        // file, then the summary.
        auto err = lines(r.err);
        // Drops only the leading run of warnings that name this preset. A warning printed after
        // the first file line stays in `err` and breaks the count below.
        err.erase(err.begin(), std::find_if(err.begin(), err.end(), [&](const std::string& line) {
                      return !line.starts_with("warning: " + c.preset + ": ");
                  }));
        // For the 31 files of the android set this asks for 32 lines. It must stop the test on
        // failure, because the indexing and back() below rely on it.
        ASSERT_EQ(err.size(), c.files + 1) << r.err;
        for (std::size_t i = 0; i < c.files; ++i) {
            // The slash after the folder matters: without it a line about set10 would also match
            // set1.
            EXPECT_TRUE(is_status_line(err[i]) &&
                        err[i].find("--> Writing " + out + "/") != std::string::npos)
                << err[i];
        }
        // The windows set, a single .ico, must read "Wrote 1 file into", the ios one "Wrote 11
        // files into". Only the end of the line is compared, as other text stands before the
        // arrow.
        EXPECT_TRUE(err.back().ends_with("--> Wrote " + std::to_string(c.files) +
                                         (c.files == 1 ? " file" : " files") + " into " + out))
            << err.back();

        // The interpreter comes first and the script's own arguments follow in fixed order:
        // preset, folder, name, background and, for a legacy set, one more word.
        std::vector<std::string> check = {
            TARNWICK_SYSTEM_PYTHON, CHECK_ICON_SET, c.preset, out, c.name, c.background};
        if (c.legacy) {
            check.push_back("legacy");
        }
        // run_tool takes the program apart from its arguments, so the front of the list is split
        // off. The checker's exit status is the verdict, and its output is shown when it fails.
        const Result rules = run_tool({check.begin() + 1, check.end()}, check.front());
        EXPECT_EQ(rules.code, 0) << rules.out << rules.err;
    }
}

// Each case has one thing wrong and the message proves which check refused it. The cases with
// --preset-file use the name "x", which is no built-in preset, so their errors have to come from
// the file.
TEST(PresetCommand, BadInputEndsWithStatusTwoBeforeAnythingIsWritten) {
    TempDir tmp;
    save_logo(tmp.file("logo.png"));
    const std::string logo = tmp.file("logo.png");
    write_text(tmp.file("text.png"), "not a picture");
    // The text ends after its 33rd character with the array still open, which is why the expected
    // parse error is at column 34.
    write_text(tmp.file("broken.json"), "{\"description\": \"x\", \"outputs\": [");
    write_text(
        tmp.file("missing.json"),
        R"({"description": "x", "outputs": [{"kind": "png", "path": "a.png", "width": 8}]})");
    write_text(tmp.file("size.json"),
               R"({"description": "x", "outputs": [{"kind": "png", "path": "a.png", "width": 8,
                   "height": 5000}]})");
    write_text(tmp.file("padding.json"),
               R"({"description": "x", "outputs": [{"kind": "png", "path": "a.png", "width": 8,
                   "height": 8, "padding": 1.5}]})");
    // The path climbs one level, so whatever {name} becomes, the file would land beside OUTDIR and
    // not in it.
    write_text(tmp.file("escape.json"),
               R"({"description": "x", "outputs": [{"kind": "png", "path": "../{name}.png",
                   "width": 8, "height": 8}]})");
    // An existing OUTDIR keeps what it holds.
    const std::string out = tmp.file("out");
    fs::create_directory(out);
    write_text(out + "/keep.txt", "the user's file");
    // Never created here. The run whose source is missing gets it as OUTDIR, so its absence
    // afterwards shows that not even the folder was made.
    const std::string fresh = tmp.file("fresh");

    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"preset", "amiga", logo, out},
         "Unknown preset \"amiga\"; the presets are android, ios, linux, macos, msix, web, "
         "web-minimal, windows."},
        {{"preset", "x", logo, out, "--preset-file", tmp.file("broken.json")},
         tmp.file("broken.json") + " is not valid JSON: parse error at line 1, column 34"},
        {{"preset", "x", logo, out, "--preset-file", tmp.file("missing.json")},
         tmp.file("missing.json") + ": outputs[0] misses the field \"height\"\n"},
        {{"preset", "x", logo, out, "--preset-file", tmp.file("size.json")},
         tmp.file("size.json") + ": outputs[0].height is 5000; it must be from 1 to 4096."},
        {{"preset", "x", logo, out, "--preset-file", tmp.file("padding.json")},
         tmp.file("padding.json") + ": outputs[0].padding is 1.5; it must be above 0.0 and at "
                                    "most 1.0."},
        {{"preset", "x", logo, out, "--preset-file", tmp.file("escape.json")},
         "would put a file outside OUTDIR."},
        {{"preset", "x", logo, out, "--preset-file", tmp.file("nothing.json")},
         "Cannot open file \"" + tmp.file("nothing.json") + "\". No such file or directory."},
        {{"preset", "web", logo, out, "--background", "white"},
         "Invalid colour \"white\": a colour is #RRGGBB, six hexadecimal digits."},
        {{"preset", "web", logo, out, "--background", "#FFF"}, "Invalid colour \"#FFF\""},
        {{"preset", "web", logo, out, "--background", "#GG0000"}, "Invalid colour \"#GG0000\""},
        {{"preset", "android", logo, out, "--name", "MyApp"},
         "The name \"MyApp\" is not an Android resource name"},
        {{"preset", "android", logo, out, "--name", "1app"}, "is not an Android resource name"},
        {{"preset", "android", logo, out, "--name", "my-app"}, "is not an Android resource name"},
        {{"preset", "windows", logo, out, "--name", "../../evil"},
         "would put a file outside OUTDIR."},
        {{"preset", "windows", logo, out, "--name", "/etc/evil"},
         "would put a file outside OUTDIR."},
        {{"preset", "linux", logo, out, "--name", "a//b"}, "has an empty or \".\" folder name."},
        {{"preset", "windows", logo, out, "--name", ""}, "--name needs a name"},
        {{"preset", "web", logo, out, "--legacy"}, "has no legacy files."},
        {{"preset", "web", tmp.file("text.png"), out}, tmp.file("text.png")},
        {{"preset", "web", tmp.file("none.png"), fresh}, "No such file or directory."},
        {{"preset", "web", logo, tmp.file("no/such/dir")}, "does not exist."},
        {{"preset", "web", logo, tmp.file("text.png")}, "is not a folder."},
        {{"preset", "web", logo}, "preset takes 3 arguments"},
        {{"ico", logo, tmp.file("a.ico"), "--legacy"}, "--legacy belongs to the preset command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = run_tool(c.args);
        EXPECT_EQ(r.code, 2);
        // Most messages are matched in part, since paths and other text surround them. The one for
        // missing.json includes the newline, so it also fixes where that sentence ends.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Checked after each case and not once at the end, so the trace names the command that
        // wrote something.
        EXPECT_EQ(files_under(out), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(read_text(out + "/keep.txt"), "the user's file");
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_FALSE(fs::exists(tmp.file("a.ico")));
    }
}

// The runs that used to stop part-way, or to grow without bound, are refused with status 2 before
// the first file: the folder keeps exactly what it held.
TEST(PresetCommand, ARunThatCouldNotFinishIsRefusedBeforeItsFirstFile) {
    TempDir tmp;
    save_logo(tmp.file("logo.png"));
    const std::string logo = tmp.file("logo.png");
    // The set written into the folder that holds its source under one of the set's names.
    const std::string web = tmp.file("web");
    fs::create_directory(web);
    fs::copy_file(logo, web + "/icon-512.png");
    // Each path is valid alone. The clash shows only when the outputs are compared, as a.png would
    // have to be a file and a folder at once.
    write_text(tmp.file("clash.json"),
               R"({"description": "x", "outputs": [
                   {"kind": "png", "path": "a.png", "width": 8, "height": 8},
                   {"kind": "png", "path": "a.png/b.png", "width": 8, "height": 8}]})");
    // 400 outputs join the group "g" and the JSON file lists that group 400 times, which makes 400
    // * 400 = 160000 entries, past the limit of 65536, from a preset file that is itself small.
    std::string product = R"({"description": "x", "outputs": [)";
    for (int i = 0; i < 400; ++i) {
        // The comma goes before every element but the first, so the list has no trailing comma,
        // which JSON does not allow.
        product += (i ? "," : "") + std::string(R"({"kind": "png", "path": "p)") +
                   std::to_string(i) + R"(.png", "width": 1, "height": 1, "entries": {"g": {}}})";
    }
    product += R"(], "files": [{"path": "m.json", "json": [)";
    for (int i = 0; i < 400; ++i) {
        product += (i ? "," : "") + std::string(R"({"$entries": "g"})");
    }
    write_text(tmp.file("product.json"), product + "]}]}");
    const std::string out = tmp.file("out");
    // The last part of this path is a folder with a picture's name, exactly where the linux set
    // for org.example.App has to write a file.
    fs::create_directories(out + "/hicolor/16x16/apps/org.example.App.png");

    // The long name is refused at 304 bytes: its 300 letters and the four of ".ico".
    const struct {
        std::vector<std::string> args;
        std::string message;
        int code = 2; // the source is a failure of the run, as ico and icns report it
    } cases[] = {
        {{"preset", "web", web + "/icon-512.png", web},
         "\"" + web + "/icon-512.png\". It is the source picture, which is never overwritten.",
         1},
        {{"preset", "x", logo, out, "--preset-file", tmp.file("clash.json")},
         "\"a.png\" is a file of the run and the folder of its file \"a.png/b.png\""},
        {{"preset", "windows", logo, out, "--name", std::string(300, 'n')},
         "has a file or folder name of 304 bytes; a file system takes at most 255."},
        {{"preset", "x", logo, out, "--preset-file", tmp.file("product.json")},
         "\"m.json\" would list more than 65536 entries"},
        {{"preset", "linux", logo, out, "--name", "org.example.App"},
         "/hicolor/16x16/apps/org.example.App.png\" is a folder where the set writes a file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = run_tool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(files_under(web), std::vector<std::string>{"icon-512.png"});
        // The copy in `web` is compared with the untouched logo, so a run that replaced its own
        // source under the same name would be seen.
        EXPECT_EQ(read_bytes(web + "/icon-512.png"), read_bytes(logo));
        // The list is empty although `out` holds folders, because files_under leaves them out; the
        // next check covers the folder that stands in the way.
        EXPECT_EQ(files_under(out), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_directory(out + "/hicolor/16x16/apps/org.example.App.png"));
    }
}

// An Android module's src/main gets res/ with only resource folders in it and the store icon
// beside res/; naming res itself gives the same files.
TEST(PresetCommand, AndroidGoesIntoSrcMainOrItsResFolderAlike) {
    TempDir tmp;
    save_logo(tmp.file("logo.png"));
    std::map<std::string, std::vector<std::uint8_t>> sets[2];
    // The second path ends in a slash on purpose: res must be recognised with it too.
    const std::string outs[] = {tmp.file("a/src/main"), tmp.file("b/src/main/res/")};
    for (int i = 0; i < 2; ++i) {
        // Only the parent of OUTDIR is made, a/src for a/src/main and b/src/main for
        // b/src/main/res/, so the run has to create the last folder itself.
        fs::create_directories(tmp.file(i == 0 ? "a/src" : "b/src/main"));
        const Result r = run_tool({"--quiet", "preset", "android", tmp.file("logo.png"), outs[i]});
        ASSERT_EQ(r.code, 0) << r.err;
        // Both trees are read from src/main, even when OUTDIR was res, so that the store icon
        // beside res/ is included and the relative paths line up.
        const std::string main = tmp.file(i == 0 ? "a/src/main" : "b/src/main");
        for (const std::string& file : files_under(main)) {
            sets[i][file] = read_bytes(main + "/" + file);
        }
    }
    // Compares names and bytes together. Two empty maps would be equal as well; the store icon
    // looked up next rules that out.
    EXPECT_EQ(sets[0], sets[1]);
    EXPECT_EQ(sets[0].count("ic_launcher-playstore.png"), 1u);
    // Looks at the direct children of res/ only, where a loose file would fail the check.
    for (const auto& entry : fs::directory_iterator(tmp.file("a/src/main/res"))) {
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
    // Neither c nor c/main exists, and the tool makes no more than the last folder. The whole of
    // standard error is compared, so nothing else may be printed.
    EXPECT_EQ(run_tool({"preset", "android", tmp.file("logo.png"), tmp.file("c/main/res")}).err,
              "The folder " + tmp.file("c/main") + " that would hold OUTDIR " +
                  tmp.file("c/main/res") + " does not exist.\n");
}

} // namespace
} // namespace tarnwick::testing
