#include "tables/table_files.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "tables/default_tables.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"
#include "tests/tables/stream_builder.h"

namespace tarnwick {
namespace {

using testing::read_bytes;
using testing::StreamBuilder;
using testing::TempDir;
using testing::write_bytes;
using Bytes = std::vector<std::uint8_t>;

Bytes to_vector(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

// The window's two tables and its two handlers over a directory standing in for the
// executable's.
struct Window {
    TempDir dir;
    std::unique_ptr<MemTable> resize = MakeResizeTable();
    std::unique_ptr<MemTable> types = MakeFileTypeTable();
    TableFiles files{dir.str(), *resize, *types};

    std::string resize_path() const { return dir.file("resizetable.dat"); }
    std::string types_path() const { return dir.file("filetypes.dat"); }
};

const Bytes kOneSize = StreamBuilder().resize_columns().int_cell(7).int_cell(8).int_cell(0).bytes();
const Bytes kOneType =
    StreamBuilder().file_type_columns().int_cell(5).str_cell("Own_").str_cell(".png").bytes();
const Bytes kInvalid = StreamBuilder().header().i32(1).i32(4).i16(3).i16(256).bytes();

TEST(TableFiles, PathsAreBesideTheExecutable) {
    Window w;
    EXPECT_EQ(w.files.ResizeTablePath(), w.resize_path());
    EXPECT_EQ(w.files.FileTypeTablePath(), w.types_path());
}

TEST(TableFiles, FirstStartLoadsNothingAndTheSaveWritesTheDefaults) {
    Window w;
    w.files.LoadExisting();
    EXPECT_EQ(w.resize->RecordCount(), 13);
    EXPECT_TRUE(w.dir.entries().empty());
    w.files.SaveAll();
    EXPECT_EQ(read_bytes(w.resize_path()), to_vector(DefaultResizeTableStream()));
    EXPECT_EQ(read_bytes(w.types_path()), to_vector(DefaultFileTypeTableStream()));
}

TEST(TableFiles, ExistingFilesAreLoadedAndWrittenBack) {
    Window w;
    write_bytes(w.resize_path(), kOneSize);
    write_bytes(w.types_path(), kOneType);
    w.files.LoadExisting();
    EXPECT_EQ(w.resize->RecordCount(), 1);
    EXPECT_EQ(w.types->FieldByName("filename").AsString(), "Own_");

    w.resize->SetCell(0, 9);
    w.files.SaveAll();
    EXPECT_EQ(read_bytes(w.resize_path()),
              StreamBuilder().resize_columns().int_cell(9).int_cell(8).int_cell(0).bytes());
    EXPECT_EQ(read_bytes(w.types_path()), kOneType);
}

TEST(TableFiles, OnlyTheMissingFileIsSkipped) {
    Window w;
    write_bytes(w.types_path(), kOneType);
    w.files.LoadExisting();
    EXPECT_EQ(w.resize->RecordCount(), 13);
    EXPECT_EQ(w.types->RecordCount(), 1);
}

// A file that could not be read, or was never read, keeps what it holds: the save does not
// replace it with whatever the table held.
TEST(TableFiles, AFailedLoadStopsTheRestAndLeavesBothFilesAlone) {
    Window w;
    write_bytes(w.resize_path(), kInvalid);
    write_bytes(w.types_path(), kOneType);
    try {
        w.files.LoadExisting();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Invalid stream format");
    }
    EXPECT_EQ(w.resize->RecordCount(), 0);
    EXPECT_EQ(w.types->RecordCount(), 3); // not loaded: still the defaults

    w.files.SaveAll();
    w.files.SaveAll();
    EXPECT_EQ(read_bytes(w.resize_path()), kInvalid);
    EXPECT_EQ(read_bytes(w.types_path()), kOneType);
}

TEST(TableFiles, AFailedLoadStillLetsAMissingSecondFileBeWritten) {
    Window w;
    std::filesystem::create_directory(w.resize_path()); // exists, cannot be opened as a file
    EXPECT_THROW(w.files.LoadExisting(), Error);
    EXPECT_EQ(w.resize->RecordCount(), 13);
    w.files.SaveAll();
    EXPECT_TRUE(std::filesystem::is_directory(w.resize_path()));
    EXPECT_EQ(read_bytes(w.types_path()), to_vector(DefaultFileTypeTableStream()));
}

// A FIFO named like a table file would hold the window's start for ever if it were opened as a
// file; it is refused at once, keeps the table's rows, and the close leaves it a FIFO.
TEST(TableFiles, AFifoAsATableFileIsRefusedWithoutWaitingAndLeftAlone) {
    using namespace std::chrono_literals;
    for (const bool fifo_is_resize_table : {true, false}) {
        SCOPED_TRACE(fifo_is_resize_table ? "resizetable.dat" : "filetypes.dat");
        Window w;
        const std::string fifo = fifo_is_resize_table ? w.resize_path() : w.types_path();
        testing::make_fifo(fifo);
        std::string error;
        testing::run_releasing_fifos(60s, {fifo}, [&] {
            try {
                w.files.LoadExisting();
            } catch (const Error& e) {
                error = e.what();
            }
            w.files.SaveAll();
        });
        EXPECT_EQ(error, "Cannot open file \"" + fifo + "\". Not a regular file");
        EXPECT_EQ(w.resize->RecordCount(), 13);
        EXPECT_EQ(w.types->RecordCount(), 3);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        EXPECT_EQ(w.dir.entries(), (std::vector<std::string>{"filetypes.dat", "resizetable.dat"}));
    }
}

TEST(TableFiles, WithoutALoadExistingFilesAreLeftAloneAndMissingOnesWritten) {
    Window w;
    write_bytes(w.resize_path(), kOneSize);
    w.files.SaveAll();
    EXPECT_EQ(read_bytes(w.resize_path()), kOneSize);
    EXPECT_EQ(read_bytes(w.types_path()), to_vector(DefaultFileTypeTableStream()));

    // A file this run wrote holds this run's table: the next save writes it again.
    w.types->Delete();
    w.files.SaveAll();
    EXPECT_EQ(read_bytes(w.types_path()).size(), 57u + 34u + 28u);
    EXPECT_EQ(read_bytes(w.resize_path()), kOneSize);
}

TEST(TableFiles, AFailedSaveStopsTheRest) {
    Window w;
    w.files.LoadExisting();
    const std::string failing = w.resize_path();
    set_file_fault_hook([&](FileStep step, const std::string& target) {
        return step == FileStep::Create && target == failing ? EACCES : 0;
    });
    EXPECT_THROW(w.files.SaveAll(), Error);
    set_file_fault_hook(nullptr);
    EXPECT_TRUE(w.dir.entries().empty());

    w.files.SaveAll(); // the repeat at destruction, once the cause is gone
    EXPECT_EQ(w.dir.entries(), (std::vector<std::string>{"filetypes.dat", "resizetable.dat"}));
}

} // namespace
} // namespace tarnwick
