/*
 * Presents a MemTable to Qt's views through two stacked models: one translates cells and change
 * notifications, the other sorts and filters on top of it. An edit goes down through setData or
 * edit_cell, which emit nothing themselves; the views learn of it when the table's notification
 * comes back through the observer methods. A counter is raised while such a notification is passed
 * on, and setData refuses edits during that time, while edit_cell leaves the check to its caller.
 * The filter reads cell text straight from the source model, by source row.
 */
#include "ui/table_model.h"

#include <iterator>
#include <variant>

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace tarnwick {

// Marks the span of one notification, so the grid does not move the table from inside it.
class TableModel::Notifying {
public:
    // A count lets notifications nest: notifying() turns false only when the outermost one ends.
    explicit Notifying(TableModel& model) : model_(model) { ++model_.notifying_; }
    ~Notifying() { --model_.notifying_; }
    Notifying(const Notifying&) = delete;
    Notifying& operator=(const Notifying&) = delete;

private:
    TableModel& model_;
};

TableModel::TableModel(MemTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {
    // The destructor unregisters through the same reference, so the table must outlive the model.
    table_.AddObserver(this);
}

TableModel::~TableModel() {
    table_.RemoveObserver(this);
}

// RecId comes right after the table's own columns: with five of them, 0 to 4 are cells and 5 is
// RecId. A cell holding neither number nor text gives an empty string.
QString TableModel::cell_text(int row, int column) const {
    if (column == rec_id_column()) {
        return QString::number(table_.RecId(row));
    }
    const CellValue& value = table_.Cell(row, column);
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return QString::number(*number);
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return QString::fromStdString(*text);
    }
    return {};
}

void TableModel::edit_cell(int row, int column, const QString& text) {
    if (column < 0 || column >= rec_id_column()) {
        throw Error("Column index out of range");
    }
    // Tested before MoveTo, so an unchanged cell neither moves the current row nor commits another
    // row's pending edit.
    if (cell_text(row, column) == text) {
        return; // opening and leaving a cell changes nothing
    }
    // Empty text empties the cell; the table turns text into a number for an integer column.
    CellValue value = text.isEmpty() ? CellValue{} : CellValue{text.toStdString()};
    // SetCell takes no row and writes to the current one, so the move has to come first.
    table_.MoveTo(row);
    table_.SetCell(column, std::move(value));
}

int TableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: only the invisible root has rows, and a valid parent is a cell without
    // children.
    return parent.isValid() ? 0 : table_.RowCount();
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rec_id_column() + 1;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= table_.RowCount()) {
        return {};
    }
    // Qt calls this from its own frames, where nothing may be thrown.
    try {
        return cell_data(index, role);
    } catch (const std::exception&) {
        return {};
    }
}

