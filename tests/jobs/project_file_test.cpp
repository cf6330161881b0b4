/*
 * Checks how the text of a TOML project file becomes one command line per [[output]] table, and
 * how mistakes in it are reported. Most tests build a Project, a temporary folder that holds a
 * source picture, and hand its parser a text; relative paths are resolved against that folder. A
 * good text is judged by the command lines of its outputs, a bad one by its error message. The
 * last two tests do without Project and work on files on disk: the search for a project file
 * upwards from a folder, and the loader's refusals.
 */
#include "jobs/project_file.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// A project folder with a source picture in it; the reader only checks that the source exists.
struct Project {
    TempDir dir;
    // Must stay declared after dir: members are initialized in order of declaration, and this one
    // reads the path of dir.
    std::string folder = dir.path().string();
    Project() {
        fs::create_directories(dir.path() / "art");
        write_text(dir.file("art/logo.png"), "not read by the reader");
    }
    // The text goes straight to the parser and no project file is written. The name given here
    // turns up in the positions, as in "tarnwick.toml:7:1".
    ProjectFile parse(const std::string& text) const {
        return ParseProjectFile(text, "tarnwick.toml", folder);
    }
    // Catches ProjectFileError alone, so an exception of another type escapes and fails the test
    // that called this.
    std::string error_of(const std::string& text) const {
        try {
            parse(text);
        } catch (const ProjectFileError& e) {
            return e.what();
        }
        // A text that parses yields this sentence, which matches none of the expected messages, so
        // the caller's comparison fails and prints it.
        return "(read without an error)";
    }
    // Joined with a plain "/" because the results are compared as strings, not as paths.
    std::string in(const std::string& relative) const { return folder + "/" + relative; }
};

// A command line with its options sorted: their order means nothing to the command.
std::vector<std::string> canonical(const std::vector<std::string>& line) {
    std::vector<std::string> positionals;
    std::vector<std::string> options;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Positionals keep their order, since it carries meaning: "preset", "file", source,
        // target.
        if (!line[i].starts_with("--")) {
            positionals.push_back(line[i]);
        } else if (i + 1 < line.size() && !line[i + 1].starts_with("--")) {
            // Option and value are joined into one string so that sorting cannot part them. Any
            // word after an option that does not begin with "--" counts as its value, so a flag
            // such as --legacy must be followed by another option or end the line; otherwise it
            // would take a positional with it.
            options.push_back(line[i] + " " + line[i + 1]);
            ++i;
        } else {
            options.push_back(line[i]);
        }
    }
    // Sorting also hides the order of repeated options: two --exclude values compare equal either
    // way round.
    std::sort(options.begin(), options.end());
    positionals.insert(positionals.end(), options.begin(), options.end());
    return positionals;
}

