// Runs tarnwick-batch as a script would (tests/app/tool_run.h); standard input is /dev/null unless
// a test gives the tool a terminal.

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "raster/png_image.h"
#include "raster/render.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"
#include "tests/app/tool_run.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Runs the tool on a pseudo-terminal, typing `input`; everything it wrote comes back as `out`.
Result run_on_terminal(const std::vector<std::string>& args, const std::string& input) {
    // The argument list is built before the fork, so that the child does nothing but exec or exit.
    // `all` has to stay alive next to argv, which holds bare pointers.
    std::vector<std::string> all = tool_command(args);
    const std::vector<char*> argv = exec_list(all);
    // A fixed window of 100 columns by 24 rows keeps the output independent of the terminal the
    // tests are started from.
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    int master = -1;
    // The child gets the pseudo-terminal as standard input, output and error alike. That is why
    // both streams arrive mixed in `out` and `err` stays empty.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result r;
    if (pid < 0) {
        return r;
    }
    // The answer is typed before the tool has asked. The terminal keeps it until the tool reads,
    // so no waiting for the prompt is needed.
    if (!input.empty()) {
        const ssize_t written = ::write(master, input.data(), input.size());
        EXPECT_EQ(written, static_cast<ssize_t>(input.size()));
    }
    // The output is drained before waitpid: a child blocked on a full terminal buffer would never
    // exit, and the wait would never end.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break; // EIO once the child has gone
        }
        r.out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    // Follows the shell's convention: a child killed by signal 9 gives 137. A code of 127 means
    // that execv itself failed.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Writes a picture whose colour changes along both axes and whose alpha falls from row to row, so
// that a resampled result depends on where each pixel came from. Colour takes three bytes a pixel,
// while alpha lies in a scanline of its own. At the default size nothing wraps: x = 63 gives 252
// and y = 47 gives 235, with alpha 208. In larger pictures the casts wrap, so x = 64 starts again
// at 0.
void save_source(const std::string& path, int w = 64, int h = 48) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.Scanline(y)[3 * x] = static_cast<std::uint8_t>(x * 4);
            image.Scanline(y)[3 * x + 1] = static_cast<std::uint8_t>(y * 5);
            image.AlphaScanline(y)[x] = static_cast<std::uint8_t>(255 - y);
        }
    }
    image.SaveToFile(path);
}

TEST(Cli, HelpAndUsageErrors) {
    const Result help = run_tool({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: tarnwick-batch")) << help.out;
    EXPECT_EQ(help.err, "");
    // --version answers alone or among other options, and is a word after "--".
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"--quiet", "--version"}}) {
        const Result version = run_tool(args);
        EXPECT_EQ(version.code, 0);
        EXPECT_TRUE(version.out.starts_with("tarnwick-batch ")) << version.out;
    }
    // After "--" the word is taken as a command, and there is no such command, hence the usage
    // error.
    EXPECT_EQ(run_tool({"--", "--version"}).code, 2);

    TempDir tmp;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"paint"},
             {"render", "a.png", "10"},
             {"render", "a.png", "ten", "10", "o.png"},
             {"render", "a.png", "10", "99999999999", "o.png"},
             {"scan"},
             {"scan", ""},
             {"table", "a.png", tmp.str(), "extra"},
             {"--colour", "scan", "."},
             {"scan", "--resize-table", "t.dat", "."},
             {"table", "a.png", tmp.str(), "--file-types"},
             {"render", "a.png", "8", "8", "o.png", "--filter"},
             {"render", "a.png", "8", "8", "o.png", "--filter", "lanczos"},
             {"render", "a.png", "8", "8", "o.png", "--filter=Smooth"},
             {"scan", "--filter", "smooth", "."},
         }) {
        // Code 2 stands for a command line that cannot be accepted, code 1 for work that failed.
        // No a.png is made here, yet the answer is 2, so the arguments are judged before the
        // source is opened. The rows cover missing and surplus words, a number beyond 32 bits,
        // options given to the wrong command or without a value, and "Smooth", which fails because
        // filter names are case-sensitive.
        const Result r = run_tool(args);
        const std::string line = joined(args);
        EXPECT_EQ(r.code, 2) << line;
        EXPECT_NE(r.err.find("Usage: tarnwick-batch"), std::string::npos) << line;
        // The table rows name this folder as their output, so a refused command must leave it
        // empty.
        EXPECT_TRUE(tmp.entries().empty());
    }
}

