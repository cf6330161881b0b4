#include "platform/files.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/deadline.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::make_fifo;
using testing::read_bytes;
using testing::run_releasing_fifos;
using testing::TempDir;
using testing::write_text;

// Takes the length from the string, so the bytes carry no terminating zero.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// The message must hold the path as it was given and the system's own reason. Opening a directory
// for reading succeeds on Linux, so that case needs a check of its own to fail here and not at the
// first read.
TEST(ReadWholeFile, ReadsAndReportsOpenErrorsWithTheFullPath) {
    TempDir dir;
    write_text(dir.file("a.bin"), "abc");
    EXPECT_EQ(read_whole_file(dir.file("a.bin")), bytes_of("abc"));

    try {
        read_whole_file(dir.file("missing.bin"));
        // FAIL records the failure and returns from the test without throwing, so the catch below
        // does not take it for the expected error.
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + dir.file("missing.bin") +
                                             "\". No such file or directory");
    }
    try {
        read_whole_file(dir.path().string());
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + dir.path().string() + "\". Is a directory");
    }
    // The second argument limits the size: three bytes against a limit of two is an error, not a
    // shortened result.
    EXPECT_THROW(read_whole_file(dir.file("a.bin"), 2), Error);
}

// The system reads a path only up to a NUL, which names another file; and a message that quotes
// a path with control characters in it shows them escaped, whole.
TEST(Files, RefuseAPathWithANulAndQuoteControlCharactersEscaped) {
    TempDir dir;
    write_text(dir.file("a"), "old");
    const std::string nul = dir.file("a") + std::string(1, '\0') + "b";
    const std::string shown = dir.file("a") + "\\x00b";
    EXPECT_EQ(error_of([&] { open_for_reading(nul); }),
              "Cannot open file \"" + shown + "\". Invalid characters in path");
    EXPECT_EQ(error_of([&] { write_file_atomic(nul, bytes_of("new"), Durability::Fast); }),
              "Cannot create file \"" + shown + "\". Invalid characters in path");
    EXPECT_EQ(read_bytes(dir.file("a")), bytes_of("old"));

    EXPECT_EQ(error_of([&] { read_whole_file(dir.file("new\nline\x1B.png")); }),
              "Cannot open file \"" + dir.file("new\\nline\\x1B.png") +
                  "\". No such file or directory");
    EXPECT_EQ(error_of([&] {
                  write_file_atomic(dir.file("no\tsuch/x.png"), bytes_of("x"), Durability::Fast);
              }),
              "Cannot create file \"" + dir.file("no\\tsuch/x.png") +
                  "\". No such file or directory");
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "a");
}

TEST(OpenForReading, RefusesADirectoryAndClosesTheFileOnce) {
    TempDir dir;
    write_text(dir.file("a.bin"), "abcd");
    try {
        open_for_reading(dir.path().string());
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + dir.path().string() + "\". Is a directory");
    }

    // The caller can get the file's status from the same call, without a second look at the path,
    // which might by then name another file.
    struct stat st {};
    UniqueFd first = open_for_reading(dir.file("a.bin"), &st);
    const int fd = first.get();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(st.st_size, 4);
    {
        // Moving hands the descriptor over and leaves -1 behind, so the first owner has nothing to
        // close. Without that, the number would be closed twice, perhaps after another file had
        // got it.
        UniqueFd second = std::move(first);
        EXPECT_EQ(first.get(), -1);
        EXPECT_EQ(second.get(), fd);
        // F_GETFD only asks about the descriptor, so it tells whether it is open without touching
        // the file.
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1); // closed with the owner that held it last
    EXPECT_EQ(errno, EBADF);
}