TEST(ProjectFile, EveryKindBecomesItsCommandLineWithTheDefaultsOfTheTop) {
    const Project p;
    const ProjectFile file = p.parse(R"(
source = "art/logo.png"
filter = "exact"
background = "#3A6EA5"
name = "app_icon"

[[output]]
kind = "preset"
preset = "android"
path = "android/res"

[[output]]
kind = "ico"
path = "windows/app.ico"
sizes = [16, 24, 256]
filter = "smooth"

[[output]]
kind = "icns"
path = "./mac/../mac/app.icns"

[[output]]
kind = "splash"
path = "splash"
sizes = ["1242x2688", "2048x2732"]
dark_background = "#101418"
logo_scale = 0.5
background = "#000000"

[[output]]
kind = "table"
path = "delphi/res"
resize_table = "tables/resizetable.dat"

[[output]]
kind = "dir"
path = "legacy"
exclude = ["vendor/**", "*.tmp.png"]

[[output]]
kind = "preset"
preset_file = "presets/mine.json"
legacy = true
path = "mine"
)");
    const std::string src = p.in("art/logo.png");
    using Line = std::vector<std::string>;
    // The filter default reaches all seven outputs, though ico replaces it with "smooth". The
    // background default shows up only for the two presets, as splash sets its own, and name only
    // for the presets. Integer or string sizes are joined by commas into one value, while each
    // exclude pattern gets its own --exclude. The dir output carries --no-follow-links although no
    // key asks for it.
    const std::vector<Line> expected = {
        {"preset", "android", src, p.in("android/res"), "--filter", "exact", "--background",
         "#3A6EA5", "--name", "app_icon"},
        {"ico", src, p.in("windows/app.ico"), "--sizes", "16,24,256", "--filter", "smooth"},
        {"icns", src, p.in("mac/app.icns"), "--filter", "exact"},
        {"splash", src, p.in("splash"), "--sizes", "1242x2688,2048x2732", "--dark-background",
         "#101418", "--logo-scale", "0.5", "--background", "#000000", "--filter", "exact"},
        {"table", src, p.in("delphi/res"), "--resize-table", p.in("tables/resizetable.dat"),
         "--filter", "exact"},
        {"dir", src, p.in("legacy"), "--no-follow-links", "--exclude", "vendor/**", "--exclude",
         "*.tmp.png", "--filter", "exact"},
        {"preset", "file", src, p.in("mine"), "--preset-file", p.in("presets/mine.json"),
         "--legacy", "--filter", "exact", "--background", "#3A6EA5", "--name", "app_icon"},
    };
    // Stops the test on a wrong count, because the loop indexes outputs by the length of expected.
    ASSERT_EQ(file.outputs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(canonical(file.outputs[i].command_line), canonical(expected[i]))
            << "output " << i + 1;
        // Outputs count from 1, the same number that messages such as "output 1 has no kind" use.
        EXPECT_EQ(file.outputs[i].index, i + 1);
    }
    // The path as written survives here, while the command line above holds the tidied form: "./"
    // goes, "mac/.." cancels out and mac/app.icns is left.
    EXPECT_EQ(file.outputs[2].path_text, "./mac/../mac/app.icns");
    EXPECT_EQ(file.outputs[0].where, "tarnwick.toml:7:1");
}

