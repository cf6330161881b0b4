// The backup and restore of tarnwick-batch against a careless or hostile user: backup folders
// that hold links and files, two runs on one folder, hand-edited manifests, names that are not
// UTF-8, trees that changed shape since the refresh, runs stopped from outside. Each case makes
// its own small tree and checks the result and that nothing outside the named folders changed.
// As root they run again as an unprivileged user (tests/app/CMakeLists.txt).

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/backup.h"
#include "platform/paths.h"
#include "tests/app/pictures.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The seed moves red, green and blue apart, so pictures of one size with different seeds differ in
// content. At seed 2 the pixel (3, 4) is 3*5+80 = 95, 4*3+2 = 14, 34, fully opaque. A large seed
// gives numbers above 255, which are handed on as they are.
void save_picture(const std::string& path, int w, int h, int seed) {
    save_rgba_picture(path, w, h, [seed](int x, int y) {
        return std::array<int, 4>{x * 5 + seed * 40, y * 3 + seed, seed * 17, 255};
    });
}

// Everything below `root` as the disk has it, links not followed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are paths relative to the root, and the root itself has no entry. Owner and times are
    // not recorded, so two equal snapshots mean equal names, kinds, permission bits, link targets
    // and contents, nothing more.
    std::map<std::string, std::string> out;
    // Without an option the iterator lists a linked folder but does not descend into it, so a link
    // leading out of the tree adds one entry and not the contents of its target.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes the link itself; stat would report the target and the link branch below
        // would not be reached.
        EXPECT_EQ(::lstat(item.path().c_str(), &st), 0);
        // The mask keeps setuid, setgid and sticky beside the usual nine bits. The number is
        // printed in decimal, so 0644 shows up as "mode 420" in a failure message.
        std::string what = "mode " + std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
            // The target is kept as the text stored in the link, so a dangling link is recorded
            // without an error and a link pointed elsewhere shows as a change.
            what += "link " + fs::read_symlink(item.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            what += "dir";
        } else {
            what += "file " + read_text(item.path().string());
        }
        out[item.path().lexically_relative(root).string()] = what;
    }
    return out;
}

// Whatever lies in `all` outside the named folders (given relative to the snapshot's root).
std::map<std::string, std::string> outside(std::map<std::string, std::string> all,
                                           const std::vector<std::string>& folders) {
    // The map was taken by value, so the caller's snapshot stays whole.
    std::erase_if(all, [&](const auto& item) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
            // The slash ends the folder's name: "res" drops "res" and "res/sub/deep.png" but keeps
            // "res2/p0.png".
            return item.first == f || item.first.rfind(f + "/", 0) == 0;
        });
    });
    return all;
}

// A source, a tree of three pictures (one in a subfolder) and a place for the backup.
struct Scene {
    // Members are initialised in the order they are declared, and the paths below are built from
    // this one, so it has to stay first.
    TempDir tmp;
    std::string source = tmp.file("logo.png");
    std::string tree = tmp.file("res");
    // Just a path: nothing is created here, so each test decides whether the folder is new, empty,
    // a link or something else.
    std::string backup = tmp.file("bk");

    Scene() {
        save_picture(source, 40, 40, 0);
        // Creates the tree and its subfolder in one go; it has to come before the pictures that go
        // into them.
        fs::create_directories(tree + "/sub");
        save_picture(tree + "/icon.png", 12, 12, 1);
        save_picture(tree + "/other.png", 9, 7, 2);
        save_picture(tree + "/sub/deep.png", 5, 6, 3);
    }

    // Runs the tool to its end and hands back the result without checking it, since some callers
    // expect a refusal. The links option is passed only when links are not to be followed, so the
    // default case also exercises the tool's own default.
    Result refresh(const std::string& into, bool follow_links = true) const {
        if (!follow_links) {
            return run_tool({"dir", "--yes", "--no-follow-links", "--backup", into, source, tree});
        }
        return run_tool({"dir", "--yes", "--backup", into, source, tree});
    }
};

