/*
 * Checks the binary form of the tables in both directions and through files on disk. Streams
 * spelled out byte by byte go into LoadFromStream, and the resulting cells are compared with rows
 * written by hand; saved tables are compared with such streams in turn. The expected bytes never
 * come from an earlier save, so a mistake made alike by reader and writer still shows. The file
 * tests repeat this over a temporary directory, and the one that injects faults sets a hook it has
 * to clear again.
 */
#include "tables/table_stream.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tables/default_tables.h"
#include "tests/support/table_cells.h"
#include "tests/support/temp_dir.h"
#include "tests/tables/stream_builder.h"

namespace tarnwick {
namespace {

using namespace std::string_view_literals;
using testing::all_cells;
using testing::StreamBuilder;
using Rows = std::vector<std::vector<CellValue>>;

const CellValue E{}; // an empty cell

// S("") holds a string of no characters and differs from E, which holds no value; several cases
// depend on that difference.
CellValue S(std::string s) {
    return s;
}

// SaveToStream commits a pending edit first, so a call can change the table's state as well as
// read it.
std::vector<std::uint8_t> saved(MemTable& table) {
    MemorySink sink;
    table.SaveToStream(sink);
    return sink.bytes();
}

enum class Which { Resize, FileType };

// Each call builds a new table with its default rows, 13 for Resize and 3 for FileType, so no case
// sees the rows of the one before.
std::unique_ptr<MemTable> make(Which which) {
    return which == Which::Resize ? MakeResizeTable() : MakeFileTypeTable();
}

// The rows in expected use the table's own column order, whatever order the stream stores.
struct LoadCase {
    const char* name;
    Which table;
    StreamBuilder stream;
    Rows expected;
};

// Streams that load without an error; each starts from a table holding its default rows, so a
// case expecting no rows shows that the defaults were removed.
std::vector<LoadCase> load_cases() {
    std::vector<LoadCase> cases;
    auto add = [&](const char* name, Which which, StreamBuilder s, Rows expected) {
        cases.push_back({name, which, std::move(s), std::move(expected)});
    };
    const Which R = Which::Resize;
    const Which F = Which::FileType;
    using B = StreamBuilder;
    const std::string euro = "\xE2\x82\xAC";
    // Ten characters of two bytes each, which is exactly the 20 bytes the ext column holds.
    std::string ten_e_acute;
    for (int i = 0; i < 10; ++i) {
        ten_e_acute += "\xC3\xA9";
    }

    // clang-format off
    // Where the data runs out or stops making sense.
    add("empty stream", R, B(), {});
    add("two bytes", R, B().raw("Ve"), {});
    add("header cut inside the version", R, B().raw("Ver").i32(0), {});
    add("header only", R, B().header(), {});
    add("header and column count only", R, B().header().i32(3), {});
    add("column count 0 and rows after it", R, B().header().i32(0).int_cell(1), {});
    add("column list only", R, B().resize_columns(), {});
    add("negative column count", R, B().header().i32(-1).int_column("width"), {});
    // The five bytes of the cell stand where a second descriptor is due and are too few for one,
    // so nothing loads.
    add("column count far beyond the data", R,
        B().header().i32(0x7FFFFFFF).int_column("width").int_cell(1), {});
    add("descriptor cut short", R, B().header().i32(1).i32(4).i16(3), {});
    add("name shorter than announced", R, B().header().i32(1).i32(4).i16(3).i16(6).raw("wid"), {});
    add("negative size", R, B().header().i32(1).column(-4, 3, "width").int_cell(1), {});
    add("negative name length", R, B().header().i32(1).i32(4).i16(3).i16(-2).int_cell(1), {});
    // The second row has two whole cells and the flag of its third, but no value. A row is kept
    // only when it is whole, so 4 and 5 are dropped.
    add("data ends inside the last row", R,
        B().resize_columns()
            .int_cell(1).int_cell(2).int_cell(3)
            .int_cell(4).int_cell(5).u8(1),
        {{1, 2, 3}});
    add("data ends inside a value", R,
        B().resize_columns()
            .int_cell(1).int_cell(2).int_cell(3)
            .u8(1).i16(4),
        {{1, 2, 3}});
    // Without a header integers have no flag byte, so a row of this zero-width column takes no
    // bytes. Reading rows until the data ends would go on for ever, with "junk" never used up.
    add("headerless stream of zero-width columns ends", R,
        B().i32(1).column(0, 3, "depth").raw("junk"), {});

    // Matching stored columns to the table's by name.
    add("name length 255 is read and its column skipped", R,
        B().header().i32(2).column(4, 3, std::string(254, 'n')).int_column("width")
            .int_cell(1).int_cell(2),
        {{2, E, E}});
    add("names in capitals", R,
        B().header().i32(3).int_column("WIDTH").int_column("HEIGHT").int_column("TYPE")
            .int_cell(1).int_cell(2).int_cell(3),
        {{1, 2, 3}});
    add("other column order", R,
        B().header().i32(3).int_column("type").int_column("width").int_column("height")
            .int_cell(2).int_cell(44).int_cell(45),
        {{44, 45, 2}});
    // Skipping still means reading each extra cell by its own layout: depth is a flag and 4 bytes,
    // label a flag followed by a count and characters only when the flag is 1, memo a count and
    // bytes without a flag. One wrong length would shift every cell after it.
    add("extra columns of every kind are skipped", R,
        B().header().i32(6).int_column("width").int_column("depth").column(10, 1, "label")
            .column(0, 14, "memo").int_column("height").int_column("type")
            .int_cell(1).int_cell(99).str_cell("abc").i32(3).raw("xyz").int_cell(2).int_cell(0)
            .int_cell(5).null_int().null_str().i32(0).int_cell(6).int_cell(1),
        {{1, 2, 0}, {5, 6, 1}});
    add("missing height", R,
        B().header().i32(2).int_column("width").int_column("type")
            .int_cell(10).int_cell(1),
        {{10, E, 1}});
    // Rows count even when none of their values is kept: two stored cells give two rows of empty
    // cells.
    add("no stored column matches", R,
        B().header().i32(1).int_column("depth")
            .int_cell(3)
            .int_cell(4),
        {{E, E, E}, {E, E, E}});
    add("the first stored column of a name fills it, a repeat is skipped", R,
        B().header().i32(2).int_column("width").int_column("Width")
            .int_cell(1).int_cell(2),
        {{1, E, E}});

    // A matched name with another type or size leaves the column empty; the entries are still
    // read by their stored kind, so the rows stay aligned.
    add("width stored as a 16-bit integer", R,
        B().header().i32(2).column(2, 2, "width").int_column("height")
            .u8(1).i16(5).int_cell(6)
            .u8(1).i16(7).int_cell(8),
        {{E, 6, E}, {E, 8, E}});
    // The cell takes a flag and 8 bytes, by its stored size. Reading only 4, as for the table's
    // own width, would leave a zero byte to be taken for the flag of height.
    add("width stored as 8 bytes", R,
        B().header().i32(2).column(8, 3, "width").int_column("height")
            .u8(1).i32(5).i32(0).int_cell(6),
        {{E, 6, E}});
    add("width stored as a string", R,
        B().header().i32(2).column(10, 1, "width").int_column("height")
            .str_cell("36").int_cell(6),
        {{E, 6, E}});
    add("unknown type code read as fixed", R,
        B().header().i32(2).column(3, 99, "width").int_column("height")
            .u8(1).raw("abc").int_cell(6),
        {{E, 6, E}});
    // The second row announces 100 bytes and holds one. Its width was read in full, yet the whole
    // row is dropped.
    add("blob count runs out", R,
        B().header().i32(2).int_column("width").column(0, 13, "data")
            .int_cell(1).i32(0)
            .int_cell(2).i32(100).raw("x"),
        {{1, E, E}});
    add("negative blob count", R,
        B().header().i32(2).int_column("width").column(0, 13, "data")
            .int_cell(1).i32(0)
            .int_cell(2).i32(-1),
        {{1, E, E}});

    // Cells of every kind.
    add("empty integer cells, their value bytes ignored", R,
        B().resize_columns()
            .null_int().u8(0).i32(77).u8(2).i32(5),
        {{E, E, E}});
    // An empty string cell is the single byte 0, while a string of no characters is flag 1 and
    // count 0.
    add("empty cell against string of no characters", F,
        B().file_type_columns()
            .int_cell(0).null_str().str_cell(""),
        {{0, E, S("")}});
    // Unlike an integer column, a string column still matches when its stored size differs; the
    // value is cut to the table's 150 bytes.
    add("200-character filename in a 200-wide column", F,
        B().header().i32(3).int_column("type").column(200, 1, "filename").column(20, 1, "ext")
            .int_cell(0).str_cell(std::string(200, 'f')).str_cell(".png"),
        {{0, S(std::string(150, 'f')), S(".png")}});
    // Nothing follows the flag 2, so the next byte is already the flag of ext. An integer cell
    // differs: its 4 value bytes are there whatever the flag says.
    add("string flag other than 1 is an empty cell", F,
        B().file_type_columns()
            .int_cell(0).u8(2).str_cell("x"),
        {{0, E, S("x")}});
    add("negative character count", F,
        B().file_type_columns()
            .int_cell(0).str_cell("a").str_cell("b")
            .int_cell(1).u8(1).i32(-1).str_cell("c"),
        {{0, S("a"), S("b")}});
    add("character count beyond the data", F,
        B().file_type_columns()
            .int_cell(0).u8(1).i32(0x7FFFFFFF).raw("ab"),
        {});
    add("UTF-8 kept", F,
        B().file_type_columns()
            .int_cell(0).str_cell("Caf\xC3\xA9_").str_cell(""),
        {{0, S("Caf\xC3\xA9_"), S("")}});
    // These bytes are not valid UTF-8, so they are read as Windows-1252, where E9 is an e with
    // acute accent, 80 the euro sign and 96 an en dash. The cells hold the UTF-8 form.
    add("Windows-1252 when not UTF-8", F,
        B().file_type_columns()
            .int_cell(0).str_cell("Caf\xE9_\x80").str_cell("\x96"),
        {{0, S("Caf\xC3\xA9_" + euro), S("\xE2\x80\x93")}});
    // Widths count bytes. 149 letters and a 2-byte character make 151, so the cut at 150 moves
    // back to 149; seven euro signs make 21, so the cut at 20 moves back to 18, six whole signs.
    add("UTF-8 cut at the width never splits a character", F,
        B().header().i32(3).int_column("type").column(300, 1, "filename").column(20, 1, "ext")
            .int_cell(0)
            .str_cell(std::string(149, 'a') + "\xC3\xA9")
            .str_cell(euro + euro + euro + euro + euro + euro + euro),
        {{0, S(std::string(149, 'a')), S(euro + euro + euro + euro + euro + euro)}});
    // The 20 stored bytes become 40 in UTF-8 and are then cut to 20, ten characters. Cutting first
    // would leave 40 bytes in a 20-byte column.
    add("Windows-1252 widened, then cut", F,
        B().file_type_columns()
            .int_cell(0).str_cell("").str_cell(std::string(20, '\xE9')),
        {{0, S(""), S(ten_e_acute)}});
    // The count is in 16-bit units: the last of the four characters needs two, so the count is 5.
    // Both halves must be joined to give one 4-byte UTF-8 character.
    add("16-bit strings", F,
        B().header().i32(3).int_column("type").column(150, 20, "filename").column(20, 20, "ext")
            .int_cell(0).wide_cell(u"\u00C4\u20AC_\U0001F600").null_str(),
        {{0, S("\xC3\x84" + euro + "_\xF0\x9F\x98\x80"), E}});
    add("GUID strings fill a string column", F,
        B().header().i32(2).int_column("type").column(38, 22, "ext")
            .int_cell(4).str_cell("{0}"),
        {{4, E, S("{0}")}});

    // Older versions.
    add("version 1.905: as 1.91", F,
        B().header(1.905).i32(3).int_column("type").column(150, 1, "filename").column(20, 1, "ext")
            .int_cell(1).str_cell("A_").str_cell(".png"),
        {{1, S("A_"), S(".png")}});
    // nextafter gives the closest double below 1.905, so this case and the one before it hold the
    // boundary from both sides.
    add("version just below 1.905: string size is the width plus 1", F,
        B().header(std::nextafter(1.905, 0.0)).i32(3)
            .int_column("type").column(151, 1, "filename").column(21, 1, "ext")
            .int_cell(1).str_cell("A_").str_cell(".png"),
        {{1, S("A_"), S(".png")}});
    add("version 1.85: string size is the width plus 1", F,
        B().header(1.85).i32(3).int_column("type").column(151, 1, "filename").column(21, 1, "ext")
            .int_cell(1).str_cell("A_").null_str(),
        {{1, S("A_"), E}});
    add("infinite version: as 1.91", F,
        B().header(INFINITY).i32(3)
            .int_column("type").column(150, 1, "filename").column(20, 1, "ext")
            .int_cell(1).str_cell("A_").null_str(),
        {{1, S("A_"), E}});
    // Strings without a flag byte: a count, then a zero-terminated value of that many bytes.
    auto old = [](double version) {
        // Integers have a flag here, strings do not. The count 5 covers "A_", a zero and two more
        // bytes: the value ends at the zero, but all five are read. A count of 1 with only a zero
        // and a count of 0 both give an empty cell, and ".ab", having no zero, is kept whole. The
        // sv suffix keeps the zeros in the literals.
        return B().header(version).i32(3)
            .int_column("type").column(151, 1, "filename").column(21, 1, "ext")
            .int_cell(1).i32(5).raw("A_\0zz"sv).i32(1).raw("\0"sv)
            .null_int().i32(0).i32(3).raw(".ab");
    };
    const Rows old_rows = {{1, S("A_"), E}, {E, E, S(".ab")}};
    add("version 1.0: strings without flag byte", F, old(1.0), old_rows);
    add("version just below 1.85", F, old(std::nextafter(1.85, 0.0)), old_rows);
    add("version 1.5", F, old(1.5), old_rows);
    add("version just below 1 counts as 1", F, old(std::nextafter(1.0, 0.0)), old_rows);
    add("version below 1 counts as 1", F, old(0.5), old_rows);
    add("version 0 counts as 1", F, old(0.0), old_rows);
    add("negative infinite version counts as 1", F, old(-INFINITY), old_rows);
    // Ordered comparisons with a NaN are false, so the result would otherwise depend on how the
    // version tests are phrased.
    add("version that is not a number counts as 1", F, old(std::nan("")), old_rows);
    // The count 4 is followed by one extra byte, here 0xEE, and then four units, of which the zero
    // ends the value. The counts 1 and 0 in the later rows have nothing after them: the next byte
    // is already the flag of type.
    add("version 1.0: 16-bit strings", F,
        B().header(1.0).i32(2).int_column("type").column(21, 20, "ext")
            .int_cell(1).i32(4).u8(0xEE).i16('a').i16(0x20AC).i16(0).i16('z')
            .int_cell(2).i32(1)
            .int_cell(3).i32(0),
        {{1, E, S("a" + euro)}, {2, E, E}, {3, E, E}});
    // The stream begins with the column count, and integers lose their flag too: a row is 4 bytes
    // of type and two counted strings.
    add("headerless version 0", F,
        B().i32(3).int_column("type").column(151, 1, "filename").column(21, 1, "ext")
            .i32(7).i32(3).raw("Q_\0"sv).i32(0)
            .i32(8).i32(2).raw("R_").i32(4).raw(".png"),
        {{7, S("Q_"), E}, {8, S("R_"), S(".png")}});
    // clang-format on
    return cases;
}

TEST(TableStreamRead, LoadsEveryShapeOfStream) {
    for (const LoadCase& c : load_cases()) {
        SCOPED_TRACE(c.name);
        auto table = make(c.table);
        // Data that stops early is no error; the load keeps the whole rows before that point.
        ASSERT_NO_THROW(table->LoadFromStream(c.stream.bytes()));
        EXPECT_EQ(all_cells(*table), c.expected);
        EXPECT_EQ(table->CurrentRow(), c.expected.empty() ? -1 : 0);
        EXPECT_EQ(table->Eof(), c.expected.empty());
    }
}

TEST(TableStreamRead, NameLengthAbove255IsAnInvalidStreamAndEmptiesTheTable) {
    // 256 is the first length above the limit and 32767 the largest a 16-bit length can hold. The
    // name is supplied in full, so the error comes from the limit and not from data running out.
    for (const std::int16_t length : {std::int16_t{256}, std::int16_t{32767}}) {
        auto table = MakeResizeTable();
        const auto stream = StreamBuilder()
                                .header()
                                .i32(2)
                                .int_column("width")
                                .i32(4)
                                .i16(3)
                                .i16(length)
                                .raw(std::string(static_cast<std::size_t>(length), 'n'))
                                .int_cell(1)
                                .int_cell(2);
        try {
            table->LoadFromStream(stream.bytes());
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Invalid stream format");
        }
        EXPECT_EQ(table->RowCount(), 0);
        EXPECT_EQ(table->CurrentRow(), -1);
    }
}

TEST(TableStreamRead, MoreRowsThanTheLimitFailAndEmptyTheTable) {
    StreamBuilder stream;
    // With a single integer column, each cell appended below is a whole row.
    stream.header().i32(1).int_column("width");
    for (std::size_t i = 0; i < kMaxTableRows; ++i) {
        stream.int_cell(static_cast<std::int32_t>(i));
    }
    auto table = MakeResizeTable();
    table->LoadFromStream(stream.bytes());
    EXPECT_EQ(table->RecordCount(), static_cast<int>(kMaxTableRows));

    // The builder still holds the earlier stream, so this makes it one row longer than the limit.
    // The table is full from the first load and must end up empty.
    stream.int_cell(-1);
    EXPECT_THROW(table->LoadFromStream(stream.bytes()), Error);
    EXPECT_EQ(table->RowCount(), 0);
}

TEST(TableStreamWrite, ASaveAfterAReorderedLoadWritesTheTablesOwnOrder) {
    auto table = MakeResizeTable();
    table->LoadFromStream(StreamBuilder()
                              .header()
                              .i32(3)
                              .int_column("TYPE")
                              .int_column("height")
                              .int_column("Width")
                              .int_cell(2)
                              .int_cell(20)
                              .int_cell(10)
                              .bytes());
    // The stored 2, 20, 10 for type, height and width come back as 10, 20, 2; neither the order
    // nor the capitals of the loaded names are kept.
    EXPECT_EQ(saved(*table),
              StreamBuilder().resize_columns().int_cell(10).int_cell(20).int_cell(2).bytes());
}

TEST(TableStreamWrite, EveryKindOfCellSurvivesARoundTrip) {
    auto table = MakeFileTypeTable();
    table->MoveTo(0);
    table->SetCell(0, std::monostate{});
    table->SetCell(1, std::string());
    table->SetCell(2, std::monostate{});
    table->MoveTo(1);
    // The smallest int is written as a difference because 2147483648 does not fit an int.
    table->SetCell(0, -2147483647 - 1);
    table->SetCell(1, std::string("Gr\xC3\xB6\xC3\x9F_"));
    table->MoveTo(2);
    // Fills the column to its last byte. This edit is still pending when the table is saved.
    table->SetCell(1, std::string(150, 'z'));

    const auto bytes = saved(*table);
    EXPECT_EQ(bytes, StreamBuilder()
                         .file_type_columns()
                         .null_int()
                         .str_cell("")
                         .null_str()
                         .int_cell(-2147483647 - 1)
                         .str_cell("Gr\xC3\xB6\xC3\x9F_")
                         .str_cell(".png")
                         .int_cell(2)
                         .str_cell(std::string(150, 'z'))
                         .str_cell(".ico")
                         .bytes());
    const Rows before = all_cells(*table);
    auto copy = MakeFileTypeTable();
    copy->LoadFromStream(bytes);
    EXPECT_EQ(all_cells(*copy), before);
}

TEST(TableStreamWrite, SavingCommitsThePendingEditAndKeepsTheCurrentRow) {
    auto table = MakeResizeTable();
    table->MoveTo(3);
    table->SetCell(0, 1);
    const auto bytes = saved(*table);
    EXPECT_EQ(table->State(), TableState::Browse);
    EXPECT_EQ(table->CurrentRow(), 3);
    // 57 bytes of header, count and descriptors, then 13 rows of three 5-byte cells: 57 + 13 * 15
    // = 252.
    EXPECT_EQ(bytes.size(), 252u);
    // The row at index 3 starts at 57 + 45 = 102, where the flag of width stands; the lowest byte
    // of its value follows at 103.
    EXPECT_EQ(bytes[57 + 3 * 15 + 1], 1); // the committed width of row 4
}

class FailingSink final : public ByteSink {
public:
    void write(std::span<const std::uint8_t>) override { throw Error("disk full"); }
};

TEST(TableStreamWrite, AFailingSinkReportsTheError) {
    auto table = MakeResizeTable();
    FailingSink sink;
    EXPECT_THROW(table->SaveToStream(sink), Error);
    EXPECT_EQ(table->RecordCount(), 13);
}

TEST(TableFile, SaveWritesTheStreamAndLoadReadsItBack) {
    testing::TempDir dir;
    const std::string path = dir.file("resizetable.dat");
    auto table = MakeResizeTable();
    // One row fewer than the defaults, so the load below cannot pass by leaving the other table's
    // own rows in place.
    table->Delete();
    table->SaveToBinaryFile(path);
    EXPECT_EQ(testing::read_bytes(path).size(), 252u - 15u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"resizetable.dat"});

