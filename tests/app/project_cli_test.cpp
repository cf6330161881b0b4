// build, check and init of tarnwick-batch over a project file, run as a script would run them.

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "jobs/project_file.h"
#include "tests/app/pictures.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Writes a gradient that depends on nothing but its arguments: seed 1 gives pixel (2, 3) the
// values 9, 15, 7, 252. Equal calls make equal pictures, which lets two project folders be
// compared, and another seed changes the pixels without changing the size.
void save_picture(const std::string& path, int w, int h, int seed) {
    save_rgba_picture(path, w, h, [seed](int x, int y) {
        return std::array<int, 4>{x * 4 + seed, y * 5, seed * 7, 255 - y};
    });
}

// The same PNG with a text chunk before its end: other bytes, the same pixels.
std::vector<std::uint8_t> with_comment(std::vector<std::uint8_t> png) {
    // The chunk type and its data in one string, as the CRC below covers both. The zero byte that
    // parts keyword from text is added as a char, because appended as a C string it would add
    // nothing.
    const std::string chunk = std::string("tEXt") + "Comment" + '\0' + "rewritten";
    // A PNG length is four bytes, highest first, and counts the data without the type: 21 bytes
    // here less 4 give 17. The three fixed zeros hold only while the data stays below 256 bytes.
    std::vector<std::uint8_t> bytes = {0, 0, 0, static_cast<std::uint8_t>(chunk.size() - 4)};
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    const auto* type = reinterpret_cast<const Bytef*>(chunk.data());
    const uLong crc = crc32(0, type, static_cast<uInt>(chunk.size()));
    // The CRC is stored highest byte first too, whatever the byte order of the machine.
    for (const int shift : {24, 16, 8, 0}) {
        bytes.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    // IEND has no data, so it takes 12 bytes: length, type and CRC. This relies on the input
    // ending exactly there, with nothing after it.
    png.insert(png.end() - 12, bytes.begin(), bytes.end()); // before IEND
    return png;
}

// Every file under `root` but the project file, by its path below root, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> tree(const fs::path& root) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // Paths relative to the root make the maps of two different project folders comparable.
        // Only a project file directly in the root is left out, so a project built from a file can
        // equal one made by a command line, which has none.
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        if (entry.is_regular_file() && relative != kProjectFileName) {
            files[relative] = read_bytes(entry.path().string());
        }
    }
    return files;
}

// Keyed by full path and with the project file included, so these maps compare one folder with
// itself at two moments, not two folders.
std::map<std::string, fs::file_time_type> mtimes(const fs::path& root) {
    std::map<std::string, fs::file_time_type> times;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            times[entry.path().string()] = entry.last_write_time();
        }
    }
    return times;
}

// Every file's modification time set far back, so that a rewrite shows however fast it comes.
void age(const fs::path& root) {
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            fs::last_write_time(entry.path(), long_ago);
        }
    }
}

// The tool run in `dir`, as a user runs it in a folder of the project.
Result run_in(const fs::path& dir, std::vector<std::string> args) {
    // The shell takes the first word after its script as $0, here the folder, and the rest as $@,
    // the tool and its arguments. Nothing is pasted into the script, so spaces need no quoting. If
    // cd fails the tool is not started, and exec makes the exit code the tool's own.
    args.insert(args.begin(), {"-c", "cd \"$0\" && exec \"$@\"", dir.string(), tool()});
    return run_tool(args, "/bin/sh");
}

