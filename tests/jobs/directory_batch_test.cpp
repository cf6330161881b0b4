/*
 * Exercises run_directory_scan and run_directory_batch on real temporary trees, with a FakeHost in
 * the window's place recording captions, statuses, renders and pumps. The scan turns the host's
 * base_dir into host.files, and the batch walks that list, so the Run tests fill the list by hand
 * and need no scan. With render_files off a render is only recorded; tests that compare file bytes
 * after a run turn it on. The host calls on_pump in the middle of a command, where tests start
 * nested commands, remove a directory or ask for a stop while the outer command still shares the
 * same list and source identity.
 */
#include "jobs/directory_batch.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/refresh.h"
#include "platform/error.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "tests/jobs/fake_host.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Events = std::vector<std::string>;

// Must equal FakeHost's initial caption: the tests of refused directories compare an untouched
// caption with it, and the others append their totals to it.
const std::string kCaption = "Run Resize Batch (directory)";

// Creates missing parents first, so "sub1/deeper/h.png" needs no setup of its own. The content is
// no PNG at all, which the scan tests rely on to show that a file is listed by its name and never
// opened as a picture.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    write_text(path.string(), "not a picture");
}

// Works on a copy, so the host's list keeps its walk order for the exact comparison that may
// follow.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The order the walk must give, built from the system's own listing order: a directory's files,
// then each subdirectory's whole subtree in turn.
void reference_walk(const std::string& dir, std::vector<std::string>& out) {
    // Subdirectories are held back until the listing loop has ended; recursing inside it would put
    // a subtree's files between the files of this directory. There is no check for cycles, so this
    // helper suits only trees without links leading back up.
    std::vector<std::string> subdirs;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // A base typed with a trailing slash gets no second one: "tree/" and "tree" both give
        // "tree/a.png".
        const std::string path = dir.ends_with('/') ? dir + name : dir + "/" + name;
        // The directory test comes before the extension test, so a directory called "dir.png" is
        // walked and not listed as a picture.
        if (entry.is_directory()) {
            subdirs.push_back(path);
        } else if (has_png_extension(path)) {
            out.push_back(path);
        }
    }
    for (const std::string& sub : subdirs) {
        reference_walk(sub, out);
    }
}

