#include "tables/recovery_copy.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "tables/default_tables.h"
#include "tests/support/error_of.h"
#include "tests/support/table_cells.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::error_of;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using Bytes = std::vector<std::uint8_t>;

RecoveryCopy sample_copy() {
    RecoveryCopy copy;
    copy.pid = 31337;
    copy.output_directory = "/home/u/out dir";
    copy.base_directory = "";
    copy.resize_table = TableSnapshotStream(*MakeResizeTable());
    copy.file_type_table = {0, 1, 2, 255};
    return copy;
}

TEST(RecoveryCopy, EncodesAndDecodesEveryField) {
    const RecoveryCopy copy = sample_copy();
    const Bytes bytes = EncodeRecoveryCopy(copy);
    const RecoveryCopy back = DecodeRecoveryCopy(bytes);
    EXPECT_EQ(back.pid, copy.pid);
    EXPECT_EQ(back.output_directory, copy.output_directory);
    EXPECT_EQ(back.base_directory, copy.base_directory);
    EXPECT_EQ(back.resize_table, copy.resize_table);
    EXPECT_EQ(back.file_type_table, copy.file_type_table);
    EXPECT_EQ(EncodeRecoveryCopy(back), bytes);
}

TEST(RecoveryCopy, RefusesBytesThatAreNotAWholeCopy) {
    const Bytes good = EncodeRecoveryCopy(sample_copy());
    const auto with = [&](auto change) {
        Bytes bytes = good;
        change(bytes);
        return bytes;
    };
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"another magic", with([](Bytes& b) { b[0] = 't'; })},
        {"cut in the last field", with([](Bytes& b) { b.pop_back(); })},
        {"cut in a count", Bytes(good.begin(), good.begin() + 22)},
        {"a byte after the last field", with([](Bytes& b) { b.push_back(0); })},
        // The pid's count (at 20) says 200 bytes where 5 follow before the next field.
        {"a count past the end", with([](Bytes& b) {
             b[20] = 200;
             b[21] = 1;
         })},
        {"a pid that is not a number", with([](Bytes& b) { b[24] = 'x'; })},
        // Found by fuzz_recovery: it read as 1337 and wrote back one byte shorter.
        {"a pid with a leading zero", with([](Bytes& b) { b[24] = '0'; })},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(error_of([&] { DecodeRecoveryCopy(bytes); }), "The recovery copy is damaged")
            << name;
    }
}

// The copy is taken after every keystroke that reaches a table; it must not end the edit, which
// Esc may still cancel.
TEST(RecoveryCopy, TheSnapshotShowsPendingValuesAndCommitsNothing) {
    const auto table = MakeResizeTable();
    table->MoveTo(1);
    table->SetCell(0, CellValue{std::int32_t{20}});
    const Bytes shown = TableSnapshotStream(*table);
    EXPECT_EQ(table->State(), TableState::Edit);
    table->Cancel();
    EXPECT_EQ(std::get<std::int32_t>(table->Cell(1, 0)), 48);

    const auto restored = MakeResizeTable();
    restored->LoadFromStream(shown);
    EXPECT_EQ(restored->RecordCount(), 13);
    EXPECT_EQ(std::get<std::int32_t>(restored->Cell(1, 0)), 20);

    // A row inserted and still empty is no row yet.
    table->MoveTo(0);
    table->Insert();
    restored->LoadFromStream(TableSnapshotStream(*table));
    EXPECT_EQ(restored->RecordCount(), 13);
    EXPECT_EQ(table->State(), TableState::Insert);
}

TEST(RecoveryFile, WritesReadsAndRemovesOnlyARegularFileOfItsOwn) {
    TempDir dir;
    const std::string path = dir.file(kRecoveryFileName);
    EXPECT_FALSE(ReadRecoveryFile(path));
    ASSERT_TRUE(WriteRecoveryFile(path, sample_copy()));
    EXPECT_EQ(ReadRecoveryFile(path)->output_directory, "/home/u/out dir");
    RemoveRecoveryFile(path);
    EXPECT_FALSE(std::filesystem::exists(path));

    // A link standing at the name, planted or not, is neither followed nor replaced nor removed.
    const std::string elsewhere = dir.file("elsewhere");
    write_bytes(elsewhere, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
    EXPECT_FALSE(WriteRecoveryFile(path, sample_copy()));
    EXPECT_FALSE(ReadRecoveryFile(path));
    RemoveRecoveryFile(path);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_bytes(elsewhere), (Bytes{'k', 'e', 'e', 'p'}));

    // A damaged file is reported to the caller, who decides.
    std::filesystem::remove(path);
    write_bytes(path, {'x'});
    EXPECT_EQ(error_of([&] { ReadRecoveryFile(path); }), "The recovery copy is damaged");
}

TEST(RecoveryFile, AnotherUsersCopyIsNeitherOfferedNorReplacedNorRemoved) {
    TempDir dir;
    const std::string path = dir.file(kRecoveryFileName);
    RecoveryCopy theirs = sample_copy();
    theirs.output_directory = "/their/folder";
    ASSERT_TRUE(WriteRecoveryFile(path, theirs));
    const Bytes planted = read_bytes(path);
    // Only root can give a file away; that is how such a copy comes to lie in a shared folder.
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown(path.c_str(), other, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "a file of another user needs root to make";
    }

    EXPECT_FALSE(ReadRecoveryFile(path));
    EXPECT_FALSE(WriteRecoveryFile(path, sample_copy()));
    RemoveRecoveryFile(path);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other);
    EXPECT_EQ(read_bytes(path), planted);
}

} // namespace
} // namespace tarnwick
