// The two batch jobs over real files when the disk or the tree misbehaves: a write that fails at
// any step, an output path that is a directory, a tree that changes between the scan and the
// run. Each stops the job with the error it shows, at the target it names, and loses nothing
// else: files before it are done, the failing one and those after it are as they were, and no
// temporary is left anywhere.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/directory_batch.h"
#include "jobs/table_batch.h"
#include "platform/error.h"
#include "tables/mem_table.h"
#include "tests/reliability/fault_hook.h"
#include "tests/reliability/real_host.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::error_of;

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::RealHost;
using testing::StepFault;
using testing::TempDir;
using testing::tree_of;
using Bytes = std::vector<std::uint8_t>;

// ---- table batch -----------------------------------------------------------------------------

// Four rows, two of them window icons: six files in this order.
const std::vector<std::string> kTableOutputs = {
    "FM_LauncherIcon_36x36.png", "FM_LauncherIcon_48x48.png", "VCL_Icon_42x42.png",
    "VCL_Icon_42x42.ico",        "VCL_Icon_44x44.png",        "VCL_Icon_44x44.ico"};
// The resize-table row that writes each of them.
const std::vector<int> kRowOf = {0, 1, 2, 2, 3, 3};

// Each row is inserted in front of the first, so the table ends up in the reverse of the order
// listed here: 44, 42, 48, 36 goes in and 36, 48, 42, 44 is what the job walks. That is the order
// kTableOutputs and kRowOf rely on, so a change here must be made there as well.
void set_rows(MemTable& sizes) {
    // First is called before each Delete so that there is a current row to remove, whatever row
    // the table stood at.
    while (sizes.RecordCount() > 0) {
        sizes.First();
        sizes.Delete();
    }
    for (const auto& [w, h, type] : {std::tuple{44, 44, 2}, std::tuple{42, 42, 2},
                                     std::tuple{48, 48, 0}, std::tuple{36, 36, 0}}) {
        sizes.First();
        sizes.Insert();
        sizes.SetCell(0, std::int32_t{w});
        sizes.SetCell(1, std::int32_t{h});
        sizes.SetCell(2, std::int32_t{type});
        sizes.Post();
    }
}

// Runs the whole job without a fault and returns the bytes of its six outputs by name. The names
// are appended to dir as it stands, so dir must end with a slash. The seed changes the picture but
// not its size, which gives two sets of outputs with the same names and different contents.
std::map<std::string, Bytes> run_table_batch_into(const std::string& dir, std::uint32_t seed) {
    RealHost host;
    host.output_dir = dir;
    host.PngImage = testing::make_picture(53, 40, seed);
    set_rows(*host.sizes);
    run_table_batch(host, host.writer);
    std::map<std::string, Bytes> files;
    for (const std::string& name : kTableOutputs) {
        files[name] = read_bytes(dir + name);
    }
    return files;
}

// Fails one output at step 0, then step 1, and so on, each time in a fresh directory that already
// holds the outputs of an earlier run. Old and new contents differ, so comparing bytes shows which
// files the job had replaced when it stopped.
TEST(TableBatchFault, AFailingWriteStopsTheJobAtItsRowAndLosesNothing) {
    TempDir reference;
    const auto previous = run_table_batch_into(reference.str(), 1);
    // This run overwrites the files of the one before it, which is harmless because their bytes
    // are already in previous.
    const auto current = run_table_batch_into(reference.str(), 2);
    const std::vector<std::string> all_names(kTableOutputs.begin(), kTableOutputs.end());
    std::vector<std::string> sorted_names = all_names;
    std::sort(sorted_names.begin(), sorted_names.end());

    // A PNG in the middle of the run, and an icon, whose PNG of the same row stays written.
    for (const std::size_t failing : {std::size_t{1}, std::size_t{3}}) {
        // The loop has no bound because the number of steps is learned only by running past the
        // last one. If a writer took four steps, runs 0 to 3 would fail and run 4 would succeed
        // and end the loop.
        for (std::size_t step = 0;; ++step) {
            TempDir out;
            for (const auto& [name, bytes] : previous) {
                testing::write_bytes(out.file(name), bytes);
            }
            RealHost host;
            host.output_dir = out.str();
            // The seed must match the one used for current, or the files written before the fault
            // would not compare equal to it.
            host.PngImage = testing::make_picture(53, 40, 2);
            set_rows(*host.sizes);
            const std::string target = out.file(kTableOutputs[failing]);
            std::string message;
            std::vector<FileStep> steps;
            {
                // The block ends the fault before the results are checked, so the hook is gone by
                // then. The steps have to be copied out first, as they belong to the fault object.
                StepFault fault(target, step);
                message = error_of([&] { run_table_batch(host, host.writer); });
                steps = fault.steps();
            }
            // The fault was never reached, so step now equals the number of steps in one write of
            // the target.
            if (message == "(no error)") {
                EXPECT_GE(step, 3u) << "Create, at least one Write, Rename";
                break; // every step of that file has failed once
            }
            const std::string where = kTableOutputs[failing] + " " + testing::describe(steps, step);
            EXPECT_EQ(message, "Cannot create file \"" + target + "\". No space left on device")
                << where;
            // With failing at 3, the icon of 42 x 42, files 0 to 2 must be new, including the PNG
            // of the same row, and files 3 to 5 must still be old.
            for (std::size_t i = 0; i < kTableOutputs.size(); ++i) {
                const auto& expected = i < failing ? current : previous;
                EXPECT_EQ(read_bytes(out.file(kTableOutputs[i])), expected.at(kTableOutputs[i]))
                    << where << ": " << kTableOutputs[i];
            }
            // The names must match exactly, so a temporary left behind would show up as an extra
            // entry.
            EXPECT_EQ(tree_of(out.str()), sorted_names) << where;
            // The job ended at the failing row; the status bar names that row's PNG.
            EXPECT_EQ(host.sizes->CurrentRow(), kRowOf[failing]) << where;
            // Both extensions have four characters, so VCL_Icon_42x42.ico becomes
            // VCL_Icon_42x42.png and a PNG name stays as it is.
            const std::string row_png =
                kTableOutputs[failing].substr(0, kTableOutputs[failing].size() - 4) + ".png";
            EXPECT_EQ(host.status, "Resizing " + out.file(row_png)) << where;
        }
    }
}