TEST(ProjectFile, EveryMistakeIsPlacedAndNamesItsKey) {
    const Project p;
    const std::string head = "source = \"art/logo.png\"\n";
    // Columns tell what a message points at. A bad kind is placed at its value (column 8 of kind =
    // "png"), a wrong type for other keys at the key (column 1), and a bad array item at the item:
    // in sizes = [16, "32"] the string starts at column 14. Something missing from an output is
    // placed at its [[output]] line.
    const struct Case {
        std::string text;
        std::string message; // the start of the error
    } cases[] = {
        {head + "[[output]]\nkind = \"ico\"\npath = \"a.ico\"\nsize = [16]\n",
         "tarnwick.toml:5:1: unknown key \"size\" for an output of kind ico"},
        {head + "frobnicate = 1\n[[output]]\nkind = \"ico\"\npath = \"a.ico\"\n",
         "tarnwick.toml:2:1: unknown key \"frobnicate\" at the top"},
        {head + "path = \"a.ico\"\n[[output]]\nkind = \"ico\"\n",
         "tarnwick.toml:2:1: unknown key \"path\" at the top (it belongs in an [[output]])"},
        {head + "[[output]]\nkind = \"png\"\npath = \"a\"\n",
         "tarnwick.toml:3:8: kind: unknown kind \"png\""},
        {head + "[[output]]\npath = \"a\"\n", "tarnwick.toml:2:1: output 1 has no kind"},
        {head + "[[output]]\nkind = 3\npath = \"a\"\n",
         "tarnwick.toml:3:8: kind must be a string, not an integer"},
        {head + "[[output]]\nkind = \"ico\"\npath = \"a.ico\"\nsizes = \"16,32\"\n",
         "tarnwick.toml:5:1: sizes must be an array of integers, not a string"},
        {head + "[[output]]\nkind = \"ico\"\npath = \"a.ico\"\nsizes = [16, \"32\"]\n",
         "tarnwick.toml:5:14: sizes must be an array of integers; this item is a string"},
        {head + "[[output]]\nkind = \"splash\"\npath = \"s\"\nsizes = [640]\n",
         "tarnwick.toml:5:10: sizes must be an array of strings; this item is an integer"},
        {head + "[[output]]\nkind = \"preset\"\npreset = \"web\"\npath = \"w\"\nlegacy = "
                "\"yes\"\n",
         "tarnwick.toml:6:1: legacy must be true or false, not a string"},
        {head + "[[output]]\nkind = \"splash\"\npath = \"s\"\nlogo_scale = \"big\"\n",
         "tarnwick.toml:5:1: logo_scale must be a number, not a string"},
        {head + "[[output]]\nkind = \"ico\"\n", "tarnwick.toml:2:1: output 1 (ico) has no path"},
        {"[[output]]\nkind = \"ico\"\npath = \"a.ico\"\n",
         "tarnwick.toml:1:1: output 1 (ico) has no source, and there is none at the top"},
        {"source = \"art/none.png\"\n[[output]]\nkind = \"ico\"\npath = \"a.ico\"\n",
         "tarnwick.toml:1:1: source: "},
        {head + "[[output]]\nkind = \"preset\"\npath = \"p\"\n",
         "tarnwick.toml:2:1: output 1 (preset) needs preset (a built-in name) or preset_file"},
        {head, "tarnwick.toml:1:1: no [[output]]"},
        {head + "output = 3\n", "tarnwick.toml:2:1: output must be an array of tables"},
        {head + "[[output]\n", "tarnwick.toml:2:"},
        {"source = \"art/logo.png\n", "tarnwick.toml:1:"},
        // Paths stay inside the project's folder.
        {head + "[[output]]\nkind = \"ico\"\npath = \"/tmp/a.ico\"\n",
         "tarnwick.toml:4:1: path: \"/tmp/a.ico\" is absolute"},
        {head + "[[output]]\nkind = \"ico\"\npath = \"a/../../a.ico\"\n",
         "tarnwick.toml:4:1: path: \"a/../../a.ico\" climbs above the project file's folder"},
        {"source = \"../logo.png\"\n[[output]]\nkind = \"ico\"\npath = \"a.ico\"\n",
         "tarnwick.toml:1:1: source: \"../logo.png\" climbs above"},
        {head + "[[output]]\nkind = \"ico\"\npath = \"\"\n",
         "tarnwick.toml:4:1: path: \"\" is empty"},
        {head + "[[output]]\nkind = \"table\"\npath = \"t\"\nfile_types = \"/etc/passwd\"\n",
         "tarnwick.toml:5:1: file_types: \"/etc/passwd\" is absolute"},
    };
    for (const Case& c : cases) {
        const std::string error = p.error_of(c.text);
        // Only the start is compared, so a case can leave the rest open; the two syntax errors fix
        // no more than the line. An error shorter than the expected text is safe for substr and
        // simply compares unequal.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.text;
    }
}

TEST(ProjectFile, ALinkLeadingOutOfTheFolderIsRefusedAndOneInsideIsTaken) {
    const Project p;
    const TempDir outside;
    // The paths through this link contain no "..", so looking at their text alone would accept
    // them; the link has to be resolved.
    fs::create_directory_symlink(outside.path(), p.dir.path() / "out");
    fs::create_directory(p.dir.path() / "real");
    fs::create_directory_symlink(p.dir.path() / "real", p.dir.path() / "in");
    // A link may be made before its target. The next line creates the target, so the source does
    // exist and is refused for where it lies.
    fs::create_symlink(outside.file("logo.png"), p.dir.path() / "art" / "far.png");
    write_text(outside.file("logo.png"), "x");
    const std::string head = "source = \"art/logo.png\"\n[[output]]\nkind = \"ico\"\n";

    EXPECT_NE(p.error_of(head + "path = \"out/a.ico\"\n").find("leads out of the folder"),
              std::string::npos);
    // The folders new and deeper do not exist, yet the link above them must still be noticed.
    EXPECT_NE(p.error_of(head + "path = \"out/new/deeper/a.ico\"\n").find("leads out"),
              std::string::npos);
    EXPECT_NE(p.error_of("source = \"art/far.png\"\n[[output]]\nkind = \"ico\"\npath = "
                         "\"a.ico\"\n")
                  .find("source: \"art/far.png\" leads out"),
              std::string::npos);
    // The accepted path keeps the link's name as written, in/a.ico and not real/a.ico.
    EXPECT_EQ(p.parse(head + "path = \"in/a.ico\"\n").outputs.at(0).path, p.in("in/a.ico"));
}

