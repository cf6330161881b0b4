#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_text;

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(ReadWholeFile, ReadsAndReportsOpenErrorsWithTheFullPath) {
    TempDir dir;
    write_text(dir.file("a.bin"), "abc");
    EXPECT_EQ(read_whole_file(dir.file("a.bin")), bytes_of("abc"));

    try {
        read_whole_file(dir.file("missing.bin"));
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
    EXPECT_THROW(read_whole_file(dir.file("a.bin"), 2), Error);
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

    struct stat st {};
    UniqueFd first = open_for_reading(dir.file("a.bin"), &st);
    const int fd = first.get();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(st.st_size, 4);
    {
        UniqueFd second = std::move(first);
        EXPECT_EQ(first.get(), -1);
        EXPECT_EQ(second.get(), fd);
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1); // closed with the owner that held it last
    EXPECT_EQ(errno, EBADF);
}

TEST(AtomicFile, ReplacesTheTargetKeepingItsPermissionBits) {
    TempDir dir;
    const std::string target = dir.file("out.png");
    write_text(target, "old");
    ::chmod(target.c_str(), 0640);
    write_file_atomic(target, bytes_of("new"), Durability::Durable);
    EXPECT_EQ(read_bytes(target), bytes_of("new"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

TEST(AtomicFile, NewFileGetsTheUmaskMode) {
    TempDir dir;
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

TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTemporary) {
    for (const FileStep failing :
         {FileStep::Create, FileStep::Write, FileStep::Sync, FileStep::Rename}) {
        TempDir dir;
        const std::string target = dir.file("t.dat");
        write_text(target, "old");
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
        AtomicFile file(dir.file("x.png"), Durability::Fast);
        file.write(bytes_of("partial"));
    }
    EXPECT_TRUE(dir.entries().empty());
}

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