// A project folder holding the source and, for the dir outputs, some PNGs to refresh.
struct Project {
    // Must stay above root, which is initialised from it: members are initialised in the order of
    // their declaration.
    TempDir dir;
    fs::path root = dir.path();
    // Without text no project file is written. Such a folder serves as the command line's side of
    // a comparison, or as the ground for init, which refuses to replace a file.
    explicit Project(const std::string& toml = {}) {
        fs::create_directories(root / "art");
        save_picture(dir.file("art/logo.png"), 40, 30, 1);
        fs::create_directories(root / "legacy" / "sub");
        save_picture(dir.file("legacy/a.png"), 16, 16, 2);
        save_picture(dir.file("legacy/sub/b.png"), 20, 12, 3);
        if (!toml.empty()) {
            write(toml);
        }
    }
    void write(const std::string& toml) const { write_text(dir.file(kProjectFileName), toml); }
    // Puts the subcommand and the full path of the project file before the extra arguments, so the
    // result doesn't depend on finding the file from the working folder. Tests of that search use
    // run_in instead.
    Result build(std::vector<std::string> more = {}) const {
        more.insert(more.begin(), {"build", "--config", dir.file(kProjectFileName)});
        return run_tool(more);
    }
    Result check(std::vector<std::string> more = {}) const {
        more.insert(more.begin(), {"check", "--config", dir.file(kProjectFileName)});
        return run_tool(more);
    }
};

// The source has to come before the first [[output]], since in TOML a key after a table header
// belongs to that table. It is one line long, which the line numbers in the expected messages
// count on.
const char* kHead = "source = \"art/logo.png\"\n";

// Builds each output in one project and runs the matching command in a second one with the same
// pictures, then compares the two whole trees. A file that only one side writes therefore fails
// the test as much as a differing byte.
TEST(ProjectBuild, EveryOutputWritesTheFilesAndBytesOfItsCommandLine) {
    // Each output beside the command line that makes the same set; "{src}" and "{dir}" stand for
    // the source and the folder of the command's own copy of the project.
    const struct Case {
        // The keys of one output, without the [[output]] line, which the loop adds.
        std::string output;
        std::vector<std::string> command;
    } cases[] = {
        {"kind = \"preset\"\npreset = \"android\"\npath = \"res\"\nname = \"ic_app\"\n"
         "background = \"#3A6EA5\"\n",
         {"preset", "android", "{src}", "{dir}/res", "--name", "ic_app", "--background",
          "#3A6EA5"}},
        {"kind = \"preset\"\npreset = \"web\"\npath = \"public\"\nfilter = \"exact\"\n",
         {"preset", "web", "{src}", "{dir}/public", "--filter", "exact"}},
        {"kind = \"preset\"\npreset = \"ios\"\npath = \"App.xcassets\"\nlegacy = true\n",
         {"preset", "ios", "{src}", "{dir}/App.xcassets", "--legacy"}},
        {"kind = \"ico\"\npath = \"app.ico\"\nsizes = [16, 33, 256]\n",
         {"ico", "{src}", "{dir}/app.ico", "--sizes", "16,33,256"}},
        {"kind = \"icns\"\npath = \"app.icns\"\n", {"icns", "{src}", "{dir}/app.icns"}},
        {"kind = \"splash\"\npath = \"splash\"\nsizes = [\"64x96\", \"97x61\"]\n"
         "dark_background = \"#101418\"\nlogo_scale = 0.5\n",
         {"splash", "{src}", "{dir}/splash", "--sizes", "64x96,97x61", "--dark-background",
          "#101418", "--logo-scale", "0.5"}},
        {"kind = \"table\"\npath = \"delphi\"\n", {"table", "--yes", "{src}", "{dir}/delphi"}},
        {"kind = \"dir\"\npath = \"legacy\"\nexclude = [\"sub\"]\n",
         {"dir", "--yes", "--no-follow-links", "--exclude", "sub", "{src}", "{dir}/legacy"}},
    };
    for (const Case& c : cases) {
        const Project by_file(std::string(kHead) + "[[output]]\n" + c.output);
        const Project by_command;
        std::vector<std::string> command;
        for (std::string arg : c.command) {
            // "{src}" has to be the whole argument, while "{dir}" is a prefix of five characters:
            // "{dir}/res" becomes the root followed by "/res". Other arguments pass unchanged.
            if (arg == "{src}") {
                arg = by_command.dir.file("art/logo.png");
            } else if (arg.starts_with("{dir}")) {
                arg = by_command.root.string() + arg.substr(5);
            }
            command.push_back(arg);
        }
        // Taken before the build because two runs that both did nothing would also leave equal
        // trees; the last expectation of the loop rules that out.
        const auto untouched = tree(by_file.root);
        const Result built = by_file.build();
        ASSERT_EQ(built.code, 0) << c.output << built.err;
        const Result made = run_tool(command);
        ASSERT_EQ(made.code, 0) << c.output << made.err;
        const auto files = tree(by_file.root);
        EXPECT_EQ(files, tree(by_command.root)) << c.output;
        EXPECT_NE(files, untouched) << c.output;
    }
}

