// The directory refresh of tarnwick-batch over one small tree: nested and hidden folders, a file
// link and a folder link, two damaged PNGs, a read-only file and a folder to exclude. Each test
// makes the tree afresh and runs the tool as a script would.

#include <algorithm>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/backup.h"
#include "raster/png_image.h"
#include "tests/app/pictures.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// A picture of its own for each seed, so that a refresh changes every file.
void save_picture(const std::string& path, int w, int h, int seed) {
    // Each value in the array depends on the seed, so even the pixel at 0,0 differs between two
    // pictures: seed 3 gives 3, 9, 33, 252 and seed 5 gives 5, 15, 55, 250. Tests that swap one
    // seed for another at the same size rely on this.
    save_rgba_picture(path, w, h, [seed](int x, int y) {
        return std::array<int, 4>{x * 9 + seed, y * 7 + seed * 3, seed * 11, 255 - y - seed};
    });
}

// The source picture and the backup folder lie beside `root`, not in it, so a snapshot of the tree
// doesn't see them and the backup passes the tool's check against folders inside the tree. The
// members are initialised in the order declared, and the three strings are built from `tmp`, so
// `tmp` has to stay first.
struct Tree {
    TempDir tmp;
    std::string root = (tmp.path() / "tree").string();
    std::string source = tmp.file("logo.png");
    std::string backup = tmp.file("backup");

    // With links followed the tool meets eleven PNG paths. Eight load: top.png, a/x.png,
    // a/b/y.PNG, the two under vendor, .hidden/h.png, link.png and linkdir/y.PNG. Three fail:
    // a/bad.png, a/b/cut.png and linkdir/cut.png. The counts expected in the tests below come from
    // this list, so a file added here changes them.
    Tree() {
        save_picture(source, 64, 48, 0);
        fs::create_directories(root + "/a/b");
        fs::create_directories(root + "/vendor/deep");
        fs::create_directories(root + "/.hidden");
        save_picture(root + "/top.png", 20, 10, 1);
        save_picture(root + "/a/x.png", 24, 20, 2);
        save_picture(root + "/a/b/y.PNG", 7, 9, 3);
        save_picture(root + "/vendor/v.png", 8, 8, 4);
        save_picture(root + "/vendor/deep/w.png", 3, 5, 5);
        save_picture(root + "/.hidden/h.png", 5, 5, 6);
        write_text(root + "/a/bad.png", "not a picture at all");
        const auto whole = read_bytes(root + "/top.png");
        // The PNG signature and header chunk take 33 bytes, so a cut at 60 leaves a file that
        // starts as a proper PNG and breaks off later, unlike a/bad.png, which is wrong from its
        // first byte.
        write_bytes(root + "/a/b/cut.png",
                    std::vector<std::uint8_t>(whole.begin(), whole.begin() + 60));
        write_text(root + "/notes.txt", "left alone");
        // Made read-only only after it is written; the mode is 0444, which the backup test expects
        // to find again after the refresh.
        fs::permissions(root + "/a/x.png",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // A relative target is resolved from the folder that holds the link, so both links keep
        // pointing inside the tree wherever the temporary folder is.
        fs::create_symlink("a/x.png", root + "/link.png");
        fs::create_symlink("a/b", root + "/linkdir");
    }

    std::string path(const std::string& relative) const { return root + "/" + relative; }
};

// What is compared for one path. Fields that don't apply keep their defaults: `bytes` is filled
// only for files, and `link` only for links.
struct Entry {
    std::string kind; // file, link, dir
    std::vector<std::uint8_t> bytes;
    std::string link;
    unsigned mode = 0;
    std::int64_t mtime_ns = 0;
    // Compares every field, so equal snapshots mean equal contents, modes and link targets, and
    // equal times where `snapshot` keeps them.
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this by its name and namespace when it prints a failed comparison. It gives the
// number of bytes, not the bytes, so two entries that differ only in their pixels can print alike.
// The switch back to `std::dec` keeps the time from being printed in octal like the mode.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.kind << " " << e.bytes.size() << " bytes" << (e.link.empty() ? "" : " -> " + e.link)
        << " mode " << std::oct << e.mode << std::dec << " mtime " << e.mtime_ns;
}

// Everything under `root` as the disk has it, links not followed. Folder times change whenever a
// file in them is replaced, so they count only where nothing at all may have been written.
std::map<std::string, Entry> snapshot(const std::string& root, bool folder_times) {
    std::map<std::string, Entry> out;
    // Without an option to follow links the iterator doesn't enter linkdir, so the files of a/b
    // appear once, under their real paths.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(item.path().c_str(), &st), 0);
        Entry e;
        // Drops the file type bits and keeps the permissions with the set-user, set-group and
        // sticky bits.
        e.mode = st.st_mode & 07777;
        // Seconds and nanoseconds in one number: the time that `set_old_times` sets, 1000000000 s
        // and 5 ns, becomes 1000000000000000005, well within 64 bits.
        e.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
        if (S_ISLNK(st.st_mode)) {
            e.kind = "link";
            e.link = fs::read_symlink(item.path()).string();
            // A link counts by its target and mode alone, so its own time never makes two
            // snapshots differ.
            e.mtime_ns = 0;
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = "dir";
            if (!folder_times) {
                e.mtime_ns = 0;
            }
        } else {
            e.kind = "file";
            e.bytes = read_bytes(item.path().string());
        }
        // Keys are relative to `root`, such as "a/b/y.PNG", which lets tests look up an entry
        // without knowing the temporary folder.
        out[item.path().lexically_relative(root).string()] = e;
    }
    return out;
}