TEST(Cli, RenderWritesOneTargetAndPrintsItsStatusLine) {
    TempDir tmp;
    save_source(tmp.file("src.png"));
    // 64 x 48 to 36 x 17 changes the proportions: the target gets exactly the size asked for,
    // width first.
    const Result r = run_tool({"render", tmp.file("src.png"), "36", "17", tmp.file("o.png")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto err = lines(r.err);
    // An ASSERT, because err[0] is read next and must exist.
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(is_status_line(err[0])) << err[0];
    EXPECT_TRUE(err[0].ends_with(" --> Resizing " + tmp.file("o.png")));
    TPngImage out;
    out.LoadFromFile(tmp.file("o.png"));
    EXPECT_EQ(out.Width(), 36);
    EXPECT_EQ(out.Height(), 17);
    EXPECT_EQ(out.Header().color_type, COLOR_RGBALPHA);

    const Result quiet =
        run_tool({"--quiet", "render", tmp.file("src.png"), "8", "8", tmp.file("q.png")});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");

    // A missing source is a failure of the work, so the code is 1 and the message stands alone,
    // without the usage text. No target may be left behind.
    const Result missing = run_tool({"render", tmp.file("none.png"), "8", "8", tmp.file("m.png")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err,
              "Cannot open file \"" + tmp.file("none.png") + "\". No such file or directory.\n");
    EXPECT_FALSE(fs::exists(tmp.file("m.png")));

    // Zero is a well-formed number, so it passes the argument check that stops "ten" with code 2
    // and fails later with code 1. The message appears in spite of --quiet, which silences status
    // lines but not errors.
    const Result zero =
        run_tool({"--quiet", "render", tmp.file("src.png"), "0", "8", tmp.file("z.png")});
    EXPECT_EQ(zero.code, 1);
    EXPECT_NE(zero.err, "");
    EXPECT_FALSE(fs::exists(tmp.file("z.png")));
}

// --filter picks the resampler of render, table and dir; without it they keep the exact bytes.
TEST(Cli, FilterPicksTheResamplerAndDefaultsToExact) {
    TempDir tmp;
    save_source(tmp.file("src.png"), 97, 61);
    // The source is read back from its file, so the expected bytes are rendered in this process
    // from the same picture the tool loads.
    TPngImage source;
    source.LoadFromFile(tmp.file("src.png"));
    struct Case {
        std::string name;
        std::vector<std::string> filter;
        ResampleMode mode;
    };
    // Covers no option at all, the two-word form and the "=" form. The first two must give
    // identical bytes, as both expect Exact.
    for (const Case& c : std::vector<Case>{
             {"none", {}, ResampleMode::Exact},
             {"exact", {"--filter", "exact"}, ResampleMode::Exact},
             {"smooth", {"--filter=smooth"}, ResampleMode::Smooth},
         }) {
        const std::string& name = c.name;
        std::vector<std::string> render = {"render", tmp.file("src.png"), "36", "17",
                                           tmp.file(name + ".png")};
        render.insert(render.end(), c.filter.begin(), c.filter.end());
        ASSERT_EQ(run_tool(render).code, 0) << name;
        // Whole files are compared, so a change in the PNG encoding would show here as well as a
        // change in the pixels.
        EXPECT_EQ(read_bytes(tmp.file(name + ".png")),
                  RenderTarget(source, 36, 17, false, nullptr, c.mode).png)
            << name;

        const std::string out = tmp.file("table-" + name);
        std::vector<std::string> table = {"--yes", "--quiet", "table", tmp.file("src.png"), out};
        table.insert(table.end(), c.filter.begin(), c.filter.end());
        ASSERT_EQ(run_tool(table).code, 0) << name;
        // With the fourth argument true, one call yields both the PNG and the icon file, which are
        // checked against the two files the tool writes for this size.
        const RenderedTarget icon = RenderTarget(source, 42, 42, true, nullptr, c.mode);
        EXPECT_EQ(read_bytes(out + "/FM_SplashImage_426x320.png"),
                  RenderTarget(source, 426, 320, false, nullptr, c.mode).png)
            << name;
        EXPECT_EQ(read_bytes(out + "/VCL_Icon_42x42.png"), icon.png) << name;
        EXPECT_EQ(read_bytes(out + "/VCL_Icon_42x42.ico"), icon.icon) << name;
    }
    // Without this the comparisons above would prove little: were both modes to give the same
    // bytes for this picture, a tool that ignored --filter would pass them.
    EXPECT_NE(read_bytes(tmp.file("none.png")), read_bytes(tmp.file("smooth.png")));

    // dir refreshes each listed file in the mode asked for.
    const std::string tree = tmp.file("tree");
    fs::create_directories(tree + "/a");
    // dir takes the target size from the file it replaces, so this one must come back as 20 x 30
    // whatever the size of the source.
    save_source(tree + "/a/icon.png", 20, 30);
    ASSERT_EQ(
        run_tool({"--yes", "--quiet", "--filter", "smooth", "dir", tmp.file("src.png"), tree}).code,
        0);
    EXPECT_EQ(read_bytes(tree + "/a/icon.png"),
              RenderTarget(source, 20, 30, false, nullptr, ResampleMode::Smooth).png);
    // verify compares with the render of the mode asked for.
    EXPECT_EQ(run_tool({"--filter", "smooth", "verify", tmp.file("src.png"), tree}).code, 0);
    // The same tree fails without the option: verify then renders in Exact mode, and the smooth
    // file differs from that.
    EXPECT_EQ(run_tool({"verify", tmp.file("src.png"), tree}).code, 1);
}

// An output folder the tool may not make is named with its own reason, not hidden behind the
// first file's "No such file or directory".
TEST(Cli, TableNamesAnOutputFolderItMayNotMake) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root makes folders anywhere; the unprivileged run covers this";
    }
    TempDir tmp;
    save_source(tmp.file("src.png"));
    const std::string locked = tmp.file("locked");
    // Mode 0555 lets the folder be entered and listed but not written, so making "out" inside it
    // fails. The mode is put back to 0755 right after the run, before any check, so that the
    // folder can be cleaned up.
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    const Result r = run_tool({"--yes", "--quiet", "table", tmp.file("src.png"), locked + "/out"});
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Cannot create file \"" + locked + "/out\". Permission denied.\n");
    EXPECT_TRUE(fs::is_empty(locked));
}

