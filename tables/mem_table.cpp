/*
 * Keeps typed rows in memory with one current row, whose unsaved values sit in a separate buffer
 * until they are committed or discarded. An edit leaves the stored row untouched, while an insert
 * puts an empty placeholder among the rows at once, so row numbers already count it. Walking,
 * searching, inserting, moving to another row and saving all pass through the same commit step,
 * which may drop a blank inserted row and shift the rows below it. Rows, position and state are
 * brought into agreement before observers hear of a finished change, because they may read the
 * table from inside the call. Loading replaces the rows wholesale and discards whatever was
 * pending.
 */
#include "tables/mem_table.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "tables/table_stream.h"

namespace tarnwick {

namespace {

// Gives current_value something to return by reference when the table has no current row.
const CellValue kEmptyCell{};

// Whether a cell of a column of `type` holds `value`, as Locate compares: the wanted value is
// taken in the column's own type, and an empty cell equals only an empty value.
bool cell_matches(FieldType type, const CellValue& cell, const CellValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        return std::holds_alternative<std::monostate>(cell);
    }
    if (type == FieldType::Integer) {
        const auto* have = std::get_if<std::int32_t>(&cell);
        if (have == nullptr) {
            return false;
        }
        if (const auto* want = std::get_if<std::int32_t>(&value)) {
            return *have == *want;
        }
        // Text is parsed rather than compared as text, so "12" finds the cell 12. Text that does
        // not parse matches nothing and raises no error, unlike in AsInteger and normalised.
        const auto parsed = parse_integer(std::get<std::string>(value));
        return parsed && *have == *parsed;
    }
    const auto* have = std::get_if<std::string>(&cell);
    if (have == nullptr) {
        return false;
    }
    if (const auto* want = std::get_if<std::string>(&value)) {
        return *have == *want;
    }
    // The number is compared by its decimal text: 7 equals "7" but not "07".
    return *have == std::to_string(std::get<std::int32_t>(value));
}

} // namespace

// ---- Field ----

const std::string& Field::Name() const {
    return table_->columns_[static_cast<std::size_t>(column_)].name;
}

FieldType Field::Type() const {
    return table_->columns_[static_cast<std::size_t>(column_)].type;
}

// The reference points into the pending buffer or the stored row, so it must not be kept across a
// change to the table.
const CellValue& Field::Value() const {
    return table_->current_value(column_);
}

bool Field::IsNull() const {
    return std::holds_alternative<std::monostate>(Value());
}

std::int32_t Field::AsInteger() const {
    const CellValue& v = Value();
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        return *i;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        const auto parsed = parse_integer(*s);
        if (!parsed) {
            throw invalid_integer_error(*s);
        }
        return *parsed;
    }
    return 0;
}

std::string Field::AsString() const {
    const CellValue& v = Value();
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        return std::to_string(*i);
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    return {};
}

// ---- MemTable ----

template <typename F> void MemTable::notify(F&& f) {
    // An observer may remove itself or another one from inside its call.
    const std::vector<TableObserver*> snapshot = observers_;
    // The live list is checked again before each call, so an observer removed by an earlier one is
    // skipped. One added during the round is first called for the next notification.
    for (TableObserver* o : snapshot) {
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) {
            f(*o);
        }
    }
}

MemTable::MemTable(std::vector<ColumnDef> columns) : columns_(std::move(columns)) {}