// A FIFO without a writer would block a plain open for ever; a device gives endless or no bytes.
// Neither is a picture or a table, and reading one must neither wait nor take it for one.
TEST(OpenForReading, RefusesWhatIsNotARegularFileWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.file("x.png");
    make_fifo(fifo);
    // A relative link target is resolved from the link's own directory, so this leads to the FIFO
    // beside it.
    std::filesystem::create_symlink("x.png", dir.file("link.png"));
    for (const std::string& path : {fifo, dir.file("link.png"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        const std::string expected = "Cannot open file \"" + path + "\". Not a regular file";
        // Both ways of opening run under a time limit, so a call that blocks on the FIFO ends in a
        // failure and not in a hanging test.
        run_releasing_fifos(30s, {fifo}, [&] {
            EXPECT_EQ(error_of([&] { open_for_reading(path); }), expected);
            EXPECT_EQ(error_of([&] { read_whole_file(path); }), expected);
        });
    }
}

// Creates a character device like /dev/null at `path`; false where this process may not.
bool make_char_device(const std::string& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// Renaming a new file over a FIFO or a device would put a regular file in its place (as root
// onto /dev/null, the system's). The node, and a link to it, stay as they are.
TEST(AtomicFile, RefusesATargetThatIsNotARegularFile) {
    TempDir dir;
    make_fifo(dir.file("fifo.png"));
    std::filesystem::create_symlink("fifo.png", dir.file("link.png"));
    std::vector<std::string> targets = {dir.file("fifo.png"), dir.file("link.png")};
    // Creating a device usually needs root, so this target is added only where it works, and the
    // checks below go by the number of targets.
    if (make_char_device(dir.file("null.png"))) {
        targets.push_back(dir.file("null.png"));
    }
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        // The message names the path that was asked for, also for the link, and not the node that
        // the link leads to.
        EXPECT_EQ(error_of([&] { write_file_atomic(target, bytes_of("x"), Durability::Fast); }),
                  "Cannot create file \"" + target + "\". Not a regular file");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo.png")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.png")));
    if (targets.size() == 3) {
        EXPECT_TRUE(std::filesystem::is_character_file(dir.file("null.png")));
    }
    // Each target is itself an entry of the directory, so equal counts mean that nothing was added
    // and nothing was lost.
    EXPECT_EQ(dir.entries().size(), targets.size()); // no temporary left behind
}

// `path` and directories below it until the path is `length` bytes long.
std::string make_deep_directory(std::string path, std::size_t length) {
    std::filesystem::create_directory(path);
    while (path.size() < length) {
        // The bytes still missing, including the slash before the next component.
        const std::size_t left = length - path.size();
        // Components of at most 200 bytes, none left with an empty name.
        const std::size_t chunk = left <= 201 ? left - 1 : std::min<std::size_t>(200, left - 3);
        path.push_back('/');
        path.append(chunk, 'd');
        if (::mkdir(path.c_str(), 0755) != 0) {
            ADD_FAILURE() << "mkdir " << path.size();
            break;
        }
    }
    return path;
}

// Names up to the file system's 255 bytes and paths up to 4095 bytes are the target's to use up:
// the temporary must fit wherever the target does.
TEST(AtomicFile, WritesNamesAndPathsAsLongAsTheSystemAllows) {
    TempDir dir;
    const std::size_t kLongestPath = 4095; // PATH_MAX less its terminating zero
    // 251 letters and ".png" make 255 bytes, so a temporary named after the target with something
    // added would not fit.
    const std::string long_name = std::string(251, 'n') + ".png";
    // Leaves room for the slash and the name: 3839 + 1 + 255 = 4095.
    const std::string deep_for_long_name =
        make_deep_directory(dir.path().string() + "/a", kLongestPath - 1 - long_name.size());
    // The 5 is the length of "x.png". With so short a name at the end of a full path, a temporary
    // with a longer name would go over the path limit, even though the name alone is allowed.
    const std::string deep_for_short_name =
        make_deep_directory(dir.path().string() + "/b", kLongestPath - 1 - 5);
    for (const std::string& target : {dir.file(long_name), deep_for_long_name + "/" + long_name,
                                      deep_for_short_name + "/x.png"}) {
        SCOPED_TRACE(target.size());
        for (const char* text : {"new", "newer"}) { // created, then replaced
            EXPECT_EQ(
                error_of([&] { write_file_atomic(target, bytes_of(text), Durability::Durable); }),
                "(no error)");
            EXPECT_EQ(read_bytes(target), bytes_of(text));
        }
        std::vector<std::string> files;
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) {
            // The first target lies beside the directories a and b, which are not leftovers.
            if (!e.is_directory()) {
                files.push_back(e.path().filename().string());
            }
        }
        EXPECT_EQ(files, std::vector<std::string>{std::filesystem::path(target).filename()});
    }
}