// A blank output folder would name files at the root of the file system (an empty argument
// is refused as a bad argument before that).
TEST(Cli, TableRefusesABlankOutputFolder) {
    TempDir tmp;
    save_source(tmp.file("src.png"));
    for (const std::string blank : {" ", "\t  "}) {
        // The blank text gets past the argument check, so the refusal carries code 1, where a
        // usage error would give 2.
        const Result r = run_tool({"--yes", "--quiet", "table", tmp.file("src.png"), blank});
        EXPECT_EQ(r.code, 1) << "[" << blank << "]";
        EXPECT_EQ(r.err, "The output directory is empty.\n");
    }
}

// The commands that write a set never replace the picture they read, whatever its name.
TEST(Cli, SetCommandsNeverOverwriteTheirSource) {
    TempDir tmp;
    // The name matters for the last case: preset is given a folder and not a file, so it meets its
    // source only because icon-512.png is a name it would write there.
    save_source(tmp.file("icon-512.png"));
    const auto before = read_bytes(tmp.file("icon-512.png"));
    const std::string src = tmp.file("icon-512.png");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"ico", src, src},
             {"icns", src, src},
             {"preset", "web", src, tmp.str()},
         }) {
        const Result r = run_tool(args);
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_NE(r.err.find("It is the source picture, which is never overwritten."),
                  std::string::npos)
            << r.err;
        // The message alone is not enough: the bytes show that the source was not truncated before
        // the refusal.
        EXPECT_EQ(read_bytes(src), before) << args[0];
    }
}

