/*
 * Pins the behaviour of MemTable as a grid and the table files rely on it: walking, field access,
 * searching, record numbers, editing and observer calls. Most tests open a default table, move to
 * a row, change cells and then leave the row. The central rule is that an edit or insert stays
 * pending until something commits or cancels it, and that moving, searching and saving all commit.
 * Row indexes count a pending inserted row, whereas RecordCount does not.
 */
#include "tables/mem_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tables/default_tables.h"

namespace tarnwick {
namespace {

// Saving settles a pending row, so calling this in the middle of a test changes the table's state
// as well as reading it.
std::vector<std::uint8_t> saved(MemTable& table) {
    MemorySink sink;
    table.SaveToStream(sink);
    return sink.bytes();
}

// The widths of the rows as the grid shows them, a pending insert included.
std::vector<CellValue> column_values(const MemTable& table, int column) {
    std::vector<CellValue> values;
    for (int r = 0; r < table.RowCount(); ++r) {
        values.push_back(table.Cell(r, column));
    }
    return values;
}

// Goes by RowCount, so the number of a row still being inserted is listed too.
std::vector<std::int32_t> rec_ids(const MemTable& table) {
    std::vector<std::int32_t> ids;
    for (int r = 0; r < table.RowCount(); ++r) {
        ids.push_back(table.RecId(r));
    }
    return ids;
}

// Has the resize columns but no rows, unlike MakeResizeTable, which opens with 13.
std::unique_ptr<MemTable> empty_resize_table() {
    return std::make_unique<MemTable>(ResizeTableColumns());
}

TEST(MemTableWalk, EmptyTableIsAtEofAtOnce) {
    auto table = empty_resize_table();
    table->First();
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->RecordCount(), 0);
    // With no row the index is -1. Fields still answer, as 0, empty text and null, and Next does
    // nothing, but Edit has no row to work on and throws.
    EXPECT_EQ(table->CurrentRow(), -1);
    EXPECT_EQ(table->FieldByName("width").AsInteger(), 0);
    EXPECT_EQ(table->FieldByName("width").AsString(), "");
    EXPECT_TRUE(table->FieldByName("width").IsNull());
    table->Next();
    EXPECT_TRUE(table->Eof());
    EXPECT_THROW(table->Edit(), Error);
}

TEST(MemTableWalk, FirstAndNextVisitEveryRowAndAFieldReadsTheCurrentOne) {
    auto table = MakeResizeTable();
    const Field width = table->FieldByName("WIDTH"); // a field reads whichever row is current
    std::vector<std::int32_t> seen;
    for (table->First(); !table->Eof(); table->Next()) {
        seen.push_back(width.AsInteger());
    }
    // Eof turns true when Next is called on the last row, not on arriving there; otherwise the
    // loop would miss 150.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{36, 48, 72, 96, 144, 192, 426, 470, 640, 960, 42, 44,
                                               150}));
    EXPECT_EQ(table->CurrentRow(), 12); // Next on the last row leaves it current
    table->First();
    EXPECT_FALSE(table->Eof());
    EXPECT_EQ(table->CurrentRow(), 0);
}

TEST(MemTableFields, NamesIgnoreCaseAndUnknownNamesFail) {
    auto table = MakeFileTypeTable();
    EXPECT_EQ(table->FieldByName("FileName").AsString(), "FM_LauncherIcon_");
    EXPECT_EQ(table->FieldByName("TYPE").AsInteger(), 0);
    EXPECT_EQ(table->FieldByName("type").AsString(), "0");
    try {
        table->FieldByName("depth");
        FAIL();
    } catch (const Error& e) {
        // The message repeats the name as the caller spelt it.
        EXPECT_STREQ(e.what(), "Field 'depth' not found");
    }
    // An unknown column is an error, not a search without a hit.
    EXPECT_THROW(table->Locate("depth", 1), Error);
}