// Refreshing a user's files as root must leave them the user's.
TEST(AtomicFile, KeepsTheOwnerAndGroupOfTheReplacedFile) {
    // Giving a file to another user takes root, so for others the test could not even set up its
    // target.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another owner";
    }
    TempDir dir;
    const std::string target = dir.file("user.png");
    write_text(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
    // The mode is set after the owner, since a change of owner may clear the set-group-ID bit.
    ASSERT_EQ(::chmod(target.c_str(), 02640), 0);
    write_file_atomic(target, bytes_of("new"), Durability::Fast);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 02640u); // the change of owner did not clear set-group-ID
    EXPECT_EQ(read_bytes(target), bytes_of("new"));
}

// A directory we may not write still holds files we may: they are overwritten in place, as a
// plain overwrite would do, and stay the same file. Nothing is written before commit().
TEST(AtomicFile, OverwritesInPlaceWhereTheDirectoryTakesNoTemporary) {
    // Root passes the permission checks of the directory, so the case could not arise.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes in every directory";
    }
    TempDir dir;
    const std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    const std::string target = locked + "/t.dat";
    const std::string read_only = locked + "/r.dat";
    write_text(target, "old and longer");
    write_text(read_only, "old");
    // A file that may not be written even in place, for the refusal further down.
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    // Without write permission on the directory, no file in it can be created, renamed or removed,
    // but existing files can still be opened for writing by their own mode.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

    {
        // Goes out of scope without a commit. In this directory there is no temporary to throw
        // away, so the old content survives only if write() holds the bytes back.
        AtomicFile file(target, Durability::Fast);
        file.write(bytes_of("abandoned"));
    }
    EXPECT_EQ(read_bytes(target), bytes_of("old and longer"));

    // The tables and the settings are replaced whole or not at all: there they fail.
    EXPECT_EQ(error_of([&] { write_file_atomic(target, bytes_of("new"), Durability::Durable); }),
              "Cannot create file \"" + target + "\". Permission denied");
    EXPECT_EQ(read_bytes(target), bytes_of("old and longer"));
    // A picture is overwritten in place, as a refresh of the tree asks.
    write_file_atomic(target, bytes_of("new"), Durability::Fast);
    EXPECT_EQ(read_bytes(target), bytes_of("new"));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // The same inode number shows that the old file was overwritten; a rename would have put a new
    // one in its place.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Writing in place still needs the file's own write permission, and a file that does not exist
    // yet cannot be created here in either way.
    EXPECT_EQ(error_of([&] { write_file_atomic(read_only, bytes_of("x"), Durability::Fast); }),
              "Cannot create file \"" + read_only + "\". Permission denied");
    EXPECT_EQ(
        error_of([&] { write_file_atomic(locked + "/n.dat", bytes_of("x"), Durability::Fast); }),
        "Cannot create file \"" + locked + "/n.dat\". Permission denied");
    EXPECT_EQ(read_bytes(read_only), bytes_of("old"));
    ::chmod(locked.c_str(), 0755);
    // Lists the directory by hand because it lies below the temporary one, and sorts the names
    // since the iterator gives no fixed order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(locked)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"r.dat", "t.dat"}));
}