TEST(Cli, TableNeedsAnAnswerAndThenWritesTheDefaultSet) {
    TempDir tmp;
    save_source(tmp.file("src.png"));
    // The closing slash is deliberate. The last status line is later expected to be this text
    // followed directly by the file name, so no second slash may be put in.
    const std::string out = tmp.file("out") + "/";

    // Standard input is /dev/null here, so nobody can answer the question. The tool must stop with
    // code 2, point to --yes and make no folder.
    const Result refused = run_tool({"table", tmp.file("src.png"), out});
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(out));

    const Result r = run_tool({"table", "--yes", tmp.file("src.png"), out});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names.size(), 16u);
    const auto err = lines(r.err);
    // There are 13 status lines for 16 files because a line stands for a target, not for a file:
    // an icon target such as VCL_Icon_42x42 writes a .png and an .ico.
    ASSERT_EQ(err.size(), 13u) << r.err;
    for (const std::string& line : err) {
        EXPECT_TRUE(is_status_line(line)) << line;
    }
    EXPECT_TRUE(err.back().ends_with("--> Resizing " + out + "VCL_Icon_150x150.png"));

    // Runs into the folder filled just before, so this also shows that existing output files are
    // no obstacle.
    const Result quiet = run_tool({"table", "--yes", "--quiet", tmp.file("src.png"), out});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");

    const Result failing = run_tool({"table", "--yes", tmp.file("none.png"), out});
    EXPECT_EQ(failing.code, 1);
    EXPECT_TRUE(failing.err.ends_with("No such file or directory.\n")) << failing.err;
}

// Fills the table and saves it. The cells of a row go to columns 0, 1, 2 and so on, so they must
// be listed in the table's column order. Rows are inserted from last to first, which makes no
// difference for the single-row lists passed in this file.
void save_table(MemTable& table, const std::vector<std::vector<CellValue>>& rows,
                const std::string& path) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        table.Insert();
        for (std::size_t c = 0; c < it->size(); ++c) {
            table.SetCell(static_cast<int>(c), (*it)[c]);
        }
        table.Post();
    }
    table.SaveToBinaryFile(path);
}