TEST(MemTableFields, EmptyCellsReadAsZeroAndEmptyText) {
    auto table = MakeFileTypeTable();
    // std::monostate stands for an empty cell. It reads like 0 or empty text, so IsNull is what
    // tells it from a stored value.
    table->SetCell(0, std::monostate{});
    table->SetCell(1, std::monostate{});
    table->Post();
    EXPECT_EQ(table->FieldByName("type").AsInteger(), 0);
    EXPECT_TRUE(table->FieldByName("type").IsNull());
    EXPECT_EQ(table->FieldByName("filename").AsString(), "");
    EXPECT_TRUE(table->FieldByName("filename").IsNull());
    // In a text column an empty string is a value of its own; in an integer column it clears the
    // cell, as TextForIntegerCellsIsParsedOrRefused shows.
    table->SetCell(1, std::string());
    table->Post();
    EXPECT_EQ(table->FieldByName("filename").AsString(), "");
    EXPECT_FALSE(table->FieldByName("filename").IsNull()); // a string of no characters
}

TEST(MemTableLocate, FindsTheUpperOfTwoEqualRowsAndMovesNothingOnAMiss) {
    auto table = MakeFileTypeTable();
    table->MoveTo(2);
    table->Insert(); // above row 2: a second row of type 1 below the first
    table->SetCell(0, 1);
    table->SetCell(1, std::string("Second_"));
    table->Post();
    // The types are now 0, 1, 1, 2. Starting from the last row shows that the search begins at the
    // top and not at the current row.
    table->MoveTo(3);

    EXPECT_TRUE(table->Locate("type", 1));
    EXPECT_EQ(table->CurrentRow(), 1);
    EXPECT_EQ(table->FieldByName("filename").AsString(), "FM_SplashImage_");

    table->MoveTo(3);
    // A miss must leave the current row alone, since callers may go on using it.
    EXPECT_FALSE(table->Locate("type", 7));
    EXPECT_EQ(table->CurrentRow(), 3);
    EXPECT_TRUE(table->Locate("filename", std::string("Second_")));
    EXPECT_EQ(table->CurrentRow(), 2);
    EXPECT_TRUE(table->Locate("type", std::string("2"))); // text is taken as the column's type
    EXPECT_EQ(table->CurrentRow(), 3);
}

TEST(MemTableLocate, AnEmptyCellEqualsNoNumber) {
    auto table = MakeFileTypeTable();
    table->SetCell(0, std::monostate{});
    table->Post();
    // Moving away first makes a wrong hit visible: row 0 would read as 0 through AsInteger, yet it
    // does not match a search for 0.
    table->MoveTo(2);
    EXPECT_FALSE(table->Locate("type", 0));
    EXPECT_EQ(table->CurrentRow(), 2);
    EXPECT_TRUE(table->Locate("type", std::monostate{}));
    EXPECT_EQ(table->CurrentRow(), 0);
}

TEST(MemTableLocate, CommitsAPendingEditFirst) {
    auto table = MakeFileTypeTable();
    table->MoveTo(2);
    table->SetCell(0, 9);
    // The 9 exists only in the pending edit, so it is found just because the edit is stored before
    // the search.
    EXPECT_TRUE(table->Locate("type", 9));
    EXPECT_EQ(table->State(), TableState::Browse);
    EXPECT_EQ(table->CurrentRow(), 2);
}