// A plain text search, not a JSON parser: it relies on the tool writing no space after the colon.
// The closing quote is part of the text searched for, so a longer action that starts the same way
// doesn't match.
std::vector<std::string> json_lines_with(const std::string& out, const std::string& action) {
    std::vector<std::string> found;
    for (const std::string& line : lines(out)) {
        if (contains(line, "\"action\":\"" + action + "\"")) {
            found.push_back(line);
        }
    }
    return found;
}

// Gives each real file a time far in the past, so that a later rewrite shows in a snapshot even
// when the bytes come out the same. The assertion leaves only this function when it fails; the
// calling test goes on.
void set_old_times(const std::string& root) {
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // `is_regular_file` looks through a link to its target, so the second test is what leaves
        // link.png out.
        if (item.is_regular_file() && !item.is_symlink()) {
            const timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
            ASSERT_EQ(::utimensat(AT_FDCWD, item.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
}

// Runs the tool twice with the same options, first dry and then for real, and holds the two
// outputs against each other and against snapshots of the disk. Each case has its own tree, since
// the real run changes it.
TEST(Refresh, ADryRunWritesNothingAndPredictsTheRunLineByLine) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool refreshed_before; // the tree was refreshed once, so most files are unchanged
    };
    const Case cases[] = {
        {"plain: stops at the first damaged file", {}, false},
        {"keep going", {"--keep-going"}, false},
        {"exclude", {"--keep-going", "--exclude", "vendor", "--exclude", "**/cut.png"}, false},
        {"links not followed", {"--keep-going", "--no-follow-links"}, false},
        {"skip unchanged", {"--keep-going", "--skip-unchanged"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        if (c.refreshed_before) {
            // Exit code 1 is the expected result here, because the damaged files fail even though
            // the rest is refreshed.
            ASSERT_EQ(run_tool({"dir", "--yes", "--keep-going", tree.source, tree.root}).code, 1);
            save_picture(tree.path("top.png"), 20, 10, 9); // one stale file again
        }
        // Folder times are included because a temporary file made and removed again would leave no
        // other trace than the changed time of its folder.
        const auto before = snapshot(tree.root, true);
        std::vector<std::string> dry = {"dir", "--dry-run", "--json"};
        dry.insert(dry.end(), c.options.begin(), c.options.end());
        dry.insert(dry.end(), {tree.source, tree.root});
        const Result plan = run_tool(dry);
        EXPECT_EQ(snapshot(tree.root, true), before) << "the dry run wrote";
        EXPECT_FALSE(fs::exists(tree.backup));

        std::vector<std::string> real = {"dir", "--yes", "--json"};
        real.insert(real.end(), c.options.begin(), c.options.end());
        real.insert(real.end(), {tree.source, tree.root});
        const Result run = run_tool(real);
        EXPECT_EQ(lines(run.out), lines(plan.out)) << plan.err << run.err;
        EXPECT_EQ(run.code, plan.code);
        EXPECT_FALSE(json_lines_with(plan.out, "summary").empty());

        // What the plan says is what the disk shows: refreshed files changed, the rest did not.
        const auto after = snapshot(tree.root, false);
        for (const std::string& line : lines(plan.out)) {
            // The text searched for is 8 characters long, so the path starts at `start + 8` and
            // ends before the next quote. In a line that begins {"path":"/t/top.png", `start` is 1
            // and the path is taken from position 9. The summary has no path and is passed over.
            const auto start = line.find("\"path\":\"");
            if (start == std::string::npos) {
                continue;
            }
            const std::string path = line.substr(start + 8, line.find('"', start + 8) - start - 8);
            // Resolving links turns linkdir/y.PNG into a/b/y.PNG and link.png into a/x.png, which
            // are keys of the snapshot that hold bytes. The root is resolved as well, in case the
            // temporary folder is itself reached through a link.
            const std::string rel = fs::relative(fs::canonical(path), fs::canonical(tree.root));
            const bool refreshed = contains(line, "\"action\":\"refresh\"");
            // A file with two paths can be left alone under one and refreshed under the other.
            // With --no-follow-links, link.png is skipped while a/x.png, the same file, is
            // refreshed, so an unchanged file can't be demanded for these paths.
            if (!refreshed && !contains(path, "linkdir") && rel != "a/x.png") {
                EXPECT_EQ(after.at(rel).bytes, before.at(rel).bytes) << line;
                EXPECT_EQ(after.at(rel).mtime_ns, before.at(rel).mtime_ns) << line;
            }
            if (refreshed) {
                EXPECT_NE(after.at(rel).bytes, before.at(rel).bytes) << line;
            }
        }
    }
}

TEST(Refresh, TheTextPlanNamesEveryActionAndASummary) {
    Tree tree;
    const Result plan = run_tool({"dir", "--dry-run", "--keep-going", "--no-follow-links",
                                  "--exclude", "vendor", tree.source, tree.root});
    EXPECT_EQ(plan.code, 1) << plan.err; // the plan holds files that fail
    const auto out = lines(plan.out);
    // A whole line is compared, so the columns count: the action is padded to 8 characters and the
    // size to 12, with a dash where there is no size.
    EXPECT_NE(std::find(out.begin(), out.end(), "refresh 20x10       " + tree.path("top.png")),
              out.end())
        << plan.out;
    EXPECT_NE(std::find(out.begin(), out.end(),
                        "skip    -           " + tree.path("link.png") + " (a link, not followed)"),
              out.end())
        << plan.out;
    EXPECT_TRUE(
        contains(plan.out, "fail    -           " + tree.path("a/bad.png") + ": Invalid PNG file"))
        << plan.out;
    // Refreshed are top.png, a/x.png, a/b/y.PNG and .hidden/h.png; skipped is link.png; the
    // failures are a/bad.png and a/b/cut.png. Excluding vendor counts the two files below it, not
    // the folder, and linkdir, which isn't entered, adds to no count.
    EXPECT_EQ(out.back(), "4 to refresh, 1 skipped, 2 failures, 2 excluded");
}

TEST(Refresh, BackupThenRestoreGivesTheTreeBackByteForByte) {
    Tree tree;
    // Replacing files and putting them back changes folder times, so these are left out. File
    // times stay in, which means that a restore has to bring back the times and modes along with
    // the bytes.
    const auto before = snapshot(tree.root, false);
    const Result run = run_tool({"dir", "--yes", "--keep-going", "--json", "--backup", tree.backup,
                                 tree.source, tree.root});
    EXPECT_EQ(run.code, 1) << run.err; // the damaged files
    EXPECT_NE(snapshot(tree.root, false), before);
    EXPECT_EQ(fs::status(tree.path("a/x.png")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const Manifest manifest = parse_manifest(read_text(tree.backup + "/manifest.json"));
    // The manifest has an entry for each refreshed path, not for each file on disk: a/x.png and
    // link.png both count, as do a/b/y.PNG and linkdir/y.PNG. The comparison after the restore
    // therefore also shows that a file refreshed twice gets its first contents back.
    EXPECT_EQ(manifest.files.size(), json_lines_with(run.out, "refresh").size());

    const Result restore = run_tool({"restore", tree.backup, tree.root});
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(snapshot(tree.root, false), before);
    EXPECT_TRUE(contains(restore.out, "restored a/x.png\n")) << restore.out;
    EXPECT_TRUE(contains(restore.out, std::to_string(manifest.files.size()) + " files restored"));
}

TEST(Refresh, RestoreRefusesAFileChangedSinceTheRefreshUnlessForced) {
    Tree tree;
    const auto before = snapshot(tree.root, false);
    ASSERT_EQ(
        run_tool({"dir", "--yes", "--keep-going", "--backup", tree.backup, tree.source, tree.root})
            .code,
        1);
    // Kept to show that the refusal covers everything: top.png is the only file edited, yet
    // a/x.png, which could have been restored, must stay as the refresh left it.
    const auto refreshed_x = read_bytes(tree.path("a/x.png"));
    write_text(tree.path("top.png"), "edited by hand");

    const Result refused = run_tool({"restore", tree.backup, tree.root});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(contains(refused.err, "1 file has changed since the refresh, so nothing was "
                                      "restored; --force overwrites them:\n  top.png"))
        << refused.err;
    EXPECT_EQ(read_bytes(tree.path("a/x.png")), refreshed_x) << "restored in spite of the refusal";
    EXPECT_EQ(read_text(tree.path("top.png")), "edited by hand");

    const Result forced = run_tool({"restore", "--force", tree.backup, tree.root});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(snapshot(tree.root, false), before);

    // A folder removed since is made again, with force.
    fs::remove_all(tree.path(".hidden"));
    EXPECT_EQ(run_tool({"restore", tree.backup, tree.root}).code, 1);
    EXPECT_FALSE(fs::exists(tree.path(".hidden")));
    const Result remade = run_tool({"restore", "--force", tree.backup, tree.root});
    EXPECT_EQ(remade.code, 0) << remade.err;
    EXPECT_EQ(snapshot(tree.root, false), before);

    // A copy in the backup that no longer matches its manifest is never put back.
    write_text(tree.backup + "/a/x.png", "damaged copy");
    // The option overrides changes made in the tree, but not a mismatch within the backup itself.
    const Result damaged = run_tool({"restore", "--force", tree.backup, tree.root});
    EXPECT_EQ(damaged.code, 1);
    EXPECT_TRUE(contains(damaged.err, "does not match its manifest entry")) << damaged.err;
    // The tree was already back in its first state, so equality here means that the failed restore
    // touched nothing.
    EXPECT_EQ(snapshot(tree.root, false), before);
}

TEST(Refresh, VerifyTellsUpToDateStaleAndBadUse) {
    Tree tree;
    const std::vector<std::string> skip_damaged = {"--exclude", "a/bad.png", "--exclude",
                                                   "**/cut.png"};
    // Puts the options between the command and its two operands, so each call below names only
    // what is special to it.
    auto verify = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"verify"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {tree.source, tree.root});
        return run_tool(args);
    };
    EXPECT_EQ(verify(skip_damaged).code, 1) << "before the refresh every file is stale";
    const Result with_damaged = verify({});
    EXPECT_EQ(with_damaged.code, 1);
    EXPECT_TRUE(contains(with_damaged.out, tree.path("a/bad.png") + ": Invalid PNG file"));

    ASSERT_EQ(run_tool({"dir", "--yes", "--keep-going", tree.source, tree.root}).code, 1);
    const Result fresh = verify(skip_damaged);
    EXPECT_EQ(fresh.code, 0) << fresh.out << fresh.err;
    // The leading space keeps a count such as "10 stale" from passing as none.
    EXPECT_TRUE(contains(fresh.out, " 0 stale")) << fresh.out;
    const auto before = snapshot(tree.root, true);

    save_picture(tree.path("a/b/y.PNG"), 7, 9, 5); // the same size, other pixels
    const Result stale = verify(skip_damaged);
    EXPECT_EQ(stale.code, 1);
    // Reached twice: itself and through the folder link.
    EXPECT_TRUE(contains(stale.out, "stale      7x9         " + tree.path("a/b/y.PNG") +
                                        ": differs from the source\n"))
        << stale.out;
    EXPECT_TRUE(contains(stale.out, tree.path("linkdir/y.PNG")));
    std::vector<std::string> json = skip_damaged;
    json.push_back("--json");
    const Result as_json = verify(json);
    EXPECT_TRUE(contains(as_json.out, "{\"path\":\"" + tree.path("a/b/y.PNG") +
                                          "\",\"width\":7,\"height\":9,\"action\":\"stale\""))
        << as_json.out;
    // Up to date are top.png, a/x.png, link.png, the two under vendor and .hidden/h.png. The
    // changed picture is stale under both its paths. The three excluded are a/bad.png and cut.png,
    // which the second pattern matches in a/b and again in linkdir.
    EXPECT_EQ(lines(as_json.out).back(), "{\"action\":\"summary\",\"up-to-date\":6,\"stale\":2,"
                                         "\"fail\":0,\"skip\":0,\"excluded\":3}");

    // Options of another command, a missing operand and paths that don't exist all end with exit
    // code 2, apart from the 1 that means stale or damaged files.
    EXPECT_EQ(verify({"--backup", tree.backup}).code, 2);
    EXPECT_EQ(verify({"--dry-run"}).code, 2);
    EXPECT_EQ(run_tool({"verify", tree.source}).code, 2);
    EXPECT_EQ(run_tool({"verify", tree.source, tree.tmp.file("nowhere")}).code, 2);
    EXPECT_EQ(run_tool({"verify", tree.tmp.file("no-logo.png"), tree.root}).code, 2);
    const auto after = snapshot(tree.root, true);
    EXPECT_EQ(after.size(), before.size());
    // The test itself rewrote a/b/y.PNG after `before` was taken, so the two snapshots can't be
    // equal as a whole; the number of entries and one untouched file are compared instead.
    EXPECT_EQ(after.at("top.png"), before.at("top.png")) << "verify wrote";
}

// A check that cannot be made is neither "up to date" nor "stale": exit 2, and the summary for
// scripts all the same.
void expect_cannot_check(const Tree& tree, const std::string& why) {
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"verify", tree.source, tree.root};
        if (json) {
            args.insert(args.begin() + 1, "--json");
        }
        const Result r = run_tool(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "Cannot check: ")) << r.err;
        EXPECT_TRUE(contains(r.err, why)) << r.err;
        // Must come before the call of `back()` below, which is undefined on an empty list.
        ASSERT_FALSE(lines(r.out).empty());
        EXPECT_TRUE(json ? contains(lines(r.out).back(), "{\"action\":\"summary\",")
                         : contains(lines(r.out).back(), " up to date, "))
            << r.out;
    }
}