// Gives the message of a failed scan as text. A scan that succeeds yields "no error", which
// matches no expected message, and exceptions of types outside Error pass through and fail the
// test.
std::string scan_failure(FakeHost& host) {
    try {
        run_directory_scan(host);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// The dot must belong to the last path component, so "d.png/e" has no extension. A name may be all
// extension (".png"), a final dot counts as the extension ".", and the case is kept in the text
// but ignored when deciding whether it is a PNG.
TEST(ExtractFileExt, TakesTheTextFromTheLastDotOfTheName) {
    struct Case {
        std::string path, ext;
        bool png;
    } cases[] = {
        {"d/a.png", ".png", true},
        {"d/b.PNG", ".PNG", true},
        {"d/c.Png", ".Png", true},
        {"d/.png", ".png", true},
        {"d/x.png.bak", ".bak", false},
        {"d/d.pn", ".pn", false},
        {"d/e", "", false},
        {"d.png/e", "", false},
        {"d/f.", ".", false},
        {"d/g.pngx", ".pngx", false},
        {"d/h.p\xC3\xA9ng", ".p\xC3\xA9ng", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extract_file_ext(c.path), c.ext) << c.path;
        EXPECT_EQ(has_png_extension(c.path), c.png) << c.path;
    }
}

TEST(Scan, FindsEveryPngInWalkOrder) {
    TempDir tmp;
    const fs::path base = tmp.path() / "tree";
    // Fifteen files, of which eleven count. "x.png.bak", "d.pn", "e" and "f.txt" must be left out,
    // while hidden files and files in hidden directories are in.
    for (const char* name : {"a.png", "b.PNG", "c.Png", ".png", ".hidden.png", "x.png.bak", "d.pn",
                             "e", "f.txt", "sub1/g.png", "sub1/deeper/h.png", "sub1/deeper/i.png",
                             ".hiddendir/j.png", "dir.png/k.png", "sub2/l.png"}) {
        touch(base / name);
    }
    // Adds no file but does add a Begin and Done pair, making the seventh directory.
    fs::create_directories(base / "empty");

    for (const std::string& text : {base.string(), base.string() + "/"}) {
        FakeHost host;
        // A leftover entry that must be gone afterwards, since the scan clears the list before
        // filling it.
        host.files = {"stale"};
        host.base_dir = text;
        run_directory_scan(host);

        const std::string b = base.string() + "/";
        // Checked twice: here the set of files against a list written by hand, then the exact
        // order against the reference walk. The system's listing order is unspecified, so it
        // cannot be spelled out in the test.
        EXPECT_EQ(sorted(host.files),
                  sorted({b + "a.png", b + "b.PNG", b + "c.Png", b + ".png", b + ".hidden.png",
                          b + "sub1/g.png", b + "sub1/deeper/h.png", b + "sub1/deeper/i.png",
                          b + ".hiddendir/j.png", b + "dir.png/k.png", b + "sub2/l.png"}));
        std::vector<std::string> expected;
        reference_walk(text, expected);
        EXPECT_EQ(host.files, expected);

        // Begin and Done of each of the 7 directories, nested as the walk goes.
        const Events statuses = host.statuses();
        ASSERT_EQ(statuses.size(), 14u);
        EXPECT_EQ(statuses.front(), "status Begin scan dir: " + text);
        EXPECT_EQ(statuses.back(), "status Done scan dir: " + text);
        // Used as a stack of the directories begun but not done. Done must name the innermost one,
        // so "sub1/deeper" has to close before "sub1" does.
        std::vector<std::string> open;
        for (const std::string& s : statuses) {
            const std::string begin = "status Begin scan dir: ", done = "status Done scan dir: ";
            if (s.starts_with(begin)) {
                open.push_back(s.substr(begin.size()));
            } else {
                // An assertion that stops the test, because back() on an empty vector is
                // undefined.
                ASSERT_FALSE(open.empty());
                EXPECT_EQ(s.substr(done.size()), open.back());
                open.pop_back();
            }
        }
        EXPECT_TRUE(host.panel_visible);
        EXPECT_EQ(host.caption, kCaption + " - total 11 images");
    }
}

TEST(Scan, KeepsTheBaseTextAsTyped) {
    TempDir tmp;
    touch(tmp.path() / "rel" / "a.png");
    const fs::path old = fs::current_path();
    // A relative base is resolved against the current directory, which belongs to the whole
    // process, so the old one is put back before tmp is removed.
    fs::current_path(tmp.path());
    FakeHost host;
    host.base_dir = "rel";
    run_directory_scan(host);
    // The text already ends in a slash, so the name is simply appended and gives "./rel//a.png";
    // neither the leading "./" nor the double slash is tidied away. This second scan replaces the
    // first one's "rel/a.png".
    host.base_dir = "./rel//";
    run_directory_scan(host);
    fs::current_path(old);
    EXPECT_EQ(host.files, Events{"./rel//a.png"});
    EXPECT_EQ(host.only({"status"}).front(), "status Begin scan dir: rel");
}

TEST(Scan, FollowsDirectoryLinksButNotRoundACycle) {
    TempDir tmp;
    const fs::path base = tmp.path() / "tree";
    touch(base / "top.png");
    touch(base / "a" / "x.png");
    touch(base / "a" / "b" / "y.png");
    // A link's relative target is resolved from the directory holding the link, so from a/b two
    // steps up lead to the tree's base.
    fs::create_directory_symlink("../..", base / "a" / "b" / "up"); // the base itself
    fs::create_directory_symlink(".", base / "a" / "self");
    fs::create_directory_symlink("a", base / "c");    // a second way into a
    fs::create_symlink("a/x.png", base / "link.png"); // a link to a file is a file

    FakeHost host;
    host.base_dir = base.string();
    run_directory_scan(host);
    const std::string b = base.string() + "/";
    // The directory a is listed under both of its names, so having been visited before is no
    // reason to skip it; only a directory that is still open further up the current path is. That
    // drops "up" and "self" on both routes and leaves 2 files at the top, 2 under a and 2 under c.
    EXPECT_EQ(sorted(host.files), sorted({b + "top.png", b + "link.png", b + "a/x.png",
                                          b + "a/b/y.png", b + "c/x.png", b + "c/b/y.png"}));
    EXPECT_EQ(host.caption, kCaption + " - total 6 images");
}

TEST(Scan, EmptyTreeAndTheRunAfterIt) {
    TempDir tmp;
    FakeHost host;
    host.base_dir = tmp.str();
    run_directory_scan(host);
    EXPECT_EQ(host.events,
              (Events{"status Begin scan dir: " + tmp.str(), "status Done scan dir: " + tmp.str(),
                      "caption " + kCaption + " - total 0 images"}));
    EXPECT_TRUE(host.panel_visible);

    // Cleared so that the next comparison holds the batch's events alone. An empty list still asks
    // for confirmation and still ends with the "done" caption.
    host.events.clear();
    run_directory_batch(host, host.writer);
    EXPECT_EQ(host.events,
              (Events{"confirm Are you sure to overwrite 0in directory:\r\n" + tmp.str(),
                      "caption " + kCaption + " - total 0 images - done"}));
}

TEST(Scan, RefusesBadDirectoriesBeforeListingThem) {
    TempDir tmp;
    touch(tmp.path() / "file.png");
    // Length is judged on the text as typed: 4096 slashes name an existing directory and are
    // refused all the same. The explicit length 3 keeps the zero byte in the string, where a plain
    // literal would end after "a". An existing file is reported as not found, with or without a
    // slash after it.
    struct Case {
        std::string dir, message;
    } cases[] = {
        {"", "The path is empty"},
        {" \t ", "The path is empty"},
        {tmp.str() + std::string("a\0b", 3), "Invalid characters in path"},
        {tmp.str() + std::string(4096, 'x'), "The specified path is too long"},
        {tmp.str() + std::string(300, 'x'), "The specified path is too long"}, // one name too long
        {std::string(4096, '/'), "The specified path is too long"},            // expands to "/"
        {tmp.str() + "missing", "The specified path was not found"},
        {tmp.file("file.png"), "The specified path was not found"},
        {tmp.file("file.png") + "/", "The specified path was not found"},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.base_dir = c.dir;
        EXPECT_EQ(scan_failure(host), c.message) << c.dir;
        // Nothing listed, the panel and caption untouched, the failing directory's line shown.
        EXPECT_TRUE(host.files.empty());
        EXPECT_FALSE(host.panel_visible);
        EXPECT_EQ(host.caption, kCaption);
        EXPECT_EQ(host.status, "Begin scan dir: " + c.dir);
    }
}

TEST(Scan, ASecondScanReplacesTheListEvenWhenItFailsPartWay) {
    TempDir tmp;
    const fs::path base = tmp.path() / "tree";
    touch(base / "a.png");
    touch(base / "s1" / "b.png");
    touch(base / "s2" / "c.png");
    touch(base / "s3" / "d.png");
    FakeHost host;
    host.base_dir = base.string();
    run_directory_scan(host);
    ASSERT_EQ(host.files.size(), 4u);
    const std::string first_caption = host.caption;

    // The second scan loses the subdirectory it reaches second between being listed and being
    // entered.
    int seen = 0;
    // Filled from the status text, because which of s1, s2 and s3 is reached second depends on the
    // system's listing order.
    std::string lost;
    host.on_pump = [&](FakeHost& h) {
        // The "/s" in the prefix leaves out the base's own Begin line, and the count goes up only
        // when the prefix matches, so Done lines do not disturb it. The pump comes after the
        // status is set and before the directory is opened.
        if (h.status.starts_with("Begin scan dir: " + base.string() + "/s") && ++seen == 2) {
            lost = h.status.substr(std::string("Begin scan dir: ").size());
            fs::remove_all(lost);
        }
    };
    EXPECT_EQ(scan_failure(host), "The specified path was not found");
    EXPECT_EQ(host.status, "Begin scan dir: " + lost);
    // The four entries of the first scan are not brought back after the failure.
    EXPECT_EQ(host.files.size(), 2u); // a.png and the first subdirectory's file, nothing more
    // The total is put into the caption only once a scan has completed, so it still shows the
    // first scan's 4 images.
    EXPECT_EQ(host.caption, first_caption);
}

TEST(Scan, ReportsADirectoryItCannotRead) {
    // Permission bits do not stop root from listing a directory, so the failure could not be
    // provoked.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every directory";
    }
    TempDir tmp;
    touch(tmp.path() / "locked" / "a.png");
    fs::permissions(tmp.path() / "locked", fs::perms::none);
    FakeHost host;
    host.base_dir = tmp.str();
    const std::string message = scan_failure(host);
    // Restored right after the scan, before tmp goes out of scope, since a directory without
    // permissions cannot be listed and emptied.
    fs::permissions(tmp.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(message, "Cannot open directory \"" + tmp.str() + "locked\". Permission denied");
}

// A tree of listed files for the run: sizes chosen odd, one RGB, one greyscale.
struct RunTree {
    // Must stay the first member: members are initialised in declaration order, and the paths
    // below are made by calling tmp.
    TempDir tmp;
    std::string a = tmp.file("a.png"), b = tmp.file("b.png"), grey = tmp.file("grey.png");
    RunTree() {
        save_picture(a, 31, 17);
        save_picture(b, 9, 23, false);
        save_grey_png(grey, 12, 7);
    }
};

TEST(Run, OverwritesEachFileWithTheSourceAtItsOwnSize) {
    RunTree tree;
    FakeHost host;
    host.render_files = true;
    host.PngImage = make_picture(40, 30);
    host.files = {tree.a, tree.b, tree.grey};
    // Does not contain the listed files. The run shows this text in its question but takes the
    // paths from the list, so editing the directory after a scan does not redirect it.
    host.base_dir = "/edited/after/the/scan";
    run_directory_batch(host, host.writer);

    EXPECT_EQ(host.events.front(),
              "confirm Are you sure to overwrite 3in directory:\r\n/edited/after/the/scan");
    EXPECT_EQ(host.only({"caption"}),
              (Events{"caption " + kCaption + " - total 3 images - processing 1",
                      "caption " + kCaption + " - total 3 images - processing 2",
                      "caption " + kCaption + " - total 3 images - processing 3",
                      "caption " + kCaption + " - total 3 images - done"}));
    EXPECT_EQ(host.only({"render"}), (Events{"render 31x17 " + tree.a, "render 9x23 " + tree.b,
                                             "render 12x7 " + tree.grey}));
    // Each caption is painted by a pump before its file is read.
    EXPECT_EQ(host.events[1], "caption " + kCaption + " - total 3 images - processing 1");
    EXPECT_EQ(host.events[3], "pump");

    TempDir ref;
    // The expected bytes come from the real renderer, given the same source and size and writing
    // to a separate directory. Matching them also shows that each target kept its own dimensions,
    // for example 31x17 for a.png and not the source's 40x30.
    for (const auto& [path, w, h] :
         {std::tuple{tree.a, 31, 17}, std::tuple{tree.b, 9, 23}, std::tuple{tree.grey, 12, 7}}) {
        std::unique_ptr<TPngImage> dest;
        RenderToFile(host.PngImage, dest, w, h, ref.file("r.png"), [](const std::string&) {});
        EXPECT_EQ(read_bytes(path), read_bytes(ref.file("r.png"))) << path;
    }
    EXPECT_EQ(host.files.size(), 3u); // the list stays for another run
}

TEST(Run, StopsAtTheFirstFileThatFails) {
    RunTree tree;
    const std::string bad = tree.tmp.file("bad.png");
    write_text(bad, "not a picture");
    // Both copies of the old bytes must be read before the run, which is expected to change a.png
    // and never get as far as b.png.
    const auto b_before = read_bytes(tree.b);
    FakeHost host;
    host.render_files = true;
    host.PngImage = make_picture(40, 30);
    host.files = {tree.a, bad, tree.b};
    const auto a_before = read_bytes(tree.a);
    EXPECT_THROW(run_directory_batch(host, host.writer), Error);
    EXPECT_NE(read_bytes(tree.a), a_before);
    EXPECT_EQ(read_bytes(bad), (std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i',
                                                          'c', 't', 'u', 'r', 'e'}));
    EXPECT_EQ(read_bytes(tree.b), b_before);
    // The caption stays at the file that failed, the second of three; an error leaves the run
    // without a closing "done".
    EXPECT_EQ(host.caption, kCaption + " - total 3 images - processing 2");
}

TEST(Run, WithoutASourceFailsOnTheFirstFileLeavingItAlone) {
    RunTree tree;
    const auto before = read_bytes(tree.a);
    FakeHost host;
    host.render_files = true;
    // PngImage is left as constructed, with no picture loaded. The failure comes after the first
    // caption but before a.png is written.
    host.files = {tree.a, tree.b};
    try {
        run_directory_batch(host, host.writer);
        // Returns from the test and does not throw, so the handler below cannot mistake it for the
        // expected error.
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Division by zero");
    }
    EXPECT_EQ(read_bytes(tree.a), before);
    EXPECT_EQ(host.caption, kCaption + " - total 2 images - processing 1");
}

// The window's Cancel, seen by the walk after its pump: the file in hand is finished whole and
// the rest are left as they were, in the plain run and in the refresh alike.
TEST(Run, AStopEndsTheWalkBeforeTheNextFile) {
    // Both commands go through the same setup and checks; the name only labels a failure.
    const std::vector<std::pair<std::string, std::function<void(FakeHost&)>>> runs = {
        {"batch",
         [](FakeHost& host) {
             run_directory_batch(host, host.writer);
         }},
        {"refresh",
         [](FakeHost& host) {
             RefreshOptions options;
             options.skip_unchanged = true;
             const RefreshReport report =
                 run_directory_refresh(host, host.writer, options, {host.base_dir, 0});
             // A stop asked for by the user is not reported as an error.
             EXPECT_FALSE(report.error);
         }},
    };
    for (const auto& [name, run] : runs) {
        RunTree tree;
        const auto a_before = read_bytes(tree.a);
        const auto b_before = read_bytes(tree.b);
        const auto grey_before = read_bytes(tree.grey);
        FakeHost host;
        host.render_files = true;
        host.PngImage = make_picture(40, 30);
        host.files = {tree.a, tree.b, tree.grey};
        host.base_dir = tree.tmp.str();
        host.on_pump = [&](FakeHost& h) {
            // This status is pumped while a.png is in hand. The flag is looked at again only
            // before the next file, so a.png is completed and the final status says 1 of 3.
            if (h.status == "Resizing " + tree.a) {
                h.stop = true; // pressed while the first file was written
            }
        };
        run(host);
        EXPECT_NE(read_bytes(tree.a), a_before) << name;
        EXPECT_EQ(read_bytes(tree.b), b_before) << name;
        EXPECT_EQ(read_bytes(tree.grey), grey_before) << name;
        // The directory holds exactly the three original names, so the stopped run left no partial
        // or temporary file behind.
        EXPECT_EQ(tree.tmp.entries(), sorted({"a.png", "b.png", "grey.png"})) << name;
        EXPECT_EQ(host.status, "The run was stopped after 1 of 3 files.") << name;
        EXPECT_EQ(host.caption, kCaption + " - total 3 images - stopped") << name;
    }
}

TEST(Run, CancelChangesNothing) {
    RunTree tree;
    FakeHost host;
    host.answer = false;
    host.files = {tree.a};
    // Set by hand to what a scan of one file would have left, to show that refusing keeps it.
    host.caption = kCaption + " - total 1 images";
    run_directory_batch(host, host.writer);
    // The one event is the question itself: no caption, pump or render follows a refusal.
    EXPECT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.caption, kCaption + " - total 1 images");
    EXPECT_EQ(host.files, Events{tree.a});
}