// Tests below depend on the order and paths here. Outputs are numbered from 1, so 2 is app.ico,
// and the one splash size gives the one file splash/splash-30x50.png. The dir output refreshes the
// PNGs that Project puts in legacy.
const char* kEveryKind = R"(source = "art/logo.png"

[[output]]
kind = "preset"
preset = "android"
path = "res"

[[output]]
kind = "ico"
path = "app.ico"

[[output]]
kind = "splash"
path = "splash"
sizes = ["30x50"]

[[output]]
kind = "table"
path = "delphi"

[[output]]
kind = "dir"
path = "legacy"
)";

TEST(ProjectBuild, ASecondBuildWritesNothingAndKeepsEveryModificationTime) {
    const Project p(kEveryKind);
    const Result first = p.build();
    ASSERT_EQ(first.code, 0) << first.err;
    // Shows that a build which writes does report "Writing ", without which its absence from the
    // second build would prove nothing.
    EXPECT_NE(first.err.find("Writing "), std::string::npos) << first.err;
    // Ageing has to come after the build, which gives its files fresh times, and before the
    // snapshot that the later times are compared with.
    age(p.root);
    const auto before = mtimes(p.root);
    const auto bytes = tree(p.root);

    const Result second = p.build();
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(second.err.find("Writing "), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("0 files written"), std::string::npos) << second.err;
    // Times and bytes are both compared: equal bytes alone would also result from rewriting each
    // file with the same content.
    EXPECT_EQ(mtimes(p.root), before);
    EXPECT_EQ(tree(p.root), bytes);

    // A new source rewrites what it changes, and nothing of the outputs it is not a source of.
    save_picture(p.dir.file("art/logo.png"), 40, 30, 9);
    // The new picture puts the other outputs out of date as well, but --only limits the build to
    // app.ico.
    const Result third = p.build({"--only", "app.ico"});
    EXPECT_EQ(third.code, 0) << third.err;
    for (const auto& [path, time] : mtimes(p.root)) {
        // Two files should have a new time: app.ico from the build, and logo.png because the test
        // has just saved it.
        const bool ico = path.ends_with("app.ico") || path.ends_with("logo.png");
        // The equality works in both directions: those two must have changed and the others must
        // not. A file that was not there before makes at() throw, which fails the test too.
        EXPECT_EQ(time != before.at(path), ico) << path;
    }
}