TEST(Cli, TablesComeFromTheNamedFilesOrBesideTheProgram) {
    TempDir tmp;
    save_source(tmp.file("src.png"));
    {
        MemTable sizes(ResizeTableColumns());
        // Together the two rows give one file: prefix "P_", then 10x12 from the size row, then
        // ".png", which is P_10x12.png.
        save_table(sizes, {{CellValue{10}, CellValue{12}, CellValue{1}}}, tmp.file("sizes.dat"));
        MemTable types(FileTypeTableColumns());
        save_table(types,
                   {{CellValue{1}, CellValue{std::string("P_")}, CellValue{std::string(".png")}}},
                   tmp.file("types.dat"));
    }
    // One option is given as two words and the other with "=", so both spellings are tried in one
    // run.
    const Result named =
        run_tool({"table", "--yes", "--resize-table", tmp.file("sizes.dat"),
                  "--file-types=" + tmp.file("types.dat"), tmp.file("src.png"), tmp.file("named")});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(fs::directory_iterator(tmp.file("named"))->path().filename(), "P_10x12.png");

    // A copy of the program with table files beside it reads them, and leaves them as they were.
    const fs::path bin = tmp.path() / "bin";
    fs::create_directory(bin);
    fs::copy_file(TARNWICK_BATCH, bin / "tarnwick-batch");
    fs::copy_file(tmp.file("sizes.dat"), bin / "resizetable.dat");
    fs::copy_file(tmp.file("types.dat"), bin / "filetypes.dat");
    const auto before = read_bytes((bin / "resizetable.dat").string());
    // The second argument of run_tool picks the program to start. It has to be the copy, since the
    // tables are looked up beside the program that runs.
    const Result beside = run_tool({"table", "--yes", tmp.file("src.png"), tmp.file("beside")},
                                   (bin / "tarnwick-batch").string());
    EXPECT_EQ(beside.code, 0) << beside.err;
    EXPECT_TRUE(fs::exists(tmp.file("beside") + "/P_10x12.png"));
    EXPECT_EQ(read_bytes((bin / "resizetable.dat").string()), before);
    std::vector<std::string> bin_files;
    for (const auto& e : fs::directory_iterator(bin)) {
        bin_files.push_back(e.path().filename().string());
    }
    // The three are the program and its two tables.
    EXPECT_EQ(bin_files.size(), 3u); // no settings file, nothing new

    // A PNG file is no table. The run must fail while loading it, before the output folder is
    // made, and must not fall back to the default tables.
    const Result broken = run_tool({"table", "--yes", "--resize-table", tmp.file("src.png"),
                                    tmp.file("src.png"), tmp.file("broken")});
    EXPECT_EQ(broken.code, 1);
    EXPECT_FALSE(fs::exists(tmp.file("broken")));
}

// A FIFO where a table file is read would keep the command waiting for ever; it is refused at
// once, named or beside the program.
TEST(Cli, AFifoAsATableFileIsRefusedWithoutWaiting) {
    TempDir tmp;
    save_source(tmp.file("src.png"));
    // Nothing ever opens the other end of this pipe, so a plain open for reading would block.
    make_fifo(tmp.file("sizes.dat"));
    const Result named = run_tool({"table", "--yes", "--resize-table", tmp.file("sizes.dat"),
                                   tmp.file("src.png"), tmp.file("named")});
    EXPECT_EQ(named.code, 1);
    EXPECT_EQ(named.err,
              "Cannot open file \"" + tmp.file("sizes.dat") + "\". Not a regular file.\n");
    EXPECT_FALSE(fs::exists(tmp.file("named")));

    const fs::path bin = tmp.path() / "bin";
    fs::create_directory(bin);
    fs::copy_file(TARNWICK_BATCH, bin / "tarnwick-batch");
    make_fifo((bin / "resizetable.dat").string());
    // No option names the table this time. A FIFO in its place must count as an error and not as a
    // missing table, which would let the defaults step in.
    const Result beside = run_tool({"table", "--yes", tmp.file("src.png"), tmp.file("beside")},
                                   (bin / "tarnwick-batch").string());
    EXPECT_EQ(beside.code, 1);
    EXPECT_EQ(beside.err, "Cannot open file \"" + (bin / "resizetable.dat").string() +
                              "\". Not a regular file.\n");
    // The refusal must leave the node itself alone, neither removing it nor writing a fresh table
    // over it.
    EXPECT_TRUE(fs::is_fifo(bin / "resizetable.dat"));
    EXPECT_FALSE(fs::exists(tmp.file("beside")));
}