TEST(MemTableRecId, InsertedRowsTakeTheNextNumberDeletedOnesIncluded) {
    auto table = MakeResizeTable();
    table->MoveTo(4); // row 5
    table->Insert();
    EXPECT_EQ(table->CurrentRow(), 4);
    // The 13 loaded rows used up numbers 1 to 13.
    EXPECT_EQ(table->RecId(4), 14);
    EXPECT_EQ(table->Cell(5, 0), CellValue(144)); // the former row 5 moved down
    EXPECT_EQ(table->RecordCount(), 13);          // the pending row is not counted
    EXPECT_EQ(table->RowCount(), 14);
    table->SetCell(0, 10);
    table->Post();
    EXPECT_EQ(table->RecordCount(), 14);

    table->Delete();
    EXPECT_EQ(table->RecordCount(), 13);
    table->Insert();
    // Number 14 belonged to a stored row, so it is not given out again after the deletion.
    EXPECT_EQ(table->RecId(table->CurrentRow()), 15);
    table->SetCell(1, 20);
    table->Post();
    EXPECT_EQ(rec_ids(*table),
              (std::vector<std::int32_t>{1, 2, 3, 4, 15, 5, 6, 7, 8, 9, 10, 11, 12, 13}));

    // A load numbers the rows afresh.
    MemorySink sink;
    table->SaveToStream(sink);
    // The numbers are not kept in the stream: the row that was 15 comes back as 5, and the 14 rows
    // leave 15 as the next number.
    table->LoadFromStream(sink.bytes());
    EXPECT_EQ(rec_ids(*table),
              (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    table->Insert();
    EXPECT_EQ(table->RecId(0), 15);
}

TEST(MemTableRecId, ACancelledInsertStoredNothingSoItsNumberIsGivenAgain) {
    auto table = MakeResizeTable();
    table->Insert();
    EXPECT_EQ(table->RecId(0), 14);
    table->Cancel();
    table->Insert();
    // Compare the deleted row above: a number is used up when its row is stored, not when the
    // insert begins.
    EXPECT_EQ(table->RecId(0), 14);
}

// Every way of leaving a pending row commits it by the same rule: changed values are stored, an
// untouched row is discarded and an untouched inserted row disappears.
TEST(MemTableCommit, AnInsertedRowNeverFilledDisappearsWhereverItIsCommitted) {
    struct Case {
        const char* how;
        void (*leave)(MemTable&);
    };
    const Case cases[] = {
        {"Post",
         [](MemTable& t) {
             t.Post();
         }},
        {"First",
         [](MemTable& t) {
             t.First();
         }},
        {"Next",
         [](MemTable& t) {
             t.Next();
         }},
        {"MoveTo",
         [](MemTable& t) {
             t.MoveTo(0);
         }},
        {"Locate",
         [](MemTable& t) {
             t.Locate("type", 2);
         }},
        {"SaveToStream",
         [](MemTable& t) {
             MemorySink sink;
             t.SaveToStream(sink);
         }},
        {"Insert",
         [](MemTable& t) {
             // A second Insert settles the first pending row before it opens its own.
             t.Insert();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto table = MakeResizeTable();
        // Taken before the insert, because saving would itself settle the pending row.
        const auto before = saved(*table);
        table->MoveTo(4);
        table->Insert();
        table->SetCell(0, 5);
        // What counts is the final value compared with the empty row, not whether SetCell was
        // called.
        table->SetCell(0, std::monostate{}); // typed and cleared again: nothing changed
        c.leave(*table);
        if (table->State() == TableState::Insert) {
            table->Cancel(); // the "Insert" case left its own new row pending
        }
        EXPECT_EQ(table->RecordCount(), 13);
        EXPECT_EQ(saved(*table), before);
    }
}

TEST(MemTableCommit, FilledInsertedRowsAndChangedRowsAreStored) {
    auto table = MakeResizeTable();
    table->MoveTo(1);
    table->Insert();
    // A stored 0 differs from an empty cell, so this row counts as filled and is kept.
    table->SetCell(2, 0); // only one cell filled: the others stay empty
    table->MoveTo(5);     // row 5 as counted with the new row included
    EXPECT_EQ(table->RecordCount(), 14);
    // The inserted row stays, so index 5 means the same row before and after the commit.
    EXPECT_EQ(table->CurrentRow(), 5);
    EXPECT_EQ(column_values(*table, 2)[1], CellValue(0));
    EXPECT_EQ(column_values(*table, 0)[1], CellValue());

    table->SetCell(0, -3); // integers have no range check
    // SetCell starts the edit by itself; no call to Edit is needed.
    EXPECT_EQ(table->State(), TableState::Edit);
    EXPECT_EQ(table->FieldByName("width").AsInteger(), -3); // the pending value is current
    table->Next();
    EXPECT_EQ(table->Cell(5, 0), CellValue(-3));
    EXPECT_EQ(table->State(), TableState::Browse);
}

TEST(MemTableCommit, CancelDiscardsAnEditAndRemovesAnInsertedRow) {
    auto table = MakeResizeTable();
    table->MoveTo(3);
    table->SetCell(0, 1000);
    // The stored 96 comes back because the edit works on a pending copy until it is committed.
    table->Cancel();
    EXPECT_EQ(table->Cell(3, 0), CellValue(96));
    EXPECT_EQ(table->State(), TableState::Browse);

    table->Insert();
    table->SetCell(0, 7);
    table->Cancel();
    EXPECT_EQ(table->RowCount(), 13);
    EXPECT_EQ(table->CurrentRow(), 3); // the row the insert stood above is current again
    EXPECT_EQ(table->Cell(3, 0), CellValue(96));
}

TEST(MemTableCommit, MovingOffAnEmptyInsertedRowCountsTheTargetAsTheGridShowedIt) {
    auto table = MakeResizeTable();
    table->MoveTo(2);
    table->Insert();  // stands at 2; the rows from 2 on show one lower
    // Dropping the empty row at 2 moves later rows up by one, so the target 6 becomes 5. Without
    // that correction the move would land on 426.
    table->MoveTo(6); // the grid's row 6 is the stored row 5 (192)
    EXPECT_EQ(table->RowCount(), 13);
    EXPECT_EQ(table->FieldByName("width").AsInteger(), 192);
    table->MoveTo(1);
    table->Insert();
    // Target 0 lies above the dropped row at 1, so it needs no correction and still reads 36.
    table->MoveTo(0); // above the dropped row: unaffected
    EXPECT_EQ(table->FieldByName("width").AsInteger(), 36);
}

TEST(MemTableEditing, InsertIntoAnEmptyTableMakesTheFirstRow) {
    auto table = empty_resize_table();
    table->Insert();
    // With no current row to stand above, the insert goes to index 0.
    EXPECT_EQ(table->CurrentRow(), 0);
    EXPECT_EQ(table->RecId(0), 1);
    table->SetCell(0, 1);
    table->Post();
    EXPECT_EQ(table->RecordCount(), 1);
}

TEST(MemTableEditing, DeleteMakesTheFollowingRowCurrent) {
    auto table = MakeFileTypeTable();
    table->MoveTo(1);
    table->Delete();
    // The index stays 1 while the row of type 2 moves up into it.
    EXPECT_EQ(table->FieldByName("type").AsInteger(), 2);
    table->Delete(); // the last row: the new last row becomes current
    EXPECT_EQ(table->CurrentRow(), 0);
    EXPECT_EQ(table->FieldByName("type").AsInteger(), 0);
    table->SetCell(0, 5);
    table->Delete(); // a pending edit goes with its row
    EXPECT_EQ(table->RecordCount(), 0);
    EXPECT_EQ(table->CurrentRow(), -1);
    // Deleting also ends the edit; the 5 is never stored.
    EXPECT_EQ(table->State(), TableState::Browse);
    table->Delete(); // nothing left: nothing happens
    EXPECT_EQ(table->RecordCount(), 0);
}

TEST(MemTableEditing, TextForIntegerCellsIsParsedOrRefused) {
    auto table = MakeResizeTable();
    // Blanks around the number are ignored, but other text after it is refused with an error.
    table->SetCell(0, std::string(" -12 "));
    EXPECT_EQ(table->Cell(0, 0), CellValue(-12));
    table->SetCell(1, std::string(""));
    EXPECT_EQ(table->Cell(0, 1), CellValue()); // cleared: empty
    try {
        table->SetCell(2, std::string("12px"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'12px' is not a valid integer value");
    }
    // The refusal affects this cell alone; the test read the two earlier changes while the same
    // edit was pending.
    EXPECT_EQ(table->Cell(0, 2), CellValue(0)); // the refused value changed nothing
}

TEST(MemTableEditing, LongTextIsCutToTheColumnWidth) {
    auto table = MakeFileTypeTable();
    table->SetCell(1, std::string(200, 'a'));
    // The text has 19 + 2 = 21 bytes for a column of 20. Cutting at byte 20 would split the last
    // character, so the whole character goes and 19 bytes remain.
    table->SetCell(2, std::string(19, 'x') + "\xC3\xA9"); // é would end at byte 21 of 20
    table->Post();
    EXPECT_EQ(table->FieldByName("filename").AsString(), std::string(150, 'a'));
    EXPECT_EQ(table->FieldByName("ext").AsString(), std::string(19, 'x'));
    // Byte 0x80 cannot start a UTF-8 character; in Windows-1252 it is the euro sign, kept here as
    // the three bytes E2 82 AC.
    table->SetCell(2, std::string("\x80uro")); // not UTF-8: taken as Windows-1252
    EXPECT_EQ(table->FieldByName("ext").AsString(), "\xE2\x82\xACuro");
}

TEST(MemTableEditing, EditingExtChangesNothingButExt) {
    auto table = MakeFileTypeTable();
    table->SetCell(2, std::string(".jpg"));
    table->Post();
    EXPECT_EQ(table->FieldByName("filename").AsString(), "FM_LauncherIcon_");
    EXPECT_EQ(table->FieldByName("ext").AsString(), ".jpg");
}

TEST(MemTableEditing, ALeftEmptyInsertedRowIsNotSaved) {
    auto table = MakeResizeTable();
    const auto before = saved(*table);
    table->MoveTo(7);
    table->Insert();
    // Saving removes the untouched row from the table as well as leaving it out of the stream,
    // hence 13 rows afterwards.
    EXPECT_EQ(saved(*table), before);
    EXPECT_EQ(table->RowCount(), 13);
}

// Records what a grid adapter would be told.
class Recorder : public TableObserver {
public:
    std::vector<std::string> calls;
    void CurrentRowChanged(int row) override { add("current", row); }
    void RowChanged(int row) override { add("changed", row); }
    void RowAboutToBeInserted(int row) override { add("inserting", row); }
    void RowInserted(int row) override { add("inserted", row); }
    void RowAboutToBeDeleted(int row) override { add("deleting", row); }
    void RowDeleted(int row) override { add("deleted", row); }
    void RowsAboutToBeReset() override { calls.push_back("resetting"); }
    void RowsReset() override { calls.push_back("reset"); }
    void StateChanged(TableState state) override {
        // Indexed by the value of TableState, so the names must stay in the order of its
        // enumerators.
        static const char* const names[] = {"browse", "edit", "insert"};
        calls.push_back(std::string("state ") + names[static_cast<int>(state)]);
    }
    // Hands over the calls and empties the list, so each expectation covers only what happened
    // since the last one.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

private:
    void add(const char* what, int row) { calls.push_back(what + (" " + std::to_string(row))); }
};

TEST(MemTableObserver, ReportsEveryChangeAGridFollows) {
    using V = std::vector<std::string>;
    auto table = MakeResizeTable();
    Recorder r;
    table->AddObserver(&r);

    table->MoveTo(2);
    EXPECT_EQ(r.take(), (V{"current 2"}));
    table->SetCell(0, 1);
    // The state change is reported before the changed cell, so the grid already knows the row is
    // being edited when it redraws.
    EXPECT_EQ(r.take(), (V{"state edit", "changed 2"}));
    table->Next();
    // The commit is reported in full before the move, while row 2 is still current.
    EXPECT_EQ(r.take(), (V{"changed 2", "state browse", "current 3"}));
    table->Insert();
    // A grid model needs one call before the row appears and one after. The insert state comes
    // last, when the new row is already current.
    EXPECT_EQ(r.take(), (V{"inserting 3", "inserted 3", "current 3", "state insert"}));
    table->Cancel();
    EXPECT_EQ(r.take(), (V{"deleting 3", "deleted 3", "current 3", "state browse"}));
    table->Delete();
    // The index remains 3, but another row now stands there, so the current row is reported again.
    EXPECT_EQ(r.take(), (V{"deleting 3", "deleted 3", "current 3"}));
    table->Locate("width", 36);
    EXPECT_EQ(r.take(), (V{"current 0"}));
    table->LoadFromStream(DefaultResizeTableStream());
    // A load replaces all rows, so it is told as one reset rather than as single deletions and
    // insertions.
    EXPECT_EQ(r.take(), (V{"resetting", "reset", "current 0"}));
    table->First();
    table->Locate("width", 99999); // no move, no news
    // First found row 0 already current, so it too reports nothing.
    EXPECT_EQ(r.take(), V{});

    table->RemoveObserver(&r);
    table->MoveTo(1);
    EXPECT_EQ(r.take(), V{});
}

TEST(MemTableObserver, AnObserverMayRemoveItselfWhileBeingTold) {
    auto table = MakeResizeTable();
    struct Once : TableObserver {
        MemTable* table = nullptr;
        int calls = 0;
        void CurrentRowChanged(int) override {
            ++calls;
            table->RemoveObserver(this);
        }
    } once;
    // Set before the first move, because the callback uses this pointer to remove itself.
    once.table = table.get();
    Recorder after;
    table->AddObserver(&once);
    // Registered behind the observer that removes itself, so it would miss "current 1" if that
    // removal made the notifying loop skip an entry.
    table->AddObserver(&after);
    table->MoveTo(1);
    table->MoveTo(2);
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(after.take(), (std::vector<std::string>{"current 1", "current 2"}));
}

} // namespace
} // namespace tarnwick