// Starts from a fresh build, spoils files one by one in different ways, and expects check to sort
// each into the right state by text and by JSON while leaving the folder as it was.
TEST(ProjectCheck, NamesStaleMissingAndUnusedFilesAndWritesNothing) {
    const Project p(kEveryKind);
    ASSERT_EQ(p.build().code, 0);
    const Result clean = p.check();
    EXPECT_EQ(clean.code, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find(" 0 stale, 0 missing, 0 unused"), std::string::npos) << clean.out;

    // A file of the set's names that it does not write (the set was once built with another
    // name): listed, but not a failure, since a build never removes files.
    save_picture(p.dir.file("res/mipmap-hdpi/old_icon.png"), 8, 8, 0);
    // An unused file appears in the listing but leaves the exit code at 0; stale and missing files
    // raise it to 1 further down.
    const Result unused = p.check();
    EXPECT_EQ(unused.code, 0) << unused.out;
    EXPECT_NE(unused.out.find("unused " + p.root.string() + "/res/mipmap-hdpi/old_icon.png"),
              std::string::npos)
        << unused.out;

    // The same pixels in other bytes are up to date; other pixels are stale.
    write_bytes(p.dir.file("res/mipmap-hdpi/ic_launcher.png"),
                with_comment(read_bytes(p.dir.file("res/mipmap-hdpi/ic_launcher.png"))));
    // Still 0 although the bytes of ic_launcher.png now differ, so the comparison goes by decoded
    // pixels.
    EXPECT_EQ(p.check().code, 0);
    save_picture(p.dir.file("res/mipmap-xhdpi/ic_launcher.png"), 96, 96, 5);
    // A stray file in the table's folder. Unlike old_icon.png it must not be listed, which is
    // tested below.
    save_picture(p.dir.file("delphi/tile.png"), 4, 4, 0);
    fs::remove(p.root / "splash" / "splash-30x50.png");
    // The dir output works on the PNGs it finds, so a deleted one is no longer expected. It must
    // not add to the missing files, of which the splash picture stays the only one.
    fs::remove(p.root / "legacy" / "a.png");
    save_picture(p.dir.file("legacy/sub/b.png"), 20, 12, 4);
    // Content that can't be decoded as an icon counts as stale and gives exit code 1; it is not an
    // error that stops the check.
    write_text(p.dir.file("app.ico"), "not an icon");

    // Taken after the damage is done, so that a difference later can come only from check itself.
    const auto before = mtimes(p.root);
    const auto bytes = tree(p.root);
    const Result stale = p.check();
    EXPECT_EQ(stale.code, 1) << stale.out << stale.err;
    const std::string root = p.root.string() + "/";
    for (const std::string& line : {
             "stale " + root + "res/mipmap-xhdpi/ic_launcher.png",
             "stale " + root + "app.ico",
             "missing " + root + "splash/splash-30x50.png",
             "stale " + root + "legacy/sub/b.png",
             "unused " + root + "res/mipmap-hdpi/old_icon.png",
         }) {
        EXPECT_NE(stale.out.find(line), std::string::npos) << line << "\n" << stale.out;
    }
    EXPECT_EQ(stale.out.find("ic_launcher_round"), std::string::npos) << stale.out;
    EXPECT_EQ(stale.out.find("delphi/tile.png"), std::string::npos) << stale.out;
    // The stale files are the xhdpi launcher, app.ico and legacy/sub/b.png; the missing one is the
    // splash picture; the unused one is old_icon.png.
    EXPECT_NE(stale.out.find(" 3 stale, 1 missing, 1 unused"), std::string::npos) << stale.out;
    EXPECT_EQ(mtimes(p.root), before);
    EXPECT_EQ(tree(p.root), bytes);

    // One JSON object a line, then the summary, for scripts.
    const Result json = p.check({"--json"});
    EXPECT_EQ(json.code, 1);
    std::istringstream lines(json.out);
    std::string line;
    std::map<std::string, std::string> states;
    nlohmann::json summary;
    while (std::getline(lines, line)) {
        // Parsing throws on a line that isn't JSON, so a stray message on standard output fails
        // the test. An object with a state describes one file; one without is kept as the summary.
        const nlohmann::json object = nlohmann::json::parse(line);
        if (object.contains("state")) {
            states[object.at("path").get<std::string>()] = object.at("state");
        } else {
            summary = object;
        }
    }
    EXPECT_EQ(states.at(root + "app.ico"), "stale");
    // The JSON form also names files that are up to date, which shows directly how the launcher
    // with the added text chunk was judged.
    EXPECT_EQ(states.at(root + "res/mipmap-hdpi/ic_launcher.png"), "up-to-date");
    EXPECT_EQ(summary.at("missing"), 1);
}