TEST(Run, NeverWritesOverTheSourceFile) {
    RunTree tree;
    const std::string hard = tree.tmp.file("hard.png");
    const std::string soft = tree.tmp.file("soft.png");
    fs::create_hard_link(tree.b, hard);
    fs::create_symlink(tree.b, soft);
    const auto source_bytes = read_bytes(tree.b);

    FakeHost host;
    host.render_files = true;
    host.PngImage.LoadFromFile(tree.b);
    // The source is recognised by the identity of the file and not by its path, which is why the
    // hard link and the symbolic link are skipped along with b.png itself.
    host.source_identity = identify_file(tree.b);
    host.files = {tree.a, tree.b, hard, soft, tree.grey};
    run_directory_batch(host, host.writer);

    EXPECT_EQ(host.only({"render"}),
              (Events{"render 31x17 " + tree.a, "render 12x7 " + tree.grey}));
    const Events statuses = host.statuses();
    for (const std::string& path : {tree.b, hard, soft}) {
        EXPECT_NE(
            std::find(statuses.begin(), statuses.end(), "status Skipping source image: " + path),
            statuses.end())
            << path;
    }
    EXPECT_EQ(read_bytes(tree.b), source_bytes);
    // The link must not have been replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(soft));
    // Skipped entries count and are captioned like the others.
    EXPECT_EQ(host.only({"caption"}).size(), 6u);
    EXPECT_EQ(host.caption, kCaption + " - total 5 images - done");
}

