#pragma once

#include <vector>

#include <QTableView>

class QLineEdit;

namespace tarnwick {

class GridDelegate;
class GridProxy;
class TableModel;

// A data grid over one table: edited in place; Insert puts a new row above the focused one;
// Delete and Ctrl+Delete ask "Delete record?"; Esc cancels the row's pending edit; moving to
// another row commits it. The focused row follows the table's current row and the other way
// round. Columns always share the grid's width in the given proportions, so there is never a
// horizontal scroll bar; the headers sort, filter, move and size columns of the view only.
class GridView final : public QTableView {
    Q_OBJECT

public:
    explicit GridView(QWidget* parent);

    // `weights` gives the relative widths of the visible columns, in the table's order.
    void set_table(TableModel* model, std::vector<int> weights);
    TableModel* table_model() const { return model_; }
    GridProxy* proxy() const { return proxy_; }

    // The table row of a view row and back; -1 when there is none.
    int table_row_of(int view_row) const;
    int view_row_of(int table_row) const;

    // Shares the viewport's width out among the visible columns.
    void fit_columns();
    std::vector<int> weights() const { return weights_; }
    bool editing() const { return state() == QAbstractItemView::EditingState; }
    // The editor of the current cell, while one is open.
    QLineEdit* open_editor() const;
    // The window is closing: an open editor's text is committed when its cell takes it and
    // dropped when it does not, without a message.
    void end_edit_for_close();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void follow_table(int table_row);
    void insert_row();
    void delete_row();
    void show_header_menu(const QPoint& pos);
    void column_resized_by_user(int logical, int old_size, int new_size);

    GridDelegate* delegate_ = nullptr;
    TableModel* model_ = nullptr;
    GridProxy* proxy_ = nullptr;
    std::vector<int> weights_;
    bool following_ = false; // the focus is being set from the table's current row
    bool fitting_ = false;   // the column widths are being set by fit_columns
};

} // namespace tarnwick