// Each case adds faulty outputs after a sound one and expects exit code 2, a telling message and
// an unchanged tree. The cases cover unknown values, outputs that collide with each other or with
// their own inputs, and sources that can't be read.
TEST(ProjectBuild, ABadFileEndsWithTwoBeforeAnythingIsWritten) {
    // The first output is sound each time: a build that wrote as it planned would leave it.
    const std::string good = std::string(kHead) + "[[output]]\nkind = \"ico\"\npath = \"a.ico\"\n";
    const struct Case {
        std::string more;
        std::string message;
        // What check says of it: the same, unless only the build's writing is at fault.
        int check = 2;
    } cases[] = {
        {"[[output]]\nkind = \"preset\"\npreset = \"amiga\"\npath = \"p\"\n",
         "tarnwick.toml:7:1: preset: Unknown preset \"amiga\""},
        {"[[output]]\nkind = \"icns\"\npath = \"a.ico\"\n",
         "output 2 (icns) and output 1 (ico) would both write"},
        {"[[output]]\nkind = \"icns\"\npath = \"art/logo.png\"\n", "output 2 (icns) would write "},
        {"[[output]]\nkind = \"ico\"\npath = \"legacy\"\n",
         "legacy is a folder, where output 2 (ico) would write a file"},
        {"[[output]]\nkind = \"splash\"\npath = \"legacy/a.png\"\nsizes = [\"9x9\"]\n",
         "legacy/a.png is a file, where output 2 (splash) needs a folder"},
        {"[[output]]\nkind = \"ico\"\npath = \"tarnwick.toml\"\n",
         "tarnwick.toml, the project file itself"},
        {"[[output]]\nkind = \"preset\"\npath = \"p\"\npreset_file = "
         "\"art/mine.json\"\n[[output]]\n"
         "kind = \"icns\"\npath = \"art/mine.json\"\n",
         "mine.json, a file output 2 (preset) reads"},
        {"[[output]]\nkind = \"splash\"\npath = \"a.ico\"\nsizes = [\"9x9\"]\n",
         "a.ico/splash-9x9.png, but output 1 (ico) writes "},
        {"[[output]]\nkind = \"table\"\npath = \"s/splash-9x9.png\"\n[[output]]\nkind = "
         "\"splash\"\npath = \"s\"\nsizes = [\"9x9\"]\n",
         "output 3 (splash) would write "},
        {"[[output]]\nkind = \"splash\"\npath = \"s\"\nsizes = [\"0x5\"]\n",
         "tarnwick.toml:8:1: sizes: --sizes takes WIDTHxHEIGHT"},
        {"[[output]]\nkind = \"ico\"\npath = \"b.ico\"\nsizes = [300]\n",
         "tarnwick.toml:8:1: sizes: "},
        {"[[output]]\nkind = \"ico\"\npath = \"none/b.ico\"\n", "output 2 (ico): The folder", 1},
        {"[[output]]\nkind = \"splash\"\npath = \"s\"\nsizes = [\"9x9\"]\nbackground = \"red\"\n",
         "tarnwick.toml:9:1: background: --background takes a colour"},
        {"[[output]]\nkind = \"ico\"\npath = \"c.ico\"\nsource = \"art/broken.png\"\n",
         "output 2 (ico): "},
        {"[[output]]\nkind = \"dir\"\npath = \"art/logo.png\"\n", "is not a folder"},
        {"[[output]]\nkind = \"dir\"\npath = \"legacy\"\nexclude = [\"[a\"]\n", "exclude: "},
        {"[[output]]\nkind = \"icns\"\npath = \"x.icns\"\nfilter = \"blurry\"\n",
         "tarnwick.toml:8:1: filter: --filter takes exact or smooth"},
        {"[[output]]\nkind = \"table\"\npath = \"t\"\nresize_table = \"art/logo.png\"\n",
         "output 2 (table): "},
    };
    for (const Case& c : cases) {
        const Project p(good + c.more);
        // The PNG signature followed by junk: it begins like a PNG but can't be decoded.
        write_text(p.dir.file("art/broken.png"), "\x89PNG\r\n\x1a\n broken");
        // A preset of a single icon, read by the case that names it as preset_file and then tries
        // to write an output over it.
        write_text(p.dir.file("art/mine.json"),
                   R"({"name": "mine", "description": "one icon",)"
                   R"( "outputs": [{"kind": "ico", "path": "{name}.ico", "sizes": [16]}]})");
        // Both extra files are in place by now, so the comparison after the build shows the
        // build's writes alone.
        const auto before = tree(p.root);
        const Result r = p.build();
        EXPECT_EQ(r.code, 2) << c.more << r.err;
        // A part of the message is enough, which keeps the temporary folder's path out of the
        // table.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.more << r.err;
        EXPECT_EQ(tree(p.root), before) << c.more;
        EXPECT_EQ(p.check().code, c.check) << c.more;
    }
    // No project file at all, up to the root, is the same.
    const TempDir empty;
    // The search goes upwards from an empty folder, so this needs a temporary folder with no
    // project file in any folder above it.
    const Result none = run_in(empty.path(), {"build"});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("no tarnwick.toml"), std::string::npos) << none.err;
}

