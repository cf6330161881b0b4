#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tables/table_types.h"

namespace tarnwick {

class MemTable;

// Browsing: nothing pending. Editing: the current row has changed values that are not stored
// yet. Inserting: a new row stands above the former current row and is not stored yet.
enum class TableState { Browse, Edit, Insert };

// One column of a table, read in the table's current row at the moment of each call (the way a
// batch reads `FieldByName("width").AsInteger()` while it walks). A pending edit's values are
// what the current row holds. Valid while its table lives.
class Field {
public:
    const std::string& Name() const;
    FieldType Type() const;
    const CellValue& Value() const;
    bool IsNull() const;
    // An empty cell reads as 0. Text that is not a whole number (parse_integer) fails with
    // "'%s' is not a valid integer value".
    std::int32_t AsInteger() const;
    // An empty cell reads as the empty string; an integer as its decimal text.
    std::string AsString() const;

private:
    friend class MemTable;
    Field(const MemTable* table, int column) : table_(table), column_(column) {}
    const MemTable* table_;
    int column_;
};

// Follows a table without polling. The table calls these on its own thread after (or, for the
// "About" calls, just before) each change; every row number is the row's index as RowCount()
// counts rows at that moment. Observers may read the table from inside a call but must not
// change it.
class TableObserver {
public:
    virtual ~TableObserver() = default;
    virtual void CurrentRowChanged(int /*row*/) {} // -1 when the table has no rows
    virtual void RowChanged(int /*row*/) {}        // the values shown for a row changed
    virtual void RowAboutToBeInserted(int /*row*/) {}
    virtual void RowInserted(int /*row*/) {}
    virtual void RowAboutToBeDeleted(int /*row*/) {}
    virtual void RowDeleted(int /*row*/) {}
    virtual void RowsAboutToBeReset() {}
    virtual void RowsReset() {} // every row replaced (a load)
    virtual void StateChanged(TableState /*state*/) {}
};

// The in-memory table behind dxMemData1 and dxMemData2: typed columns in a fixed order, rows in
// the order they were loaded and inserted, a hidden RecId numbering the rows, and a current row
// that may hold one pending edit or insert.
//
// Strings are UTF-8 and never longer than their column's width in bytes; a longer value is cut
// when it is stored in a cell, at a character boundary.
class MemTable {
public:
    explicit MemTable(std::vector<ColumnDef> columns);
    MemTable(const MemTable&) = delete;
    MemTable& operator=(const MemTable&) = delete;

    const std::vector<ColumnDef>& Columns() const { return columns_; }
    // The column's index, compared without regard to case; -1 when there is none.
    int FindColumn(std::string_view name) const;

    // Walking, as the batch does it. First, Next and Locate commit a pending edit first.
    int RecordCount() const; // stored rows; a pending insert is not counted
    void First();
    void Next();
    bool Eof() const { return eof_; }
    // Raises "Field '%s' not found" for a name the table does not have.
    Field FieldByName(std::string_view name) const;
    // The first row, in row order, whose cell equals `value` exactly; an empty cell equals no
    // number. Found: it becomes current and the result is true. Not found: nothing moves.
    bool Locate(std::string_view field, const CellValue& value);

    // Row access for the grid. RowCount includes a pending inserted row; Cell shows the pending
    // values of the current row.
    int RowCount() const { return static_cast<int>(rows_.size()); }
    const CellValue& Cell(int row, int column) const;
    std::int32_t RecId(int row) const;
    int CurrentRow() const { return current_; } // -1 when there are no rows
    TableState State() const { return state_; }

    // Editing, as the grid drives it.
    //
    // Edit starts editing the current row (nothing when a row is already pending). SetCell
    // starts it when needed and sets one pending value; a string is cut to the width, an
    // integer column takes only integers or empty. Editing an empty table raises an error.
    void Edit();
    void SetCell(int column, CellValue value);
    // A new empty row above the current one (the first row of an empty table), current and
    // pending. A pending edit is committed first.
    void Insert();
    // Deletes the current row; the following row becomes current (the new last row when the
    // last was deleted). A pending insert is simply dropped; a pending edit is discarded.
    void Delete();
    // A row whose values differ from what it held is stored; an unchanged one is discarded,
    // so an inserted row that was never filled disappears.
    void Post();
    // Discards the pending values; a row being inserted disappears.
    void Cancel();
    // Makes `row` current, committing a pending edit of another row first. `row` counts the
    // rows as RowCount() does before the move.
    void MoveTo(int row);

    // The table stream. Saving commits a pending edit first and otherwise changes nothing.
    void SaveToStream(ByteSink& out);
    // Replaces every row; the columns stay. On an error the table is left empty.
    void LoadFromStream(std::span<const std::uint8_t> bytes);
    // The file holds the old table or the new one, never a part: it is written through a
    // temporary beside it and flushed to disk before it replaces the old one.
    void SaveToBinaryFile(const std::string& path);
    // Reads the whole file before touching any row, so a file that cannot be opened
    // ("Cannot open file "%s". %s") leaves the table as it was.
    void LoadFromBinaryFile(const std::string& path);

    void AddObserver(TableObserver* observer);
    void RemoveObserver(TableObserver* observer);

private:
    friend class Field;

    const CellValue& current_value(int column) const;
    CellValue normalised(int column, CellValue value) const;
    // Stores or discards the pending row; returns the index of a discarded inserted row, if any.
    std::optional<int> commit_pending();
    void drop_inserted_row();
    void set_current(int row);
    void set_state(TableState state);
    void replace_rows(std::vector<TableRow> rows);

    template <typename F> void notify(F&& f);

    std::vector<ColumnDef> columns_;
    std::vector<TableRow> rows_; // includes a pending inserted row at current_
    int current_ = -1;
    bool eof_ = true;
    TableState state_ = TableState::Browse;
    std::vector<CellValue> pending_;  // the current row's values while editing or inserting
    std::int32_t highest_rec_id_ = 0; // highest RecId any stored row has had since the last load
    std::vector<TableObserver*> observers_;
};

} // namespace tarnwick