// Each case spoils the backup place of a fresh scene, then compares the whole temporary folder
// before and after the run. That covers the tree, the backup place and whatever a planted link
// leads to.
TEST(BackupSafety, ABackupFolderThatIsNotNewOrEmptyIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        // A failed ASSERT inside such a function leaves that function alone; the loop below still
        // goes on with the case.
        std::function<void(const Scene&)> prepare;
        std::string message;
        bool tree_parent = false; // the backup folder is the one that holds the tree
    };
    const Case cases[] = {
        {"a link in the backup folder aims at a file outside",
         [](const Scene& s) {
             // The link carries the name of a picture in the tree, so a backup copy written to
             // icon.png through it would overwrite victim.txt.
             write_text(s.tmp.file("victim.txt"), "precious");
             fs::create_directories(s.backup);
             fs::create_symlink(s.tmp.file("victim.txt"), s.backup + "/icon.png");
         },
         "is not empty"},
        {"a linked folder inside the backup folder",
         [](const Scene& s) {
             fs::create_directories(s.tmp.file("elsewhere"));
             fs::create_directories(s.backup);
             // Here the link stands where the subfolder's copies would go, so writing sub/deep.png
             // would land in "elsewhere".
             fs::create_directory_symlink(s.tmp.file("elsewhere"), s.backup + "/sub");
         },
         "is not empty"},
        {"the backup folder is itself a link",
         [](const Scene& s) {
             fs::create_directories(s.tmp.file("elsewhere"));
             fs::create_directory_symlink(s.tmp.file("elsewhere"), s.backup);
         },
         "is a link"},
        {"a file of the user's own already lies in the backup folder",
         [](const Scene& s) {
             fs::create_directories(s.backup);
             write_text(s.backup + "/icon.png", "my only copy");
         },
         "is not empty"},
        {"an empty folder every user may write",
         [](const Scene& s) {
             fs::create_directories(s.backup);
             // Set explicitly, because the umask takes bits away from the mode of a folder that
             // create_directories makes.
             fs::permissions(s.backup, fs::perms::all);
         },
         "may be written by every user"},
        {"the backup folder is a file",
         [](const Scene& s) { write_text(s.backup, "not a folder"); }, "is not a folder"},
        {"an earlier run's backup", [](const Scene& s) { ASSERT_EQ(s.refresh(s.backup).code, 0); },
         "already holds a manifest.json"},
        {"the folder that holds the tree and the user's only copy",
         [](const Scene& s) { write_text(s.tmp.file("icon.png"), "my only copy"); }, "is not empty",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene for each case, so that what one case planted cannot cause the refusal
        // expected in the next.
        Scene s;
        c.prepare(s);
        // Taken after the preparation, so that the planted links and files belong to the expected
        // state.
        const auto before = snapshot(s.tmp.path());
        const Result run = s.refresh(c.tree_parent ? s.tmp.path().string() : s.backup);
        // A refused backup folder gives exit code 2, while a refresh or restore that fails later
        // in these tests gives 1.
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(snapshot(s.tmp.path()), before) << "something was written";
    }
}

