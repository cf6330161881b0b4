/*
 * Pins the built-in contents of the resize and file type tables in three forms: the cells after
 * opening, the column definitions, and the stream bytes. The expected bytes come from
 * StreamBuilder and are compared both with the built-in streams and with a save of the opened
 * tables. A change to a default row therefore has to be made in the cell lists and in the builder
 * calls alike.
 */
#include "tables/default_tables.h"

#include <array>

#include <gtest/gtest.h>

#include "tests/support/table_cells.h"
#include "tests/tables/stream_builder.h"

namespace tarnwick {
namespace {

using testing::all_cells;
using testing::StreamBuilder;

// Takes a non-const table because saving first commits or drops a pending row.
std::vector<std::uint8_t> saved(MemTable& table) {
    MemorySink sink;
    table.SaveToStream(sink);
    return sink.bytes();
}

// Makes the span comparable with the builder's vector of bytes.
std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

TEST(DefaultTables, ResizeTableOpensWithItsThirteenRows) {
    const auto table = MakeResizeTable();
    const std::vector<std::vector<CellValue>> expected = {
        {36, 36, 0},   {48, 48, 0},   {72, 72, 0},   {96, 96, 0},   {144, 144, 0},
        {192, 192, 0}, {426, 320, 1}, {470, 320, 1}, {640, 480, 1}, {960, 720, 1},
        {42, 42, 2},   {44, 44, 2},   {150, 150, 2},
    };
    EXPECT_EQ(all_cells(*table), expected);
    EXPECT_EQ(table->RecordCount(), 13);
    // Opening leaves the first row current, so callers can read fields without calling First.
    EXPECT_EQ(table->CurrentRow(), 0);
    EXPECT_FALSE(table->Eof());
    for (int r = 0; r < 13; ++r) {
        // Record numbers start at 1 while row indexes start at 0: row 12 has number 13.
        EXPECT_EQ(table->RecId(r), r + 1);
    }
}

TEST(DefaultTables, FileTypeTableOpensWithItsThreeRows) {
    const auto table = MakeFileTypeTable();
    const std::vector<std::vector<CellValue>> expected = {
        {0, std::string("FM_LauncherIcon_"), std::string(".png")},
        {1, std::string("FM_SplashImage_"), std::string(".png")},
        {2, std::string("VCL_Icon_"), std::string(".ico")},
    };
    EXPECT_EQ(all_cells(*table), expected);
    EXPECT_EQ(table->RecordCount(), 3);
}

// The sizes are part of the stored stream. For text columns they are also the limit in bytes to
// which longer input is cut, 150 for filename and 20 for ext.
TEST(DefaultTables, ColumnsAreNamedTypedAndSizedAsStored) {
    const auto resize = MakeResizeTable();
    ASSERT_EQ(resize->Columns().size(), 3u);
    EXPECT_EQ(resize->Columns()[0].name, "width");
    EXPECT_EQ(resize->Columns()[1].name, "height");
    EXPECT_EQ(resize->Columns()[2].name, "type");
    for (const ColumnDef& c : resize->Columns()) {
        EXPECT_EQ(c.type, FieldType::Integer);
        EXPECT_EQ(c.size, 4);
    }
    const auto types = MakeFileTypeTable();
    ASSERT_EQ(types->Columns().size(), 3u);
    EXPECT_EQ(types->Columns()[1].name, "filename");
    EXPECT_EQ(types->Columns()[1].type, FieldType::String);
    EXPECT_EQ(types->Columns()[1].size, 150);
    EXPECT_EQ(types->Columns()[2].name, "ext");
    EXPECT_EQ(types->Columns()[2].size, 20);
}

// The built-in streams, spelt out independently of the writer: the save of the opened tables
// must give them back byte for byte.
TEST(DefaultTables, SavingTheDefaultsGivesTheBuiltInStreams) {
    StreamBuilder resize;
    resize.resize_columns();
    for (const auto& [w, h, t] : std::vector<std::array<int, 3>>{{36, 36, 0},
                                                                 {48, 48, 0},
                                                                 {72, 72, 0},
                                                                 {96, 96, 0},
                                                                 {144, 144, 0},
                                                                 {192, 192, 0},
                                                                 {426, 320, 1},
                                                                 {470, 320, 1},
                                                                 {640, 480, 1},
                                                                 {960, 720, 1},
                                                                 {42, 42, 2},
                                                                 {44, 44, 2},
                                                                 {150, 150, 2}}) {
        // Cells go in row by row in column order: width, height, type.
        resize.int_cell(w).int_cell(h).int_cell(t);
    }
    StreamBuilder types;
    types.file_type_columns();
    types.int_cell(0).str_cell("FM_LauncherIcon_").str_cell(".png");
    types.int_cell(1).str_cell("FM_SplashImage_").str_cell(".png");
    types.int_cell(2).str_cell("VCL_Icon_").str_cell(".ico");

    // An empty table takes 57 bytes, so the 13 resize rows fill 195, or 15 each. The three file
    // type rows fill 97: 52 characters of text and 45 other bytes, five for each of the nine
    // cells. Checking the sizes first stops the test when the builder itself is off.
    ASSERT_EQ(resize.size(), 252u);
    ASSERT_EQ(types.size(), 154u);
    EXPECT_EQ(to_vector(DefaultResizeTableStream()), resize.bytes());
    EXPECT_EQ(to_vector(DefaultFileTypeTableStream()), types.bytes());

    const auto resize_table = MakeResizeTable();
    const auto type_table = MakeFileTypeTable();
    // Opening and saving must lose nothing, or a run without edits would change the user's table
    // files.
    EXPECT_EQ(saved(*resize_table), resize.bytes());
    EXPECT_EQ(saved(*type_table), types.bytes());
}

TEST(DefaultTables, EmptyTablesWriteTheFiftySevenByteStart) {
    for (auto make : {MakeResizeTable, MakeFileTypeTable}) {
        const auto table = make();
        const std::vector<std::uint8_t> full = saved(*table);
        // Delete makes a neighbouring row current, so repeating it empties the table without any
        // move.
        while (table->RecordCount() > 0) {
            table->Delete();
        }
        const std::vector<std::uint8_t> empty = saved(*table);
        ASSERT_EQ(empty.size(), 57u);
        // The start of an empty table equals the start of the full one, so it holds nothing that
        // depends on the number of rows. The size check comes first so that exactly 57 bytes are
        // compared.
        EXPECT_TRUE(std::equal(empty.begin(), empty.end(), full.begin()));
    }
}

} // namespace
} // namespace tarnwick