// Rendering onto a FIFO or a device node must not replace the node by a PNG file (as root onto
// /dev/null, the system's own); a FIFO as the source is refused like any file that is no picture.
TEST(Cli, RenderRefusesTargetsAndSourcesThatAreNotRegularFiles) {
    TempDir tmp;
    save_source(tmp.file("src.png"));
    make_fifo(tmp.file("fifo.png"));
    // The FIFO is tested everywhere. The device joins the list where mknod is allowed, which
    // usually takes root, so the list holds one or two targets.
    std::vector<std::string> targets = {tmp.file("fifo.png")};
    // A character device like /dev/null, where this process may make one.
    if (::mknod(tmp.file("null.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        targets.push_back(tmp.file("null.png"));
    } else {
        std::cout << "[ INFO     ] mknod not permitted here: the device case is not run\n";
    }
    for (const std::string& target : targets) {
        const Result r = run_tool({"--quiet", "render", tmp.file("src.png"), "36", "36", target});
        // The usual way to replace a file, by renaming a finished one over it, would succeed on
        // these nodes, so the tool has to look at the kind of target first.
        EXPECT_EQ(r.code, 1) << target;
        EXPECT_EQ(r.err, "Cannot create file \"" + target + "\". Not a regular file.\n");
    }
    EXPECT_TRUE(fs::is_fifo(tmp.file("fifo.png")));
    // A second entry means that the device was made. Otherwise there is no node to look at.
    if (targets.size() == 2) {
        EXPECT_TRUE(fs::is_character_file(tmp.file("null.png")));
    }

    // Now the FIFO is the source, so the message says "open" where a bad target says "create".
    const Result source =
        run_tool({"--quiet", "render", tmp.file("fifo.png"), "8", "8", tmp.file("o.png")});
    EXPECT_EQ(source.code, 1);
    EXPECT_EQ(source.err,
              "Cannot open file \"" + tmp.file("fifo.png") + "\". Not a regular file.\n");
    EXPECT_FALSE(fs::exists(tmp.file("o.png")));
}

TEST(Cli, ScanPrintsTheListAndDirOverwritesItButNotTheSource) {
    TempDir tmp;
    const fs::path tree = tmp.path() / "tree";
    fs::create_directories(tree / "sub");
    save_source((tree / "a.png").string(), 20, 10);
    // The capital extension checks that .PNG is found like .png, while notes.txt below must stay
    // out of the list.
    save_source((tree / "sub" / "b.PNG").string(), 7, 9);
    save_source((tree / "master.png").string(), 50, 50);
    write_text((tree / "notes.txt").string(), "x");

    const Result scan = run_tool({"scan", tree.string()});
    EXPECT_EQ(scan.code, 0) << scan.err;
    auto listed = lines(scan.out);
    // The order in which the scan meets the files is not part of the test, so both lists are
    // compared sorted.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::string>{tree.string() + "/a.png", tree.string() + "/master.png",
                                        tree.string() + "/sub/b.PNG"}));
    const auto err = lines(scan.err);
    // The paths go to standard output and the progress to standard error, so a script can pipe the
    // list. The first and last of the four lines frame the scan.
    ASSERT_EQ(err.size(), 4u);
    EXPECT_TRUE(err.front().ends_with("--> Begin scan dir: " + tree.string()));
    EXPECT_TRUE(err.back().ends_with("--> Done scan dir: " + tree.string()));

    const Result missing = run_tool({"scan", tmp.file("nowhere")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.ends_with("The specified path was not found.\n")) << missing.err;
    EXPECT_EQ(missing.out, "");

    const std::string master = (tree / "master.png").string();
    const auto master_before = read_bytes(master);
    const auto a_before = read_bytes((tree / "a.png").string());
    // dir overwrites files in place, so without --yes and without a terminal it must refuse, and
    // a.png must keep its bytes.
    const Result refused = run_tool({"dir", master, tree.string()});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(read_bytes((tree / "a.png").string()), a_before);

    // The source lies inside the tree it is applied to. dir must step over it with a notice and
    // still refresh the others.
    const Result dir = run_tool({"dir", "--yes", master, tree.string()});
    EXPECT_EQ(dir.code, 0) << dir.err;
    EXPECT_NE(dir.err.find("--> Skipping source image: " + master), std::string::npos) << dir.err;
    EXPECT_EQ(read_bytes(master), master_before);
    EXPECT_NE(read_bytes((tree / "a.png").string()), a_before);
    TPngImage b;
    b.LoadFromFile((tree / "sub" / "b.PNG").string());
    // b.PNG now holds the 50 x 50 master scaled to the size it had before, 7 x 9, so the
    // proportions follow the old file and not the source.
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Height(), 9);
}

