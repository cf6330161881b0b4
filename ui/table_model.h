#pragma once

#include <QAbstractTableModel>
#include <QMap>
#include <QSortFilterProxyModel>

#include "tables/mem_table.h"

namespace tarnwick {

// A table as Qt's item views see it: one column per table column in the table's order, then the
// hidden RecId; headers captioned with the field names. The model follows the table through its
// change notifications, so every change, whoever makes it (the grid, a batch walking the table,
// a load), shows at once.
class TableModel final : public QAbstractTableModel, private TableObserver {
    Q_OBJECT

public:
    // Sorting compares numbers as numbers; Display and Edit give text.
    static constexpr int kSortRole = Qt::UserRole + 1;

    TableModel(MemTable& table, QObject* parent);
    ~TableModel() override;

    MemTable& table() const { return table_; }
    int rec_id_column() const { return static_cast<int>(table_.Columns().size()); }

    // While the table is telling us about a change, nobody may change it.
    bool notifying() const { return notifying_ > 0; }

    // Sets one cell of `row` from typed text, making that row current first (which commits a
    // pending edit of another row). Blank text empties the cell. Raises the table's refusal,
    // such as "'abc' is not a valid integer value".
    void edit_cell(int row, int column, const QString& text);
    // The text a cell shows.
    QString cell_text(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    // The table's current row moved; -1 when it has no rows.
    void currentRowChanged(int row);

private:
    class Notifying;

    QVariant cell_data(const QModelIndex& index, int role) const;

    void CurrentRowChanged(int row) override;
    void RowChanged(int row) override;
    void RowAboutToBeInserted(int row) override;
    void RowInserted(int row) override;
    void RowAboutToBeDeleted(int row) override;
    void RowDeleted(int row) override;
    void RowsAboutToBeReset() override;
    void RowsReset() override;

    MemTable& table_;
    int notifying_ = 0;
};

// What the grid shows of the model: sorted and filtered through the column headers, changing
// only the view. The table's own row order, which the batch walks and the table files store,
// never changes through it.
class GridProxy final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit GridProxy(TableModel* source, QObject* parent);

    // Shows only rows whose cell in `column` contains `text`, ignoring case; empty text clears
    // that column's filter.
    void set_column_filter(int column, const QString& text);
    QString column_filter(int column) const { return filters_.value(column); }
    bool has_filters() const { return !filters_.isEmpty(); }
    void clear_filters();

    // A filtered column's caption stays the field's name; its header is marked instead: a
    // funnel beside the name, and the name in bold.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // A column's filter was set or cleared.
    void filtersChanged();

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    TableModel* source_;
    QMap<int, QString> filters_;
};

} // namespace tarnwick