TEST(RunConcurrency, ANestedScanThatShortensTheListEndsTheRunCleanly) {
    RunTree tree;
    TempDir empty;
    FakeHost host;
    host.files = {tree.a, tree.b, tree.grey};
    host.on_pump = [&](FakeHost& h) {
        // The test on base_dir makes this happen once. It is set before the nested scan starts, so
        // that scan's own pumps, which still see the caption "processing 2", do not start another.
        if (h.caption.ends_with("processing 2") && h.base_dir.empty()) {
            h.base_dir = empty.str();
            run_directory_scan(h);
        }
    };
    run_directory_batch(host, host.writer);
    // The list is emptied at the second step's pump, before its entry is read. The run finds
    // nothing at that position and ends, and the closing caption counts the list as it is now,
    // hence 0 images.
    EXPECT_EQ(host.only({"render"}), Events{"render 31x17 " + tree.a});
    EXPECT_EQ(host.caption, kCaption + " - total 0 images - done");
}

TEST(RunConcurrency, ANestedScanThatReplacesTheListIsFollowed) {
    RunTree tree;
    TempDir other;
    save_picture(other.file("z.png"), 5, 6);
    FakeHost host;
    host.files = {tree.a, tree.b, tree.grey};
    // Acts at the first pump only, so the pumps of the nested scan, numbered from 2 on, do not
    // start it again.
    host.on_pump = at_pump(1, [&](FakeHost& h) {
        h.base_dir = other.str();
        run_directory_scan(h);
    });
    run_directory_batch(host, host.writer);
    // The first entry is read after the pump, so it is already the new list's.
    EXPECT_EQ(host.only({"render"}), Events{"render 5x6 " + other.file("z.png")});
    EXPECT_EQ(host.caption, kCaption + " - total 1 images - done");
}