TEST(ProjectFile, AnOutputsOwnKeyOverridesTheDefaultAndDefaultsOfOtherKindsAreLeftOut) {
    const Project p;
    write_text(p.dir.file("art/other.png"), "x");
    // Both sizes and exclude are defaults that some outputs have no use for: exclude fits neither
    // ico nor icns, and sizes does not fit icns. They are dropped there without an error.
    const ProjectFile file = p.parse(R"(
source = "art/logo.png"
sizes = [32]
exclude = ["x/**"]

[[output]]
kind = "ico"
path = "a.ico"

[[output]]
kind = "ico"
source = "art/other.png"
path = "b.ico"
sizes = [16, 48]

[[output]]
kind = "icns"
path = "c.icns"
)");
    ASSERT_EQ(file.outputs.size(), 3u);
    // Compared without canonical, since one option at most leaves nothing to sort.
    EXPECT_EQ(
        file.outputs[0].command_line,
        (std::vector<std::string>{"ico", p.in("art/logo.png"), p.in("a.ico"), "--sizes", "32"}));
    // An output's own array replaces the default and is not added to it: 16,48 with no 32.
    EXPECT_EQ(file.outputs[1].command_line,
              (std::vector<std::string>{"ico", p.in("art/other.png"), p.in("b.ico"), "--sizes",
                                        "16,48"}));
    EXPECT_EQ(file.outputs[2].command_line,
              (std::vector<std::string>{"icns", p.in("art/logo.png"), p.in("c.icns")}));
}

TEST(ProjectFile, IsFoundInTheWorkingFolderOrTheNearestAbove) {
    const TempDir top;
    fs::create_directories(top.path() / "a" / "b" / "c");
    fs::create_directories(top.path() / "a" / tarnwick::kProjectFileName); // a folder: not it
    // An empty file is enough, as the search does not need valid contents.
    write_text(top.file(kProjectFileName), "");
    const std::string from = (top.path() / "a" / "b" / "c").string();
    // The search passes c and b, which hold nothing, and a, where the name belongs to a folder,
    // before it reaches top.
    const std::string found = FindProjectFile(from);
    // Both sides are made canonical because the temporary folder may itself be reached through a
    // link, which would give one file two spellings.
    EXPECT_EQ(fs::canonical(found), fs::canonical(top.path() / kProjectFileName));
    // A second file, nearer to the start, must now win over the one in top.
    write_text((top.path() / "a" / "b" / kProjectFileName).string(), "");
    EXPECT_EQ(fs::canonical(FindProjectFile(from)),
              fs::canonical(top.path() / "a" / "b" / kProjectFileName));
}

TEST(ProjectFile, AFileTooLargeOrMissingIsAProjectFileError) {
    const TempDir dir;
    // A missing file is reported with the same exception type as a mistake in the text, so a
    // caller can handle both in one place.
    EXPECT_THROW(LoadProjectFile(dir.file("none.toml")), ProjectFileError);
    write_text(dir.file("big.toml"), std::string(kMaxProjectFileBytes + 1, '#'));
    EXPECT_THROW(LoadProjectFile(dir.file("big.toml")), ProjectFileError);
}

} // namespace
} // namespace tarnwick::testing