int MemTable::FindColumn(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (iequal_ascii(columns_[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int MemTable::RecordCount() const {
    // With three stored rows and an insert pending, rows_ holds four: RowCount gives 4 and this
    // gives 3.
    return static_cast<int>(rows_.size()) - (state_ == TableState::Insert ? 1 : 0);
}

void MemTable::First() {
    commit_pending();
    // Set before set_current, so that an observer told of the new row already sees the matching
    // Eof.
    eof_ = rows_.empty();
    set_current(rows_.empty() ? -1 : 0);
}

void MemTable::Next() {
    commit_pending();
    if (current_ + 1 < RowCount()) {
        eof_ = false;
        set_current(current_ + 1);
    } else {
        // At the last row the position stays and just the end flag rises, so the fields still read
        // that row. In an empty table current_ is -1, and 0 < 0 sends the call here too.
        eof_ = true;
    }
}

Field MemTable::FieldByName(std::string_view name) const {
    const int column = FindColumn(name);
    if (column < 0) {
        std::string message = "Field '";
        message.append(name).append("' not found");
        throw Error(message);
    }
    return Field(this, column);
}

bool MemTable::Locate(std::string_view field, const CellValue& value) {
    // The name is resolved before the commit, so an unknown field raises its error with the
    // pending edit still intact.
    const int column = FieldByName(field).column_;
    commit_pending();
    const FieldType type = columns_[static_cast<std::size_t>(column)].type;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (cell_matches(type, rows_[r].cells[static_cast<std::size_t>(column)], value)) {
            eof_ = false;
            set_current(static_cast<int>(r));
            return true;
        }
    }
    return false;
}

const CellValue& MemTable::Cell(int row, int column) const {
    if (row < 0 || row >= RowCount() || column < 0 || column >= static_cast<int>(columns_.size())) {
        throw Error("Cell index out of range");
    }
    // The stored cells are out of date for this row: an edit keeps the old values there and an
    // insert keeps blanks.
    if (state_ != TableState::Browse && row == current_) {
        return pending_[static_cast<std::size_t>(column)];
    }
    return rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
}

std::int32_t MemTable::RecId(int row) const {
    if (row < 0 || row >= RowCount()) {
        throw Error("Row index out of range");
    }
    // For a row still being inserted this is a provisional number.
    return rows_[static_cast<std::size_t>(row)].rec_id;
}

const CellValue& MemTable::current_value(int column) const {
    return current_ < 0 ? kEmptyCell : Cell(current_, column);
}

// Turns a value into what the column may hold, or throws. It changes no member, so a caller can
// run it before touching the table.
CellValue MemTable::normalised(int column, CellValue value) const {
    const ColumnDef& def = columns_[static_cast<std::size_t>(column)];
    if (std::holds_alternative<std::monostate>(value)) {
        return value;
    }
    if (def.type == FieldType::Integer) {
        if (const auto* s = std::get_if<std::string>(&value)) {
            // Text typed into an integer cell; clearing it leaves the cell empty.
            if (trim_blanks(*s).empty()) {
                return std::monostate{};
            }
            const auto parsed = parse_integer(*s);
            if (!parsed) {
                throw invalid_integer_error(*s);
            }
            return *parsed;
        }
        return value;
    }
    // Decoding comes before cutting because the width counts bytes of the resulting UTF-8. A
    // number is cut like any text: 12345 in a column of width 3 is stored as "123". A negative
    // size counts as width 0.
    std::string text = std::holds_alternative<std::int32_t>(value)
                           ? std::to_string(std::get<std::int32_t>(value))
                           : decode_8bit_text(std::get<std::string>(value));
    return cut_to_width(std::move(text), static_cast<std::size_t>(std::max(def.size, 0)));
}

void MemTable::Edit() {
    if (rows_.empty()) {
        throw Error("The table has no row to edit");
    }
    // Returning here keeps values already typed; copying the row again would overwrite them.
    if (state_ != TableState::Browse) {
        return;
    }
    pending_ = rows_[static_cast<std::size_t>(current_)].cells;
    set_state(TableState::Edit);
}

void MemTable::SetCell(int column, CellValue value) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) {
        throw Error("Column index out of range");
    }
    // Converted before Edit, so a rejected value throws without putting a browsing table into the
    // edit state.
    CellValue stored = normalised(column, std::move(value));
    Edit();
    pending_[static_cast<std::size_t>(column)] = std::move(stored);
    const int row = current_;
    notify([row](TableObserver& o) { o.RowChanged(row); });
}

void MemTable::Insert() {
    commit_pending();
    // Read after the commit, which may have changed the position. It is -1 just for an empty
    // table, where the new row goes to index 0.
    const int row = current_ < 0 ? 0 : current_;
    notify([row](TableObserver& o) { o.RowAboutToBeInserted(row); });
    // The number is only taken once the row is stored; a cancelled insert gives it out again.
    TableRow fresh{highest_rec_id_ + 1, std::vector<CellValue>(columns_.size())};
    rows_.insert(rows_.begin() + row, fresh);
    pending_ = fresh.cells;
    state_ = TableState::Insert;
    current_ = row;
    eof_ = false;
    notify([row](TableObserver& o) { o.RowInserted(row); });
    // The index is usually the same as before although another row now stands there. set_current
    // would stay silent in that case, so the change is announced directly.
    notify([row](TableObserver& o) { o.CurrentRowChanged(row); });
    notify([](TableObserver& o) { o.StateChanged(TableState::Insert); });
}

void MemTable::Delete() {
    if (state_ == TableState::Insert) {
        drop_inserted_row();
        return;
    }
    if (rows_.empty()) {
        return;
    }
    // Remembered now because the state is reset before the observers are told.
    const bool was_editing = state_ == TableState::Edit;
    const int row = current_;
    notify([row](TableObserver& o) { o.RowAboutToBeDeleted(row); });
    rows_.erase(rows_.begin() + row);
    state_ = TableState::Browse;
    pending_.clear();
    // Deleting index 2 of three rows gives min(2, 1) = 1, the new last row. Deleting the sole row
    // gives min(0, -1) = -1, the mark for no current row.
    current_ = std::min(row, RowCount() - 1);
    eof_ = rows_.empty();
    notify([row](TableObserver& o) { o.RowDeleted(row); });
    const int now = current_;
    notify([now](TableObserver& o) { o.CurrentRowChanged(now); });
    if (was_editing) {
        notify([](TableObserver& o) { o.StateChanged(TableState::Browse); });
    }
}

void MemTable::Post() {
    commit_pending();
}

void MemTable::Cancel() {
    if (state_ == TableState::Insert) {
        drop_inserted_row();
    } else if (state_ == TableState::Edit) {
        pending_.clear();
        state_ = TableState::Browse;
        const int row = current_;
        // The stored values show again once the state is Browse, so observers must read the row
        // anew.
        notify([row](TableObserver& o) { o.RowChanged(row); });
        notify([](TableObserver& o) { o.StateChanged(TableState::Browse); });
    }
}

void MemTable::MoveTo(int row) {
    if (row < 0 || row >= RowCount()) {
        throw Error("Row index out of range");
    }
    // Moving to the row that is already current does not commit, so its edit stays pending.
    if (row == current_) {
        return;
    }
    // With a blank inserted row at 2, a request for row 5 means index 4 once it is dropped, while
    // a request for row 1 stays 1.
    if (const auto dropped = commit_pending(); dropped && row > *dropped) {
        --row; // the rows below the dropped one moved up
    }
    eof_ = false;
    set_current(row);
}

std::optional<int> MemTable::commit_pending() {
    if (state_ == TableState::Browse) {
        return std::nullopt;
    }
    TableRow& row = rows_[static_cast<std::size_t>(current_)];
    if (state_ == TableState::Insert) {
        // Blank means that no cell holds a value. A cell holding an empty string counts as filled
        // and keeps the row.
        if (std::all_of(pending_.begin(), pending_.end(), [](const CellValue& v) {
                return std::holds_alternative<std::monostate>(v);
            })) {
            const int dropped = current_;
            drop_inserted_row();
            return dropped;
        }
        highest_rec_id_ = row.rec_id;
    } else if (pending_ == row.cells) {
        pending_.clear();
        set_state(TableState::Browse);
        return std::nullopt;
    }
    row.cells = std::move(pending_);
    pending_.clear();
    // Browse must be set before RowChanged goes out, or Cell would read the emptied pending
    // buffer.
    state_ = TableState::Browse;
    const int index = current_;
    notify([index](TableObserver& o) { o.RowChanged(index); });
    notify([](TableObserver& o) { o.StateChanged(TableState::Browse); });
    return std::nullopt;
}

// Leaves highest_rec_id_ alone, since the dropped row's number was never taken. Callers must be in
// the Insert state: the row at current_ is erased without a check.
void MemTable::drop_inserted_row() {
    const int row = current_;
    notify([row](TableObserver& o) { o.RowAboutToBeDeleted(row); });
    rows_.erase(rows_.begin() + row);
    pending_.clear();
    state_ = TableState::Browse;
    // The row that stood below the inserted one, the former current row, is current again.
    current_ = std::min(row, RowCount() - 1);
    eof_ = rows_.empty();
    notify([row](TableObserver& o) { o.RowDeleted(row); });
    const int now = current_;
    notify([now](TableObserver& o) { o.CurrentRowChanged(now); });
    notify([](TableObserver& o) { o.StateChanged(TableState::Browse); });
}

// Compares indexes, not rows. Code that puts a different row at the same index has to send
// CurrentRowChanged itself.
void MemTable::set_current(int row) {
    if (row == current_) {
        return;
    }
    current_ = row;
    notify([row](TableObserver& o) { o.CurrentRowChanged(row); });
}

void MemTable::set_state(TableState state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    notify([state](TableObserver& o) { o.StateChanged(state); });
}

void MemTable::replace_rows(std::vector<TableRow> rows) {
    notify([](TableObserver& o) { o.RowsAboutToBeReset(); });
    const bool was_pending = state_ != TableState::Browse;
    rows_ = std::move(rows);
    std::int32_t id = 0;
    for (TableRow& row : rows_) {
        // Numbers run from 1 in row order, whatever the incoming rows carried, so RecIds from
        // before a load no longer identify the same rows.
        row.rec_id = ++id;
    }
    highest_rec_id_ = id;
    pending_.clear();
    state_ = TableState::Browse;
    current_ = rows_.empty() ? -1 : 0;
    eof_ = rows_.empty();
    notify([](TableObserver& o) { o.RowsReset(); });
    const int now = current_;
    notify([now](TableObserver& o) { o.CurrentRowChanged(now); });
    if (was_pending) {
        notify([](TableObserver& o) { o.StateChanged(TableState::Browse); });
    }
}

void MemTable::SaveToStream(ByteSink& out) {
    commit_pending();
    write_table_stream(columns_, rows_, out);
}

void MemTable::LoadFromStream(std::span<const std::uint8_t> bytes) {
    std::vector<TableRow> rows;
    std::optional<Error> failure;
    // Parsing finishes before the old rows are touched. If it throws an Error, the assignment
    // never happens and rows stays empty, which is what empties the table below. A stream that
    // merely ends early is no error here: the rows read whole until then are loaded.
    try {
        rows = read_table_stream(columns_, bytes);
    } catch (const Error& e) {
        failure = e; // the table is emptied, then the error goes on to the caller
    }
    // Observers get the complete reset before the error is thrown, so their view matches the
    // emptied table.
    replace_rows(std::move(rows));
    if (failure) {
        throw *failure;
    }
}

void MemTable::SaveToBinaryFile(const std::string& path) {
    // The stream is built in memory first, so an error while building it leaves the file on disk
    // untouched.
    MemorySink stream;
    SaveToStream(stream);
    write_file_atomic(path, stream.bytes(), Durability::Durable);
}

void MemTable::LoadFromBinaryFile(const std::string& path) {
    const std::vector<std::uint8_t> bytes = read_whole_file(path, kMaxTableFileBytes);
    LoadFromStream(bytes);
}

void MemTable::AddObserver(TableObserver* observer) {
    // A null or repeated pointer is ignored, so an observer added twice is called once per change.
    // The table does not own its observers: each must be removed before it is destroyed.
    if (observer != nullptr &&
        std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void MemTable::RemoveObserver(TableObserver* observer) {
    std::erase(observers_, observer);
}

} // namespace tarnwick