TEST(BackupSafety, ANewOrEmptyBackupFolderOfOurOwnIsPrivateAndRestoresTheTree) {
    // Both permitted starting points go through the same steps; they differ in who creates the
    // folder.
    for (const bool made_by_run : {true, false}) {
        SCOPED_TRACE(made_by_run ? "a new folder" : "an empty folder");
        Scene s;
        if (!made_by_run) {
            fs::create_directories(s.backup);
        }
        const auto before = snapshot(s.tree);
        // The trailing slash checks in passing that a folder typed that way is accepted as the
        // same place.
        const Result run = s.refresh(s.backup + "/");
        ASSERT_EQ(run.code, 0) << run.err;
        // Without a real change here, the comparison after the restore would hold even if restore
        // did nothing.
        EXPECT_NE(snapshot(s.tree), before);
        // An existing folder keeps the mode the test's umask gave it, so 0700 is expected only of
        // a folder the run created.
        if (made_by_run) {
            EXPECT_EQ(fs::status(s.backup).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        // The copies are no easier to read than the files they keep.
        EXPECT_EQ(fs::status(s.backup + "/sub/deep.png").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        const Manifest manifest = parse_manifest(read_text(s.backup + "/manifest.json"));
        EXPECT_TRUE(manifest.complete);
        EXPECT_EQ(manifest.files.size(), 3u);
        const Result restore = run_tool({"restore", s.backup, s.tree});
        EXPECT_EQ(restore.code, 0) << restore.err;
        // The snapshot holds modes as well as contents, so restore has to bring back both.
        EXPECT_EQ(snapshot(s.tree), before);
    }
}

// Two processes race for one folder and either may win, so the checks first find the winner and
// then follow from that.
TEST(BackupSafety, OfTwoRunsOnOneBackupFolderOnlyOneTakesIt) {
    Scene s;
    const std::string second_tree = s.tmp.file("res2");
    fs::create_directories(second_tree);
    // The second tree has other names and another number of files, so a mix of both runs in one
    // backup could not restore either tree exactly.
    for (int i = 0; i < 12; ++i) {
        save_picture(second_tree + "/p" + std::to_string(i) + ".png", 8, 8, i);
    }
    const auto tree_before = snapshot(s.tree);
    const auto second_before = snapshot(second_tree);
    // Each thread writes its own result, and neither is read before both joins, so no lock is
    // needed.
    Result first, second;
    std::thread a([&] { first = s.refresh(s.backup); });
    std::thread b([&] {
        second = run_tool({"dir", "--yes", "--backup", s.backup, s.source, second_tree});
    });
    a.join();
    b.join();
    // Comparing the two booleans for inequality demands exactly one success: both winning and both
    // losing fail alike. It is an ASSERT because the lines below need a winner.
    ASSERT_NE(first.code == 0, second.code == 0) << first.err << "\n" << second.err;
    const Result& lost = first.code == 0 ? second : first;
    // How far the winner has got when the loser looks decides which refusal is printed, so any of
    // the three will do.
    EXPECT_TRUE(contains(lost.err, "was just taken by another run") ||
                contains(lost.err, "already holds a manifest.json") ||
                contains(lost.err, "is not empty"))
        << lost.err;
    // The refused run left its tree alone, and the backup undoes the run that took it.
    EXPECT_EQ(snapshot(first.code == 0 ? second_tree : s.tree),
              first.code == 0 ? second_before : tree_before);
    const std::string& winner_tree = first.code == 0 ? s.tree : second_tree;
    const Result restore = run_tool({"restore", s.backup, winner_tree});
    EXPECT_EQ(restore.code, 0) << restore.err;
    // Both trees are compared again: the winner's to prove the undo, the loser's to prove that the
    // restore did not stray into it.
    EXPECT_EQ(snapshot(s.tree), tree_before);
    EXPECT_EQ(snapshot(second_tree), second_before);
}

// Each case makes a good backup, changes one thing afterwards and expects restore to refuse as a
// whole. The intact entries must not be restored either, which the snapshot comparison shows.
TEST(BackupSafety, RestoreRefusesWhatItMustNotDoAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(const Scene&)> change;
        // Most cases pass --force, to show that it does not override the refusal.
        std::vector<std::string> options;
        std::string message;
        bool only_as_root = false;
        // Must be false for the cases that put a link into the tree: their expected message
        // depends on the refresh having followed none.
        bool follow_links = true; // of the refresh
    };
    // Replaces the first occurrence only, so one entry is bad and the others stay good. The search
    // must succeed, or the manifest would stay unedited; the pictures therefore need mode 0644,
    // which depends on the umask.
    const auto edit_journal = [](const Scene& s, const std::string& from, const std::string& to) {
        std::string text = read_text(s.backup + "/manifest.json");
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), to);
        write_text(s.backup + "/manifest.json", text);
    };
    const Case cases[] = {
        {"an entry asks for setuid",
         [&](const Scene& s) { edit_journal(s, "\"mode\":\"0644\"", "\"mode\":\"4755\""); },
         {"--force"},
         "asks for the mode 4755, with setuid, setgid or sticky bits"},
        {"an entry asks for the sticky bit",
         [&](const Scene& s) { edit_journal(s, "\"mode\":\"0644\"", "\"mode\":\"1644\""); },
         {},
         "with setuid, setgid or sticky bits"},
        {"a file's place is a folder now",
         [](const Scene& s) {
             fs::remove(s.tree + "/other.png");
             // Creates other.png as a folder that is not empty, so it cannot simply be removed to
             // make room for the file.
             fs::create_directories(s.tree + "/other.png/inner");
         },
         {"--force"},
         "other.png\" is a folder now"},
        {"a folder on the way is a file now",
         [](const Scene& s) {
             fs::remove_all(s.tree + "/sub");
             write_text(s.tree + "/sub", "a file now");
         },
         {"--force"},
         "sub\", where the backup has a folder, is not a folder now"},
        {"the backup folder is another user's",
         [](const Scene& s) {
             ASSERT_EQ(::chown(s.backup.c_str(), 65534, 65534), 0);
             // The folder and its manifest both change owner; the copies beside them keep theirs.
             ASSERT_EQ(::chown((s.backup + "/manifest.json").c_str(), 65534, 65534), 0);
         },
         {"--force"},
         "belongs to another user, so it is not trusted",
         true},
        {"a folder on the way is a link now, to a copy of what the refresh left, after a run that "
         "followed no links",
         [](const Scene& s) {
             // The folder is moved and linked back, so the old path still leads to the very bytes
             // the refresh wrote. A check of contents alone would find nothing wrong; the link
             // itself has to be noticed.
             fs::rename(s.tree + "/sub", s.tmp.file("elsewhere"));
             fs::create_directory_symlink(s.tmp.file("elsewhere"), s.tree + "/sub");
         },
         {},
         "sub\" is a link now, and the refresh followed no links",
         false,
         false},
        {"a file's place is a link now, after a run that followed no links",
         [](const Scene& s) {
             fs::rename(s.tree + "/other.png", s.tmp.file("victim.png"));
             // The same trick on a single file: writing through the link would change victim.png
             // outside the tree.
             fs::create_symlink(s.tmp.file("victim.png"), s.tree + "/other.png");
         },
         {"--force"},
         "other.png\" is a link now, and the refresh followed no links",
         false,
         false},
    };
    for (const Case& c : cases) {
        if (c.only_as_root && ::geteuid() != 0) {
            continue; // only root can give a folder away
        }
        SCOPED_TRACE(c.name);
        Scene s;
        ASSERT_EQ(s.refresh(s.backup, c.follow_links).code, 0);
        c.change(s);
        const auto before = snapshot(s.tmp.path());
        std::vector<std::string> args = {"restore"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The options go before the two folders, and the backup comes before the tree.
        args.insert(args.end(), {s.backup, s.tree});
        const Result restore = run_tool(args);
        EXPECT_EQ(restore.code, 1) << restore.err;
        EXPECT_TRUE(contains(restore.err, c.message)) << restore.err;
        EXPECT_TRUE(contains(restore.err, "nothing was restored")) << restore.err;
        EXPECT_EQ(snapshot(s.tmp.path()), before) << "restore wrote";
    }
}

TEST(BackupSafety, ANameThatIsNotUtf8GoesRoundTrip) {
    Scene s;
    // The byte E9 opens a three-byte sequence in UTF-8, and the dot after it cannot continue one,
    // so the name is invalid as UTF-8. The dot also ends the hex escape, as it is no hex digit.
    const std::string latin1 = "caf\xE9.png";
    save_picture(s.tree + "/sub/" + latin1, 32, 32, 4);
    const auto before = snapshot(s.tree);
    // The tree and the backup are meant to change during the refresh; the rest, the source picture
    // included, must stay as it is.
    const auto around = outside(snapshot(s.tmp.path()), {"res", "bk"});
    ASSERT_EQ(s.refresh(s.backup).code, 0);
    EXPECT_NE(snapshot(s.tree), before);

    const Manifest manifest = parse_manifest(read_text(s.backup + "/manifest.json"));
    const bool recorded =
        std::any_of(manifest.files.begin(), manifest.files.end(),
                    [&](const ManifestEntry& e) { return e.path == "sub/" + latin1; });
    EXPECT_TRUE(recorded) << "the name's bytes were not kept";

    const Result restore = run_tool({"restore", s.backup, s.tree});
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(snapshot(s.tree), before);
    EXPECT_EQ(outside(snapshot(s.tmp.path()), {"res", "bk"}), around);
}

// A run of its own, not waited for: the tests below stop it from outside.
struct Child {
    pid_t pid = -1;
    // Holds the run's output files, so it has to live as long as the child writes to them.
    TempDir io;

    explicit Child(const std::vector<std::string>& args) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Output goes to files and not to pipes: nobody reads while the child runs, and a full
        // pipe would block it.
        posix_spawn_file_actions_addopen(&actions, 1, io.file("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, io.file("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all = tool_command(args);
        const std::vector<char*> argv = exec_list(all);
        // posix_spawn returns the error number itself, with 0 for success, and does not report
        // through errno. The child inherits the test's environment.
        EXPECT_EQ(posix_spawn(&pid, tool().c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The exit code, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A SIGKILL, number 9, gives 137. A run that catches SIGTERM and exits with 143 looks the
        // same here as one killed by it, so a caller who cares must look at the error output too.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string err() const { return read_text(io.file("err")); }
};

// How many entries the journal at `path` names so far (whole lines only).
std::size_t journal_entries(const std::string& path) {
    std::error_code error;
    if (!fs::exists(path, error)) {
        // The run may not have created its journal yet, which counts as no entries and not as an
        // error.
        return 0;
    }
    const std::string text = read_text(path);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // One line is taken off for the journal's opening line, so four line ends and half a fifth
    // line count as three entries. The test for zero keeps the unsigned subtraction from wrapping
    // round.
    return lines == 0 ? 0 : lines - 1;
}

// Waits until the journal names `entries` files, or the run ended.
void wait_for_entries(const Child& child, const std::string& journal, std::size_t entries) {
    // The time limit keeps a stuck run from hanging the tests. The function returns in the same
    // way whichever condition ended the wait, so the caller has to check the number of entries
    // itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Cleared on each round, because si_pid must read 0 when WNOHANG finds the child still
        // running.
        siginfo_t info{};
        // WNOWAIT looks at an ended child without collecting it, so that Child::wait can still
        // fetch its status afterwards.
        if (journal_entries(journal) >= entries || std::chrono::steady_clock::now() > deadline ||
            ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) !=
                0 ||
            info.si_pid != 0) {
            return;
        }
        // Short, so that the run gets little further than the wanted entry before the signal is
        // sent.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A tree big enough that a run is still going when it is stopped.
struct BigScene {
    TempDir tmp;
    std::string source = tmp.file("logo.png");
    std::string tree = tmp.file("res");
    std::string backup = tmp.file("bk");

    BigScene() {
        save_picture(source, 256, 256, 0);
        // Four folders of 40 make 160 pictures, the number the stop test compares against. The
        // seed d*40 + i runs from 0 to 159 without repeats, so no two pictures are made with the
        // same one.
        for (int d = 0; d < 4; ++d) {
            const std::string folder = tree + "/d" + std::to_string(d);
            fs::create_directories(folder);
            for (int i = 0; i < 40; ++i) {
                save_picture(folder + "/p" + std::to_string(i) + ".png", 64, 64, d * 40 + i);
            }
        }
    }
};

bool holds_temporaries(const fs::path& root) {
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // rfind with position 0 can match only at the start of the name, which makes it a test for
        // the prefix.
        if (item.path().filename().string().rfind(".tarnwick-", 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(BackupSafety, ARunStoppedFromOutsideIsUndoneExactly) {
    struct Case {
        const char* name;
        int signal;
        // A lower bound: the run keeps going between the last look at the journal and the signal,
        // so more entries may follow.
        std::size_t after_entries;
    };
    const Case cases[] = {
        {"killed after a few files", SIGKILL, 3},
        {"killed further on", SIGKILL, 25},
        {"terminated: stops after the file being written", SIGTERM, 5},
        {"interrupted: stops after the file being written", SIGINT, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BigScene s;
        const auto before = snapshot(s.tree);
        Child child({"dir", "--yes", "--backup", s.backup, s.source, s.tree});
        wait_for_entries(child, s.backup + "/manifest.json", c.after_entries);
        ::kill(child.pid, c.signal);
        // The manifest is read only after the child has ended, when nothing can be added to it any
        // more.
        const int code = child.wait();
        const Manifest manifest = parse_manifest(read_text(s.backup + "/manifest.json"));
        // Also catches a wait that ended by the time limit or by an early exit of the run.
        ASSERT_GE(manifest.files.size(), c.after_entries);
        if (c.signal == SIGKILL) {
            EXPECT_EQ(code, 128 + SIGKILL);
            // SIGKILL cannot be caught, so the run had no chance to close its journal.
            EXPECT_FALSE(manifest.complete);
        } else {
            // The signal only asks: the run ends between files, with its journal closed and no
            // temporary left behind.
            EXPECT_EQ(code, 128 + c.signal) << child.err();
            // Tells a run that handled the signal from one that simply died of it, as the code is
            // the same for both.
            EXPECT_TRUE(contains(child.err(), "Stopped")) << child.err();
            EXPECT_TRUE(manifest.complete);
            // Fewer than the 160 pictures of the tree, so the run really stopped early and did not
            // just finish.
            EXPECT_LT(manifest.files.size(), 160u);
            EXPECT_FALSE(holds_temporaries(s.tree));
            EXPECT_FALSE(holds_temporaries(s.backup));
        }
        EXPECT_NE(snapshot(s.tree), before);
        const Result restore = run_tool({"restore", s.backup, s.tree});
        EXPECT_EQ(restore.code, 0) << restore.err;
        // The warning must appear after a kill and must be missing after an orderly stop, so both
        // directions are checked.
        EXPECT_EQ(contains(restore.err, "did not end on its own"), c.signal == SIGKILL)
            << restore.err;
        if (c.signal == SIGKILL) {
            // A file left half-written by the kill is the only temporary it may leave.
            for (const auto& item : fs::recursive_directory_iterator(s.tree)) {
                if (item.path().filename().string().rfind(".tarnwick-", 0) == 0) {
                    fs::remove(item.path());
                }
            }
        }
        EXPECT_EQ(snapshot(s.tree), before);
    }
}

TEST(BackupSafety, ARunThatStopsAtAFailingFileJournalsExactlyTheFilesItReplaced) {
    Scene s;
    for (int i = 0; i < 20; ++i) {
        save_picture(s.tree + "/sub/p" + std::to_string(i) + ".png", 6, 6, i + 5);
    }
    // Replaces one of the twenty pictures with text that cannot be decoded, so the run fails at a
    // file in the tree and not at its start.
    write_text(s.tree + "/sub/p7.png", "not a picture");
    const auto before = snapshot(s.tree);
    const Result run = run_tool({"dir", "--yes", "--json", "--backup", s.backup, s.source, s.tree});
    EXPECT_EQ(run.code, 1) << run.err;
    // Three counts have to agree: the refresh lines the run printed, the entries in its journal
    // and the files that differ on disk.
    std::size_t refreshed = 0;
    for (const std::string& line : lines(run.out)) {
        refreshed += contains(line, "\"action\":\"refresh\"") ? 1U : 0U;
    }
    // With nothing refreshed before the failure, the counts would agree at zero and prove nothing.
    ASSERT_GT(refreshed, 0u);
    const Manifest manifest = parse_manifest(read_text(s.backup + "/manifest.json"));
    // The journal is closed properly even though the run failed; only a run cut off from outside
    // leaves it open.
    EXPECT_TRUE(manifest.complete);
    EXPECT_EQ(manifest.files.size(), refreshed);
    std::size_t changed = 0;
    const auto after = snapshot(s.tree);
    for (const auto& [name, what] : before) {
        // at() throws when a name has gone, so a file lost by the refresh also fails the test.
        changed += after.at(name) != what ? 1U : 0U;
    }
    EXPECT_EQ(changed, refreshed);
    const Result restore = run_tool({"restore", s.backup, s.tree});
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(snapshot(s.tree), before);
}

TEST(BackupSafety, AJournalCutShortInItsLastLineRestoresWhatIsWhole) {
    Scene s;
    const auto before = snapshot(s.tree);
    ASSERT_EQ(s.refresh(s.backup).code, 0);
    const std::string journal = s.backup + "/manifest.json";
    const Manifest whole = parse_manifest(read_text(journal));
    ASSERT_EQ(whole.files.size(), 3u);

    // As if the run had been killed while appending its third entry: that file was not yet
    // replaced, so it still holds its old bytes.
    const ManifestEntry& last = whole.files.back();
    // The backup keeps each copy under the same relative path as in the tree.
    const std::string copy = join_path(s.backup, last.path);
    write_bytes(join_path(s.tree, last.path), read_bytes(copy));
    Manifest two = whole;
    two.files.pop_back();
    // An unfinished run has no closing mark, so the rebuilt journal must not carry one ahead of
    // the torn line.
    two.complete = false;
    const std::string line = journal_entry_line(last);
    // Two whole entries, then the first half of the third with no line end, as an interrupted
    // append would leave it.
    write_text(journal, manifest_to_journal(two) + line.substr(0, line.size() / 2));

    const Manifest torn = parse_manifest(read_text(journal));
    EXPECT_TRUE(torn.torn_last_entry);
    EXPECT_FALSE(torn.complete);
    EXPECT_EQ(torn.files.size(), 2u);
    const Result restore = run_tool({"restore", s.backup, s.tree});
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_TRUE(contains(restore.out, "2 files restored")) << restore.out;
    EXPECT_TRUE(contains(restore.err, "The last entry of the manifest was cut short"))
        << restore.err;
    // Two files came back through restore; the third already held its old bytes and had to be left
    // alone.
    EXPECT_EQ(snapshot(s.tree), before);

    // Cut short anywhere but in the last line, it is damaged, and nothing is restored.
    std::string broken = manifest_to_journal(two);
    broken[broken.find('\n') + 6] = '\n';
    write_text(journal, broken);
    const Result damaged = run_tool({"restore", s.backup, s.tree});
    EXPECT_EQ(damaged.code, 1);
    EXPECT_TRUE(contains(damaged.err, "The backup manifest is damaged: line 2")) << damaged.err;
}

TEST(BackupSafety, AWholeFileManifestOfAnEarlierVersionStillRestores) {
    Scene s;
    const auto before = snapshot(s.tree);
    ASSERT_EQ(s.refresh(s.backup).code, 0);
    const std::string journal = s.backup + "/manifest.json";
    Manifest manifest = parse_manifest(read_text(journal));
    // Writes the same entries over the journal as one JSON document, the other form that parsing
    // has to accept.
    write_text(journal, manifest_to_json(manifest));
    // Makes sure that the other form is really on disk; otherwise the test would just restore from
    // a journal again.
    ASSERT_EQ(read_text(journal).substr(0, 2), "{\n");
    const Result restore = run_tool({"restore", s.backup, s.tree});
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_TRUE(contains(restore.out, "3 files restored")) << restore.out;
    // A complete manifest in this form must restore without a warning.
    EXPECT_EQ(restore.err, "");
    EXPECT_EQ(snapshot(s.tree), before);
}

} // namespace
} // namespace tarnwick::testing