TEST(Cli, OnATerminalAsksAndDrawsAProgressLine) {
    TempDir tmp;
    save_source(tmp.file("src.png"));

    // Saying no gives code 1, unlike the 2 of a run that has no terminal to ask on. The question
    // counts 13 targets, not the 16 files they produce.
    const Result cancel = run_on_terminal({"table", tmp.file("src.png"), tmp.file("c")}, "n\n");
    EXPECT_EQ(cancel.code, 1) << cancel.out;
    EXPECT_NE(cancel.out.find("Are you sure to generate 13"), std::string::npos) << cancel.out;
    EXPECT_NE(cancel.out.find("to output directory :" + tmp.file("c")), std::string::npos);
    EXPECT_NE(cancel.out.find("Cancelled."), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp.file("c")));

    // Enter alone accepts, so yes is the default answer.
    const Result ok = run_on_terminal({"table", tmp.file("src.png"), tmp.file("ok")}, "\n");
    EXPECT_EQ(ok.code, 0) << ok.out;
    EXPECT_NE(ok.out.find("file 13 of 13"), std::string::npos) << ok.out;
    EXPECT_EQ(ok.out.find("-->"), std::string::npos); // the bar replaces the status lines
    EXPECT_TRUE(fs::exists(tmp.file("ok") + "/VCL_Icon_150x150.ico"));

    // Byte 4 is Ctrl-D, which a terminal in line mode turns into end of input when the line is
    // empty. That must count as no, unlike the bare Enter above.
    const Result eof = run_on_terminal({"table", tmp.file("src.png"), tmp.file("eof")}, "\x04");
    EXPECT_EQ(eof.code, 1) << eof.out;
    EXPECT_FALSE(fs::exists(tmp.file("eof")));
}

TEST(Examples, LogoIsTheOutputOfItsProgram) {
    TempDir tmp;
    const std::string made = tmp.file("logo.png");
    // MAKE_LOGO is started in place of the batch tool, with the path to write as its one argument.
    const Result r = run_tool({made}, MAKE_LOGO);
    ASSERT_EQ(r.code, 0) << r.err;
    TPngImage fresh, kept;
    fresh.LoadFromFile(made);
    kept.LoadFromFile(EXAMPLES_DIR "/logo.png");
    // The header and size checks are ASSERTs because the loop below depends on them: it reads
    // alpha rows, and it walks both pictures by the size of the kept one.
    ASSERT_EQ(kept.Header().color_type, COLOR_RGBALPHA);
    ASSERT_GE(kept.Width(), 1024);
    ASSERT_GE(kept.Height(), 1024);
    ASSERT_EQ(fresh.Width(), kept.Width());
    ASSERT_EQ(fresh.Height(), kept.Height());
    bool soft_edge = false;
    for (int y = 0; y < kept.Height(); ++y) {
        const auto w = static_cast<std::size_t>(kept.Width());
        // Decoded rows are compared instead of file bytes, so a different compression of the same
        // pixels still passes. A row has three colour bytes a pixel, hence 3 * w, and w bytes of
        // alpha.
        ASSERT_EQ(std::memcmp(fresh.Scanline(y), kept.Scanline(y), 3 * w), 0) << "row " << y;
        ASSERT_EQ(std::memcmp(fresh.AlphaScanline(y), kept.AlphaScanline(y), w), 0) << "row " << y;
        for (std::size_t x = 0; x < w; ++x) {
            const auto a = kept.AlphaScanline(y)[x];
            // Set once a pixel is partly transparent, with alpha from 1 to 254. A logo cut out
            // with hard edges would have just 0 and 255.
            soft_edge = soft_edge || (a > 0 && a < 255);
        }
    }
    EXPECT_TRUE(soft_edge);
    EXPECT_EQ(kept.AlphaScanline(0)[0], 0); // transparent surroundings
}

} // namespace
} // namespace tarnwick::testing