    auto other = MakeResizeTable();
    // Moves off the first row, so that a current row of 0 afterwards is the work of the load.
    other->MoveTo(5);
    other->LoadFromBinaryFile(path);
    EXPECT_EQ(other->RecordCount(), 12);
    EXPECT_EQ(other->CurrentRow(), 0);
    EXPECT_EQ(other->FieldByName("width").AsInteger(), 48);
}

TEST(TableFile, AFileThatCannotBeOpenedLeavesTheTableUntouched) {
    testing::TempDir dir;
    auto table = MakeResizeTable();
    table->MoveTo(4);
    const auto before = saved(*table);
    try {
        table->LoadFromBinaryFile(dir.file("missing.dat"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + dir.file("missing.dat") +
                                             "\". No such file or directory");
    }
    // A directory exists but cannot be read as a file. Like the missing file it has to fail before
    // the rows are cleared, whereas an invalid stream empties the table.
    EXPECT_THROW(table->LoadFromBinaryFile(dir.path().string()), Error);
    EXPECT_EQ(saved(*table), before);
    EXPECT_EQ(table->CurrentRow(), 4);
}

TEST(TableFile, AFailedSaveKeepsTheOldFileWhole) {
    for (const FileStep failing :
         {FileStep::Create, FileStep::Write, FileStep::Sync, FileStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(failing));
        testing::TempDir dir;
        const std::string path = dir.file("filetypes.dat");
        const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
        testing::write_bytes(path, old);
        auto table = MakeFileTypeTable();
        // The hook returns an errno value to make a step fail and 0 to let it proceed. It refers
        // to the loop variable, so it must be cleared before the next round.
        set_file_fault_hook(
            [&](FileStep step, const std::string&) { return step == failing ? EIO : 0; });
        try {
            table->SaveToBinaryFile(path);
            // Unlike FAIL, this does not return from the test, so the hook is still cleared below.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + path + "\". Input/output error");
        }
        set_file_fault_hook(nullptr);
        EXPECT_EQ(testing::read_bytes(path), old);
        // A failed save may leave no partly written file beside the old one.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"filetypes.dat"});
        EXPECT_EQ(table->RecordCount(), 3);
    }
}

} // namespace
} // namespace tarnwick