TEST(TableBatchFault, AnOutputThatCannotBeCreatedStopsTheFirstRow) {
    TempDir out;
    struct Case {
        const char* what;
        // Called just before the job of its own case, because the cases share one directory and
        // the first needs it still empty.
        std::function<void()> arrange;
        std::string output_dir;
        std::string reason;
    };
    // This directory is never created. The slash is added because the job's file names are
    // appended directly.
    const std::string missing = out.file("missing") + "/";
    const std::vector<Case> cases = {
        {"missing output directory", [] {}, missing, "No such file or directory"},
        {"a directory where the PNG goes",
         [&] {
             // The directory holds a file so that the final check can tell whether it was removed
             // or replaced.
             fs::create_directory(out.file("FM_LauncherIcon_36x36.png"));
             testing::write_text(out.file("FM_LauncherIcon_36x36.png") + "/inside.txt", "kept");
         },
         out.str(), "Is a directory"},
    };
    for (const Case& c : cases) {
        c.arrange();
        RealHost host;
        host.output_dir = c.output_dir;
        host.PngImage = testing::make_picture(53, 40, 2);
        set_rows(*host.sizes);
        const std::string path = c.output_dir + "FM_LauncherIcon_36x36.png";
        EXPECT_EQ(error_of([&] { run_table_batch(host, host.writer); }),
                  "Cannot create file \"" + path + "\". " + c.reason)
            << c.what;
        EXPECT_EQ(host.sizes->CurrentRow(), 0) << c.what;
    }
    // Nothing was made, and the directory in the way keeps what it held.
    EXPECT_EQ(tree_of(out.str()),
              (std::vector<std::string>{"FM_LauncherIcon_36x36.png/",
                                        "FM_LauncherIcon_36x36.png/inside.txt"}));
}

// ---- directory batch -------------------------------------------------------------------------

// base/a.png, base/sub/x.png, base/sub/deeper/c.png: the scan lists them in that order, whatever
// order the system lists each directory in, since a directory's own files come before its
// subdirectories.
struct Tree {
    // tmp has to stay the first member: members are initialised in the order they are declared,
    // and the paths below are built from it. It is also destroyed last.
    TempDir tmp;
    std::string base = tmp.str();
    std::string a = tmp.file("a.png");
    std::string x = tmp.file("sub/x.png");
    std::string c = tmp.file("sub/deeper/c.png");
    // The bytes as first saved, against which a test decides whether the job has rewritten a file.
    Bytes a_before, x_before, c_before;

    // Creating deeper also creates sub, and both must exist before the pictures are saved. The
    // three pictures differ in size and seed, so one file's contents cannot pass for another's.
    Tree() {
        fs::create_directories(tmp.path() / "sub" / "deeper");
        testing::save_picture(a, 31, 17, 5);
        testing::save_picture(x, 12, 9, 6);
        testing::save_picture(c, 20, 20, 7);
        a_before = read_bytes(a);
        x_before = read_bytes(x);
        c_before = read_bytes(c);
    }
};