TEST(Refresh, VerifyCannotCheckWithASourceThatDoesNotLoad) {
    Tree tree;
    write_text(tree.source, "not a picture");
    expect_cannot_check(tree, "Invalid PNG file");
}

TEST(Refresh, VerifyCannotCheckAFolderItCannotRead) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "a permission does not stop root";
    }
    // The empty name stands for the base folder itself, the other for a folder met during the
    // walk.
    for (const char* folder : {"", "a/b"}) {
        SCOPED_TRACE(folder);
        Tree tree;
        const std::string path = tree.path(folder);
        ::chmod(path.c_str(), 0);
        // A failed assertion in here returns to this loop, so the mode is still set back
        // afterwards and the folder can be listed again.
        expect_cannot_check(tree, "Cannot open directory");
        ::chmod(path.c_str(), 0755);
    }
}

// A SOURCE or BASE_DIR that is not there is "cannot check" too, not a usage mistake.
TEST(Refresh, VerifyCannotCheckASourceOrFolderThatIsNotThere) {
    const struct Case {
        const char* what;
        const char* source; // empty: the tree's own source
        const char* base;   // empty: the tree's own folder
        const char* why;
    } cases[] = {
        {"no source", "no-logo.png", "", "SOURCE "},
        {"no folder", "", "nowhere", "BASE_DIR "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        // Only the string is changed, so the tree on disk stays complete and the missing path is
        // the one thing wrong in each case.
        if (*c.source != '\0') {
            tree.source = tree.tmp.file(c.source);
        }
        if (*c.base != '\0') {
            tree.root = tree.tmp.file(c.base);
        }
        expect_cannot_check(tree, c.why);
    }
}

TEST(Refresh, SkipUnchangedKeepsModificationTimes) {
    Tree tree;
    ASSERT_EQ(run_tool({"dir", "--yes", "--keep-going", tree.source, tree.root}).code, 1);
    set_old_times(tree.root);
    const auto before = snapshot(tree.root, false);
    const Result again = run_tool(
        {"dir", "--yes", "--keep-going", "--skip-unchanged", "--json", tree.source, tree.root});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(snapshot(tree.root, false), before);
    EXPECT_TRUE(json_lines_with(again.out, "refresh").empty()) << again.out;
    // All eight paths that load are skipped, the two reached through links included. The three
    // damaged ones still fail, which is why the exit code above is 1.
    EXPECT_EQ(json_lines_with(again.out, "skip").size(), 8u) << again.out;

    // The table batch: a second run into the same folder writes nothing.
    const std::string out = tree.tmp.file("out");
    ASSERT_EQ(run_tool({"table", "--yes", tree.source, out}).code, 0);
    set_old_times(out);
    const auto table_before = snapshot(out, false);
    ASSERT_EQ(run_tool({"table", "--yes", "--skip-unchanged", tree.source, out}).code, 0);
    EXPECT_EQ(snapshot(out, false), table_before);
    // The path leads back to the same logo.png, so the new pictures may well have the same bytes;
    // the old times set above are what makes a rewrite visible.
    ASSERT_EQ(run_tool({"table", "--yes", out + "/../logo.png", out}).code, 0);
    EXPECT_NE(snapshot(out, false), table_before) << "without the option every file is written";
}

TEST(Refresh, KeepGoingListsEveryFailureAndWithoutItTheRunStops) {
    {
        Tree tree;
        const Result run = run_tool({"dir", "--yes", "--keep-going", tree.source, tree.root});
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(contains(run.err, "3 files failed:")) << run.err;
        // The cut file is listed under both its paths, which makes three failures out of two
        // damaged files.
        for (const char* failing : {"a/bad.png", "a/b/cut.png", "linkdir/cut.png"}) {
            EXPECT_TRUE(contains(run.err, "\n  " + tree.path(failing) + ": ")) << failing;
        }
        TPngImage top;
        top.LoadFromFile(tree.path("top.png"));
        EXPECT_EQ(top.Width(), 20);
    }
    {
        Tree tree;
        const auto before = snapshot(tree.root, false);
        const Result run = run_tool({"dir", "--yes", "--json", tree.source, tree.root});
        EXPECT_EQ(run.code, 1);
        const auto out = lines(run.out);
        // Guards the index `out.size() - 2`, which would wrap round to a huge number for a shorter
        // output.
        ASSERT_GE(out.size(), 2u);
        EXPECT_TRUE(contains(out[out.size() - 2], "\"action\":\"stop\"")) << run.out;
        EXPECT_TRUE(contains(run.err, "Invalid PNG file")) << run.err;
        // Eight would be a complete run. How many files are done before the first damaged one
        // depends on the order of the walk, so only the upper bound is checked.
        EXPECT_LT(json_lines_with(run.out, "refresh").size(), 8u);
        // The same number of entries as before means that the stopped run neither lost a file nor
        // left an extra one behind.
        EXPECT_EQ(snapshot(tree.root, false).size(), before.size());
    }
}

TEST(Refresh, ExcludedAndLinkedFilesAreNeitherListedNorWritten) {
    Tree tree;
    const Result scan = run_tool({"scan", "--json", "--exclude", "vendor", "--exclude",
                                  ".hidden/*.png", "--no-follow-links", tree.root});
    EXPECT_EQ(scan.code, 0) << scan.err;
    auto found = lines(scan.out);
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    // With --no-follow-links a scan still lists link.png, while linkdir is not entered. The
    // pattern vendor also covers vendor/deep, and sizes are given as 0 because a scan doesn't
    // report them.
    for (const char* name :
         {"a/b/cut.png", "a/b/y.PNG", "a/bad.png", "a/x.png", "link.png", "top.png"}) {
        expected.push_back("{\"path\":\"" + tree.path(name) +
                           "\",\"width\":0,\"height\":0,\"action\":\"found\",\"message\":\"\"}");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    const auto before = snapshot(tree.root, false);
    const Result run = run_tool({"dir", "--yes", "--keep-going", "--exclude", "vendor",
                                 "--no-follow-links", tree.source, tree.root});
    EXPECT_EQ(run.code, 1);
    const auto after = snapshot(tree.root, false);
    EXPECT_EQ(after.at("vendor/v.png"), before.at("vendor/v.png"));
    EXPECT_EQ(after.at("vendor/deep/w.png"), before.at("vendor/deep/w.png"));
    // Compares kind and target, so it fails if the link was replaced by a picture.
    EXPECT_EQ(after.at("link.png"), before.at("link.png"));
    // This run doesn't exclude .hidden, unlike the scan above, so h.png is the fourth file
    // refreshed.
    EXPECT_TRUE(contains(run.err, "4 refreshed, 1 skipped, 2 failures, 2 excluded")) << run.err;
}

TEST(Refresh, NonsenseIsRefusedBeforeAnythingIsDone) {
    Tree tree;
    const std::string old_backup = tree.tmp.file("old-backup");
    fs::create_directories(old_backup);
    write_text(old_backup + "/manifest.json", "{}");
    const std::string empty = tree.tmp.file("empty");
    fs::create_directories(empty);
    const std::string& s = tree.source;
    const std::string& r = tree.root;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each row has one mistake and is otherwise usable, so that no other check answers first with
    // a different message. The tree itself counts as inside the tree, and a backup folder is
    // refused there even before it exists, as with a/keep.
    const Case cases[] = {
        {{"dir", "--dry-run", "--backup", tree.backup, s, r}, "--dry-run writes nothing"},
        {{"dir", "--yes", "--backup", r + "/a/keep", s, r}, "is inside " + r},
        {{"dir", "--yes", "--backup", r, s, r}, "is inside " + r},
        {{"dir", "--yes", "--backup", r + "/linkdir/k", s, r}, "is inside " + r},
        {{"dir", "--yes", "--backup", old_backup, s, r}, "already holds a manifest.json"},
        {{"dir", "--yes", "--backup", "", s, r}, "--backup needs a folder name"},
        {{"dir", "--yes", s, r, "--exclude"}, "--exclude needs a pattern"},
        {{"dir", "--yes", "--exclude", "icon[0-9", s, r}, "has a [ without its ]"},
        {{"dir", "--yes", "--exclude", "", s, r}, "an exclude pattern is empty"},
        {{"dir", "--yes", "--force", s, r}, "--force belongs to the restore command"},
        {{"restore", old_backup, tree.tmp.file("nowhere")}, "is not a folder"},
        {{"restore", empty, r}, "holds no manifest.json"},
        {{"restore", "--dry-run", old_backup, r}, "--dry-run belongs to the dir command"},
        {{"table", "--yes", "--exclude", "x", s, empty}, "--exclude belongs to the scan, dir and"},
        {{"table", "--yes", "--backup", tree.backup, s, empty}, "--backup belongs to the dir"},
        {{"scan", "--keep-going", r}, "--keep-going belongs to the dir command"},
        {{"scan", "--skip-unchanged", r}, "--skip-unchanged belongs to the dir and table"},
        {{"render", "--json", s, "1", "1", tree.tmp.file("x.png")}, "--json belongs to"},
    };
    const auto before = snapshot(tree.root, true);
    for (const Case& c : cases) {
        const Result result = run_tool(c.args);
        EXPECT_EQ(result.code, 2) << c.message;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // One snapshot after all the rows is enough, since a write by any of them would still show
    // here, in the folder times if nowhere else.
    EXPECT_EQ(snapshot(tree.root, true), before);
    EXPECT_FALSE(fs::exists(tree.backup));
    EXPECT_FALSE(fs::exists(tree.tmp.file("x.png")));
    EXPECT_EQ(read_text(old_backup + "/manifest.json"), "{}");
}

// The test build of the tool, which kills itself after the Nth file of a refresh when
// TARNWICK_KILL_AFTER_FILES=N is set (killable_batch_main.cpp).
const std::string& killable_tool() {
    // The copy is made on the first call and kept until the test program ends, so the returned
    // reference stays valid.
    static const ToolCopy copy(TARNWICK_BATCH_KILLABLE);
    return copy.path;
}

TEST(Refresh, ARunKilledHalfWayIsUndoneFromItsPartialManifest) {
    Tree tree;
    const auto before = snapshot(tree.root, false);
    const Result killed =
        run_tool({"dir", "--yes", "--keep-going", "--backup", tree.backup, tree.source, tree.root},
                 killable_tool(), {"TARNWICK_KILL_AFTER_FILES=4"});
    // `run_tool` reports a death by signal as 128 plus its number, 137 for SIGKILL. The signal
    // can't be caught, so the tool has no chance to finish its manifest or tidy up at the end.
    ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err;
    const Manifest manifest = parse_manifest(read_text(tree.backup + "/manifest.json"));
    // The bounds leave room for damaged files among the four: three paths fail to load, so at
    // least 4 - 3 = 1 file was refreshed and at most 4.
    EXPECT_GE(manifest.files.size(), 1u);
    EXPECT_LE(manifest.files.size(), 4u);
    EXPECT_NE(snapshot(tree.root, false), before);
    for (const std::string& name : tree.tmp.entries()) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }

    // Needs no --force: the files the run never reached are not in the manifest and don't count as
    // changed.
    const Result restore = run_tool({"restore", tree.backup, tree.root});
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(snapshot(tree.root, false), before);
}

// The fault belongs to the test build alone: the tool users run goes through the whole tree
// whatever its environment says.
TEST(Refresh, TheInstalledToolHasNoKillSwitch) {
    Tree tree;
    const Result run =
        run_tool({"dir", "--yes", "--keep-going", "--backup", tree.backup, tree.source, tree.root},
                 tool(), {"TARNWICK_KILL_AFTER_FILES=1"});
    // Through the whole tree to its summary: the files that do not load give exit status 1.
    EXPECT_EQ(run.code, 1) << run.err;
    // Eight and three make up all eleven paths of the tree; a kill after the first file would have
    // given exit code 137 and no summary.
    EXPECT_TRUE(contains(run.err, "8 refreshed, 0 skipped, 3 failures")) << run.err;
    EXPECT_EQ(parse_manifest(read_text(tree.backup + "/manifest.json")).files.size(), 8u);
}

} // namespace
} // namespace tarnwick::testing