TEST(RunConcurrency, ANestedRunAndANewSourceMeanwhile) {
    RunTree tree;
    FakeHost host;
    host.files = {tree.a, tree.b};
    // At the first pump the user starts the run again; at the nested run's first pump, opens
    // b.png as the new source. The nested run does both files except b; the outer run then does
    // its first file again and skips b too.
    host.on_pump = [&](FakeHost& h) {
        if (h.pumps == 1) {
            run_directory_batch(h, h.writer);
        } else if (h.pumps == 2) {
            h.source_identity = identify_file(tree.b);
        }
    };
    run_directory_batch(host, host.writer);
    // The first three events are the nested run's and the last three the outer run's. The outer
    // run began with no source set and still skips b.png, so the source identity is asked for at
    // each file and not once at the start.
    EXPECT_EQ(host.only({"render", "status"}),
              (Events{"status Resizing " + tree.a, "render 31x17 " + tree.a,
                      "status Skipping source image: " + tree.b, "status Resizing " + tree.a,
                      "render 31x17 " + tree.a, "status Skipping source image: " + tree.b}));
}

TEST(ScanConcurrency, ANestedScanMeanwhileLeavesTheOuterScanAppendingToItsList) {
    TempDir tmp;
    const fs::path base = tmp.path() / "tree";
    touch(base / "a.png");
    touch(base / "sub" / "b.png");
    TempDir other;
    touch(other.path() / "z.png");

    FakeHost host;
    host.base_dir = base.string();
    host.on_pump = [&](FakeHost& h) {
        // At this moment a.png is already in the list, since files come before subdirectories, and
        // "sub" has been announced but not yet opened.
        if (h.status == "Begin scan dir: " + base.string() + "/sub") {
            h.on_pump = nullptr;
            h.base_dir = other.str();
            run_directory_scan(h);
        }
    };
    run_directory_scan(host);
    // The nested scan clears the shared list, losing a.png, and adds z.png. The outer scan then
    // goes on through its own tree, unaffected by the changed base_dir, and appends b.png. It sets
    // the caption last, counting both entries.
    EXPECT_EQ(host.files, (Events{other.file("z.png"), base.string() + "/sub/b.png"}));
    EXPECT_EQ(host.caption, kCaption + " - total 2 images");
}

} // namespace
} // namespace tarnwick::testing