QVariant TableModel::cell_data(const QModelIndex& index, int role) const {
    const int column = index.column();
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        return cell_text(index.row(), column);
    }
    // Integers go out as numbers, so 9 sorts before 10; as text, "10" would come first. An empty
    // cell gives an invalid variant, which Qt places after the filled ones in ascending order.
    if (role == kSortRole) {
        if (column == rec_id_column()) {
            return table_.RecId(index.row());
        }
        const CellValue& value = table_.Cell(index.row(), column);
        if (const auto* number = std::get_if<std::int32_t>(&value)) {
            return *number;
        }
        if (const auto* text = std::get_if<std::string>(&value)) {
            return QString::fromStdString(*text);
        }
        return {};
    }
    // The column test also guards the lookup, as RecId has no entry in Columns().
    if (role == Qt::TextAlignmentRole && column < rec_id_column() &&
        table_.Columns()[static_cast<std::size_t>(column)].type == FieldType::Integer) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return {};
    }
    if (section == rec_id_column()) {
        return QString("RecId");
    }
    if (section >= 0 && section < rec_id_column()) {
        return QString::fromStdString(table_.Columns()[static_cast<std::size_t>(section)].name);
    }
    return {};
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() < rec_id_column()) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // An edit during a notification would change the table from inside its own report of a change.
    if (!index.isValid() || role != Qt::EditRole || notifying()) {
        return false;
    }
    // Qt calls this from its own frames; the refusal of bad text is the grid's to show (it
    // calls edit_cell itself), so here it only reports failure.
    try {
        edit_cell(index.row(), index.column(), value.toString());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TableModel::CurrentRowChanged(int row) {
    Notifying scope(*this);
    emit currentRowChanged(row);
}

void TableModel::RowChanged(int row) {
    Notifying scope(*this);
    emit dataChanged(index(row, 0), index(row, rec_id_column()));
}

// Qt wants beginInsertRows before the row exists and endInsertRows once it does, so the table's
// two notifications must arrive as a pair; deletion and reset follow the same pattern. First and
// last are equal because one row is announced at a time: an insert at 3 is the range 3 to 3.
void TableModel::RowAboutToBeInserted(int row) {
    Notifying scope(*this);
    beginInsertRows({}, row, row);
}

void TableModel::RowInserted(int) {
    Notifying scope(*this);
    endInsertRows();
}

void TableModel::RowAboutToBeDeleted(int row) {
    Notifying scope(*this);
    beginRemoveRows({}, row, row);
}

void TableModel::RowDeleted(int) {
    Notifying scope(*this);
    endRemoveRows();
}

void TableModel::RowsAboutToBeReset() {
    Notifying scope(*this);
    beginResetModel();
}

void TableModel::RowsReset() {
    Notifying scope(*this);
    endResetModel();
}

GridProxy::GridProxy(TableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
    setSourceModel(source);
    setSortRole(TableModel::kSortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    // Rows are sorted and filtered again as the source reports changes, so an edit can move its
    // row or take it out of sight.
    setDynamicSortFilter(true);
}

void GridProxy::set_column_filter(int column, const QString& text) {
    if (text.isEmpty()) {
        filters_.remove(column);
    } else {
        filters_.insert(column, text);
    }
    invalidateFilter();
    // Makes the header ask headerData again, which adds or drops the funnel and the bold font. The
    // proxy keeps the source's columns as they are, so one number serves both the filter and the
    // header.
    emit headerDataChanged(Qt::Horizontal, column, column);
    emit filtersChanged();
}

void GridProxy::clear_filters() {
    filters_.clear();
    invalidateFilter();
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    emit filtersChanged();
}

namespace {

// A small funnel in the header's text colour.
QIcon funnel_icon() {
    // Built on first use, since a QPixmap and the palette need the running application, and then
    // reused.
    static const QIcon icon = [] {
        QPixmap pixmap(9, 9);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QApplication::palette().color(QPalette::ButtonText));
        const QPointF cone[] = {{0, 0}, {9, 0}, {5.5, 4.5}, {5.5, 9}, {3.5, 8}, {3.5, 4.5}};
        painter.drawPolygon(cone, static_cast<int>(std::size(cone)));
        return QIcon(pixmap);
    }();
    return icon;
}

} // namespace

QVariant GridProxy::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && filters_.contains(section)) {
        if (role == Qt::DecorationRole) {
            return funnel_icon();
        }
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
    }
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool GridProxy::filterAcceptsRow(int source_row, const QModelIndex&) const {
    const MemTable& table = source_->table();
    // The row being inserted stays in sight whatever the filter says, or it could not be filled.
    if (table.State() == TableState::Insert && source_row == table.CurrentRow()) {
        return true;
    }
    // A row must match every column's filter; with none set it passes. Numbers are searched as
    // text, so "1" keeps 1, 10 and 21.
    for (auto it = filters_.cbegin(); it != filters_.cend(); ++it) {
        if (!source_->cell_text(source_row, it.key()).contains(it.value(), Qt::CaseInsensitive)) {
            return false;
        }
    }
    return true;
}

} // namespace tarnwick