// A check that cannot be made ends with 2 and its message, and still gives scripts the summary
// (and with --json the summary object) as its last line.
TEST(ProjectCheck, CannotCheckStillEndsWithTheSummary) {
    // The two cases fail at different stages, one when the source picture is decoded and the other
    // when the project file is read. The closing summary must not depend on how far the check got.
    const struct Case {
        const char* toml;
        const char* message;
    } cases[] = {
        {"[[output]]\nkind = \"ico\"\npath = \"a.ico\"\nsource = \"art/broken.png\"\n",
         "Invalid PNG file"},
        {"[[output]]\nkind = \"ico\"\npath = \"a.ico\"\nshape = \"round\"\n",
         "unknown key \"shape\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        const Project p(std::string(kHead) + c.toml);
        write_text(p.dir.file("art/broken.png"), "\x89PNG\r\n\x1a\n broken");
        for (const bool json : {false, true}) {
            const Result r = json ? p.check({"--json"}) : p.check();
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // Stops here on empty output, because back() on an empty vector is undefined.
            ASSERT_FALSE(lines(r.out).empty());
            // The whole last line is compared, and its counts are all zero: a.ico is not counted
            // as missing when the check could not be made.
            EXPECT_EQ(lines(r.out).back(),
                      json ? "{\"action\":\"summary\",\"up-to-date\":0,\"stale\":0,\"missing\":0,"
                             "\"unused\":0}"
                           : "0 up to date, 0 stale, 0 missing, 0 unused");
        }
        EXPECT_FALSE(fs::exists(p.dir.file("a.ico")));
    }
}

TEST(ProjectBuild, FindsItsFileAboveTheWorkingFolderAndBuildsOnlyTheOutputsNamed) {
    const Project p(kEveryKind);
    fs::create_directories(p.root / "deep" / "er");
    // --only takes a number or a path, and a path may be relative to the working folder: from
    // deep/er, "../../splash" is the project's splash folder. No --config is given, so the tool
    // has to find the project file two folders up.
    const Result only =
        run_in(p.root / "deep" / "er", {"build", "--only", "2", "--only", "../../splash"});
    ASSERT_EQ(only.code, 0) << only.err;
    EXPECT_TRUE(fs::exists(p.root / "app.ico"));
    EXPECT_TRUE(fs::exists(p.root / "splash" / "splash-30x50.png"));
    // Together with the count of outputs below, the absent res and delphi folders show that
    // outputs 1 and 4 were skipped.
    EXPECT_FALSE(fs::exists(p.root / "res"));
    EXPECT_FALSE(fs::exists(p.root / "delphi"));
    EXPECT_NE(only.err.find("in 2 outputs"), std::string::npos) << only.err;

    // The file has five outputs, so 9 matches none. A selection that matches nothing is an error,
    // not an empty build.
    const Result unknown = p.build({"--only", "9"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("--only 9: "), std::string::npos) << unknown.err;

    // --list names what a build reads and writes, and writes nothing.
    const auto before = tree(p.root);
    const Result list = p.build({"--list", "--only", "app.ico"});
    EXPECT_EQ(list.code, 0) << list.err;
    // An exact match of standard output: one line for the input and one for the output, with full
    // paths and no other text, so that a script can read it.
    EXPECT_EQ(list.out,
              "input " + p.dir.file("art/logo.png") + "\noutput " + p.dir.file("app.ico") + "\n");
    EXPECT_EQ(tree(p.root), before);
}

// Lays out a folder with four sets and two decoys, lets init write the project file, then loads,
// builds and checks it. The later parts cover the situations in which init must refuse.
TEST(ProjectInit, WritesAnOutputForEverySetFoundThatBuildAndCheckAccept) {
    const Project p;
    fs::create_directories(p.root / "app/src/main/res/mipmap-hdpi");
    save_picture(p.dir.file("app/src/main/res/mipmap-hdpi/ic_app.png"), 8, 8, 0);
    // The round variant stands beside the plain icon to show that the name found is ic_app,
    // without the suffix.
    save_picture(p.dir.file("app/src/main/res/mipmap-hdpi/ic_app_round.png"), 8, 8, 0);
    fs::create_directories(p.root / "ios/App.xcassets/AppIcon.appiconset");
    write_text(p.dir.file("ios/App.xcassets/AppIcon.appiconset/Contents.json"), "{}");
    fs::create_directories(p.root / "site");
    write_text(p.dir.file("site/site.webmanifest"), "{\"start_url\": \"/\"}");
    write_text(p.dir.file("site/favicon.ico"), "");
    // It links to mine.png and stands for a page of the user's own, which the warnings expected
    // below are about.
    write_text(p.dir.file("site/head.html"), "<link rel=\"icon\" href=\"mine.png\">");
    fs::create_directories(p.root / "win");
    // An empty file is enough to be found, as the expected list shows.
    write_text(p.dir.file("win/app.ico"), "");
    // The first decoy, a manifest inside node_modules, and the second, a JSON file whose name
    // merely ends in "manifest", must both stay out of the list.
    fs::create_directories(p.root / "node_modules/lib");
    write_text(p.dir.file("node_modules/lib/manifest.webmanifest"), "{}");
    write_text(p.dir.file("package-manifest.json"), "{}");

    const Result init = run_in(p.root, {"init", "art/logo.png"});
    ASSERT_EQ(init.code, 0) << init.err;
    // Loading the file instead of searching its text proves that what init wrote is a valid
    // project file.
    const ProjectFile file = LoadProjectFile(p.dir.file(kProjectFileName));
    std::vector<std::vector<std::string>> outputs;
    for (const ProjectOutput& output : file.outputs) {
        outputs.push_back({output.kind, output.path_text});
    }
    // The number and order of the outputs are compared as well. The Android entry names
    // app/src/main, the folder that holds res, not res itself.
    EXPECT_EQ(outputs, (std::vector<std::vector<std::string>>{{"preset", "app/src/main"},
                                                              {"preset", "ios/App.xcassets"},
                                                              {"preset", "site"},
                                                              {"ico", "win/app.ico"}}));
    EXPECT_EQ(file.outputs.at(0).command_line.at(1), "android");
    // Whole arguments are compared, so "ic_app_round" would not pass for "ic_app".
    EXPECT_NE(std::find(file.outputs[0].command_line.begin(), file.outputs[0].command_line.end(),
                        "ic_app"),
              file.outputs[0].command_line.end());
    EXPECT_EQ(file.outputs.at(1).command_line.at(1), "ios");
    EXPECT_EQ(file.outputs.at(2).command_line.at(1), "web");
    // The user's own head.html is there: the file and init both say a build replaces it.
    EXPECT_NE(read_text(p.dir.file(kProjectFileName)).find("a build replaces head.html"),
              std::string::npos);
    EXPECT_NE(init.err.find("a build replaces site/head.html"), std::string::npos) << init.err;

    // The build has to come before the check, because the files made above are only placeholders,
    // some of them empty.
    EXPECT_EQ(run_in(p.root, {"build"}).code, 0);
    const Result check = run_in(p.root, {"check"});
    EXPECT_EQ(check.code, 0) << check.out;

    // Never replaced, and never written through a link in its place.
    const std::string text = read_text(p.dir.file(kProjectFileName));
    const Result again = run_in(p.root, {"init", "art/logo.png"});
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(read_text(p.dir.file(kProjectFileName)), text);
    const TempDir other;
    // The link's target doesn't exist. A test that follows links would find nothing in the way,
    // and an ordinary open for writing would then create the target, so the absence of "victim"
    // shows that the link was not followed.
    fs::create_symlink(other.file("victim"), other.path() / kProjectFileName);
    EXPECT_EQ(run_in(other.path(), {"init"}).code, 2);
    EXPECT_FALSE(fs::exists(other.file("victim")));

    // SRC must lie in the folder, as every path of the file must.
    const TempDir bare;
    // A source outside the folder is refused both as an absolute path and as a relative one that
    // climbs out, and neither attempt leaves a project file.
    EXPECT_EQ(run_in(bare.path(), {"init", p.dir.file("art/logo.png")}).code, 2);
    EXPECT_EQ(run_in(bare.path(), {"init", "../logo.png"}).code, 2);
    EXPECT_FALSE(fs::exists(bare.path() / kProjectFileName));
}

// TOML text has to be UTF-8, so a path in another encoding can't be written to the project file. A
// source with such a name ends init, while a set that was merely found is left out with a message.
TEST(ProjectInit, NamesThatAreNotUtf8NeverMakeAFileThatDoesNotRead) {
    // In UTF-8 the byte E9 opens a sequence of three bytes, so at the end of a name it is invalid.
    const std::string latin1 = "caf\xE9";
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {"a source named in Latin-1", {"init", latin1 + ".png"}, 2, "is not UTF-8"},
        {"a set found under a folder named in Latin-1",
         {"init", "logo.png"},
         0,
         "left out: " + latin1 + ", whose name is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        save_picture(dir.file("logo.png"), 16, 16, 0);
        save_picture(dir.file(latin1 + ".png"), 16, 16, 0);
        // The folder for one density, even empty, is enough for init to notice the set and report
        // it as left out.
        fs::create_directories(dir.path() / latin1 / "res" / "mipmap-hdpi");
        fs::create_directories(dir.path() / "win");
        write_text(dir.file("win/app.ico"), "");
        const Result init = run_in(dir.path(), {c.args.begin(), c.args.end()});
        EXPECT_EQ(init.code, c.code) << init.err;
        EXPECT_NE(init.err.find(c.message), std::string::npos) << init.err;
        // A refused init must leave no project file behind, so there is nothing to load for this
        // case.
        if (c.code != 0) {
            EXPECT_FALSE(fs::exists(dir.path() / kProjectFileName));
            continue;
        }
        const ProjectFile file = LoadProjectFile(dir.file(kProjectFileName));
        // Asserted because the next line indexes the list. The one output left is the icon under
        // win, whose path is plain ASCII.
        ASSERT_EQ(file.outputs.size(), 1u);
        EXPECT_EQ(file.outputs[0].path_text, "win/app.ico");
    }
}

} // namespace
} // namespace tarnwick::testing