// One way to damage x after the scan has listed it. The functions are used in a fixed order:
// arrange before the job, message for the error it should give, and check_x once it has stopped.
struct TreeFault {
    const char* defect;
    bool needs_non_root; // the fault is a permission, which root does not meet
    std::function<void(Tree&)> arrange;
    // The job's error for the tree.
    std::function<std::string(const Tree&)> message;
    // What stands at x afterwards: its bytes, or another check.
    std::function<void(const Tree&)> check_x;
};

// The functions take the tree as a parameter instead of capturing one, since every fault is tried
// on a tree of its own that does not exist yet when this table is built.
std::vector<TreeFault> tree_faults() {
    const auto x_unchanged = [](const Tree& t) {
        EXPECT_EQ(read_bytes(t.x), t.x_before);
    };
    return {
        {"vanished between the scan and the run", false, [](Tree& t) { fs::remove(t.x); },
         [](const Tree& t) {
             return "Cannot open file \"" + t.x + "\". No such file or directory";
         },
         [](const Tree& t) {
             // symlink_status does not follow links, so this also rules out a dangling link left
             // at x, which a plain exists would report as absent.
             EXPECT_FALSE(fs::exists(fs::symlink_status(t.x)));
         }},
        {"replaced by a directory", false,
         [](Tree& t) {
             fs::remove(t.x);
             fs::create_directory(t.x);
             testing::save_picture(t.x + "/inner.png", 3, 3, 8);
         },
         [](const Tree& t) { return "Cannot open file \"" + t.x + "\". Is a directory"; },
         [](const Tree& t) {
             EXPECT_TRUE(fs::is_directory(t.x));
             EXPECT_EQ(tree_of(t.x), std::vector<std::string>{"inner.png"});
         }},
        {"a dangling link", false,
         [](Tree& t) {
             fs::remove(t.x);
             fs::create_symlink("gone.png", t.x);
         },
         [](const Tree& t) {
             return "Cannot open file \"" + t.x + "\". No such file or directory";
         },
         [](const Tree& t) {
             // Still the link, still dangling: nothing was written where it points.
             EXPECT_TRUE(fs::is_symlink(t.x));
             EXPECT_FALSE(fs::exists(t.tmp.file("sub/gone.png")));
         }},
        {"replaced by something that is not a PNG", false,
         [](Tree& t) { testing::write_text(t.x, "not a picture"); },
         [](const Tree& t) { return "Invalid PNG file \"" + t.x + "\". Not a PNG file"; },
         [](const Tree& t) {
             const Bytes text = read_bytes(t.x);
             EXPECT_EQ(std::string(text.begin(), text.end()), "not a picture");
         }},
        {"unreadable", true, [](Tree& t) { fs::permissions(t.x, fs::perms::none); },
         [](const Tree& t) { return "Cannot open file \"" + t.x + "\". Permission denied"; },
         [](const Tree& t) {
             // Reading has to be allowed again first, or the check itself could not open the file.
             fs::permissions(t.x, fs::perms::owner_read);
             EXPECT_EQ(read_bytes(t.x), t.x_before);
         }},
        // A writable file there would be overwritten in place; this one may not be written.
        {"read-only, in a directory that cannot be written", true,
         [](Tree& t) {
             fs::permissions(t.x, fs::perms::owner_read);
             // Read and execute stay on the directory, so x can still be found and opened. Without
             // write permission no new file can be made beside it, which is why the expected error
             // is about creating and not opening.
             fs::permissions(t.tmp.path() / "sub", fs::perms::owner_read | fs::perms::owner_exec);
         },
         [](const Tree& t) { return "Cannot create file \"" + t.x + "\". Permission denied"; },
         x_unchanged},
    };
}