TEST(AtomicFile, ReplacesTheTargetKeepingItsPermissionBits) {
    TempDir dir;
    const std::string target = dir.file("out.png");
    write_text(target, "old");
    ::chmod(target.c_str(), 0640);
    // The new content arrives in another file, so the mode 0640 has to be carried over from the
    // old one.
    write_file_atomic(target, bytes_of("new"), Durability::Durable);
    EXPECT_EQ(read_bytes(target), bytes_of("new"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

TEST(AtomicFile, NewFileGetsTheUmaskMode) {
    TempDir dir;
    // New files start from 0666, and 0666 without the bits of 027 is 0640. The umask belongs to
    // the whole process, so it is put back right after the write, before a failing check can leave
    // the test.
    const mode_t old = ::umask(027);
    write_file_atomic(dir.file("n.png"), bytes_of("x"), Durability::Fast);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("n.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicFile, WritesThroughASymbolicLink) {
    TempDir dir;
    write_text(dir.file("real.png"), "old");
    std::filesystem::create_symlink("real.png", dir.file("link.png"));
    write_file_atomic(dir.file("link.png"), bytes_of("new"), Durability::Fast);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.png")));
    EXPECT_EQ(read_bytes(dir.file("real.png")), bytes_of("new"));
}

// Fails the write at each of four steps in turn. Durable is used, and each step must produce an
// error, so a step that is passed over would be reported too.
TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTemporary) {
    for (const FileStep failing :
         {FileStep::Create, FileStep::Write, FileStep::Sync, FileStep::Rename}) {
        TempDir dir;
        const std::string target = dir.file("t.dat");
        write_text(target, "old");
        // The hook returns an errno value to make a step fail, or 0 to let it go on. It refers to
        // this round's loop variable, so it has to be cleared before the round ends.
        set_file_fault_hook(
            [&](FileStep step, const std::string&) { return step == failing ? ENOSPC : 0; });
        try {
            write_file_atomic(target, bytes_of("new"), Durability::Durable);
            ADD_FAILURE() << "no error for step " << static_cast<int>(failing);
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + target + "\". No space left on device");
        }
        set_file_fault_hook(nullptr);
        EXPECT_EQ(read_bytes(target), bytes_of("old"));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.dat"});
    }
}

// The directory is writable here, so a rename would succeed in spite of the file's mode. The write
// must refuse all the same, as a plain overwrite would.
TEST(AtomicFile, RefusesAFileThatCannotBeOpenedForWriting) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write any file";
    }
    TempDir dir;
    const std::string target = dir.file("locked.png");
    write_text(target, "old");
    ::chmod(target.c_str(), 0444);
    try {
        write_file_atomic(target, bytes_of("new"), Durability::Fast);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + target + "\". Permission denied");
    }
    EXPECT_EQ(read_bytes(target), bytes_of("old"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"locked.png"});
}

TEST(AtomicFile, UncommittedWriteIsDiscarded) {
    TempDir dir;
    {
        // The inner block ends the object's life before the listing, since the clean-up happens in
        // its destructor.
        AtomicFile file(dir.file("x.png"), Durability::Fast);
        file.write(bytes_of("partial"));
    }
    EXPECT_TRUE(dir.entries().empty());
}

// Directories on the way to the target are not created, and a directory in the target's place is
// neither replaced nor removed.
TEST(AtomicFile, MissingDirectoryAndDirectoryTargetAreCreateErrors) {
    TempDir dir;
    try {
        write_file_atomic(dir.file("nope/x.png"), bytes_of("x"), Durability::Fast);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + dir.file("nope/x.png") +
                                             "\". No such file or directory");
    }
    std::filesystem::create_directory(dir.file("d.png"));
    EXPECT_THROW(write_file_atomic(dir.file("d.png"), bytes_of("x"), Durability::Fast), Error);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("d.png")));
}

} // namespace
} // namespace tarnwick