// Scans a sound tree, damages x, then runs the batch over the list that is now out of date. A
// fatal assertion returns from this function only, so the caller's loop goes on to the next fault.
void check_tree_fault(const TreeFault& fault) {
    Tree tree;
    RealHost host;
    host.base_dir = tree.base;
    host.PngImage = testing::make_picture(40, 30, 9);
    run_directory_scan(host);
    // The later checks depend on this order: a is finished before the fault, x meets it, and c is
    // never reached.
    ASSERT_EQ(host.files, (std::vector<std::string>{tree.a, tree.x, tree.c}));

    fault.arrange(tree);
    EXPECT_EQ(error_of([&] { run_directory_batch(host, host.writer); }), fault.message(tree))
        << fault.defect;
    EXPECT_NE(read_bytes(tree.a), tree.a_before) << fault.defect; // done before the fault
    fault.check_x(tree);
    EXPECT_EQ(read_bytes(tree.c), tree.c_before) << fault.defect;
    // The caption counts from 1, so stopping at x, the second of three files, leaves it at 2.
    EXPECT_EQ(host.caption, "Run Resize Batch (directory) - total 3 images - processing 2")
        << fault.defect;
    EXPECT_EQ(host.files.size(), 3u) << fault.defect;
    // Undoes the fault that makes sub read-only, because entries cannot be removed from a
    // directory without write permission. For the other faults it changes nothing that matters.
    fs::permissions(tree.tmp.path() / "sub", fs::perms::owner_all);
    for (const std::string& name : tree_of(tree.base)) {
        // Names are relative to the base, so two checks are needed to find a dot file: this one
        // matches sub/.t, and the next matches .t at the top.
        EXPECT_EQ(name.find("/."), std::string::npos) << fault.defect << ": " << name;
        EXPECT_FALSE(name.starts_with(".")) << fault.defect << ": " << name;
    }
}

TEST(DirectoryBatchFault, ATreeThatChangedSinceTheScanStopsTheRunAtThatFile) {
    for (const TreeFault& fault : tree_faults()) {
        // The permission faults are left to the next test, so that these still run as root when
        // that one is skipped.
        if (!fault.needs_non_root) {
            check_tree_fault(fault);
        }
    }
}

TEST(DirectoryBatchFault, APermissionThatStopsTheRunLosesNothing) {
    // The effective user is the one that permission checks go by, so it is asked for here and not
    // the real one.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root is not stopped by permissions";
    }
    for (const TreeFault& fault : tree_faults()) {
        if (fault.needs_non_root) {
            check_tree_fault(fault);
        }
    }
}

// Steps through the faults as the table test does, but on the middle file of a tree, where the
// output replaces the very file that was read. The tree is rebuilt for each step because every run
// rewrites a.png.
TEST(DirectoryBatchFault, AFailingWriteLeavesTheListedFileWhole) {
    for (std::size_t step = 0;; ++step) {
        Tree tree;
        RealHost host;
        host.base_dir = tree.base;
        host.PngImage = testing::make_picture(40, 30, 9);
        run_directory_scan(host);
        std::string message;
        std::vector<FileStep> steps;
        {
            // EIO is used in place of the default ENOSPC, which shows that the message follows the
            // error number: Input/output error here.
            StepFault fault(tree.x, step, EIO);
            message = error_of([&] { run_directory_batch(host, host.writer); });
            steps = fault.steps();
        }
        if (message == "(no error)") {
            EXPECT_GE(step, 3u);
            break;
        }
        const std::string where = testing::describe(steps, step);
        EXPECT_EQ(message, "Cannot create file \"" + tree.x + "\". Input/output error") << where;
        EXPECT_NE(read_bytes(tree.a), tree.a_before) << where;
        EXPECT_EQ(read_bytes(tree.x), tree.x_before) << where;
        EXPECT_EQ(read_bytes(tree.c), tree.c_before) << where;
        // Directories are listed with a trailing slash. The full list is compared, so a leftover
        // temporary in any of them fails the test.
        EXPECT_EQ(tree_of(tree.base), (std::vector<std::string>{"a.png", "sub/", "sub/deeper/",
                                                                "sub/deeper/c.png", "sub/x.png"}))
            << where;
    }
}

// Scans twice, the second time with the deepest directory closed. The list must then hold a and x
// just once, so the second scan starts it afresh and keeps what it finds before the error.
TEST(DirectoryScanFault, AnUnreadableSubdirectoryKeepsWhatWasFoundAndTheOldCaption) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every directory";
    }
    Tree tree;
    RealHost host;
    host.base_dir = tree.base;
    run_directory_scan(host);
    // Saved from the successful scan, since the failing one must leave it unchanged.
    const std::string caption = host.caption;
    fs::permissions(tree.tmp.path() / "sub" / "deeper", fs::perms::none);
    const std::string message = error_of([&] { run_directory_scan(host); });
    // Restored straight after the scan, as a directory without permissions can be neither listed
    // nor emptied.
    fs::permissions(tree.tmp.path() / "sub" / "deeper", fs::perms::owner_all);
    EXPECT_EQ(message,
              "Cannot open directory \"" + tree.tmp.file("sub/deeper") + "\". Permission denied");
    EXPECT_EQ(host.files, (std::vector<std::string>{tree.a, tree.x}));
    EXPECT_EQ(host.caption, caption);
    // The status names the directory that failed, so it is set before the attempt to open it.
    EXPECT_EQ(host.status, "Begin scan dir: " + tree.tmp.file("sub/deeper"));
}

} // namespace
} // namespace tarnwick
