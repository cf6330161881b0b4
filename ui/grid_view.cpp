#include "ui/grid_view.h"

#include <numeric>

#include <QApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>

#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/fitting_header.h"
#include "ui/table_model.h"

namespace tarnwick {

// Cell editors are plain line edits, also for integer columns, so the table decides what text
// counts as a whole number. Text the column refuses is refused once, with its message, and the
// editor stays open with the text as typed, however the user tries to leave the cell.
class GridDelegate final : public QStyledItemDelegate {
public:
    GridDelegate(GridView* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        static_cast<QLineEdit*>(editor)->setText(index.data(Qt::EditRole).toString());
    }

    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        const QString text = static_cast<QLineEdit*>(editor)->text();
        if (refused(text, index.column())) {
            // A commit the grid makes on its own (a sort, a reset): the cell keeps its value.
            // The refusal is shown only when no other is on screen.
            if (!refusing_) {
                show_refusal(static_cast<QLineEdit*>(editor));
            }
            return;
        }
        const int row = grid_->table_row_of(index.row());
        const int column = index.column();
        guarded([&] {
            if (row >= 0) {
                grid_->table_model()->edit_cell(row, column, text);
            }
        });
    }

    // Whether the open editor may be left: true, or false after the refusal has been shown.
    bool may_leave(QLineEdit* editor) const {
        if (refusing_) {
            return false;
        }
        if (!refused(editor->text(), grid_->currentIndex().column())) {
            return true;
        }
        show_refusal(editor);
        return false;
    }

    bool refused(const QString& text, int column) const {
        TableModel* model = grid_->table_model();
        if (model == nullptr || column < 0 || column >= model->rec_id_column()) {
            return false;
        }
        const auto& spec = model->table().Columns()[static_cast<std::size_t>(column)];
        return spec.type == FieldType::Integer && !text.trimmed().isEmpty() &&
               !parse_integer(text.toStdString());
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* editor = qobject_cast<QLineEdit*>(object);
        if (editor == nullptr) {
            return QStyledItemDelegate::eventFilter(object, event);
        }
        if (event->type() == QEvent::KeyPress && leaves_cell(*static_cast<QKeyEvent*>(event)) &&
            !may_leave(editor)) {
            return true;
        }
        // The base commits and closes the editor when it loses the focus. The view closes its
        // editors itself without passing here, so a visible editor losing the focus is the user
        // going elsewhere, or the refusal's own box taking the focus: a second commit there
        // would refuse the text again and close the editor the refusal is about to focus.
        if (event->type() == QEvent::FocusOut && editor->isVisible() &&
            refused(editor->text(), grid_->currentIndex().column())) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Another window or a menu took the focus for a while; the edit goes on when the
            // user comes back. A click elsewhere in this grid gives it the focus before the
            // click itself arrives, which refuses then (GridView::mousePressEvent).
            if (!refusing_ && reason != Qt::ActiveWindowFocusReason &&
                reason != Qt::PopupFocusReason && QApplication::focusWidget() != grid_) {
                show_refusal(editor);
            }
            return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    static bool leaves_cell(const QKeyEvent& key) {
        switch (key.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            return true;
        default:
            return false;
        }
    }

    // The box is modal and runs a loop of its own, in which the editor may be closed and
    // deleted (a reload of the table, the window closing), so it is only touched again if it
    // is still there.
    void show_refusal(QLineEdit* editor) const {
        const QPointer<QLineEdit> kept(editor);
        const std::string text = editor->text().toStdString();
        refusing_ = true;
        guarded([&] { throw invalid_integer_error(text); });
        refusing_ = false;
        if (kept) {
            kept->setFocus();
        }
    }

    GridView* grid_;
    mutable bool refusing_ = false; // the refusal's box is on screen
};

GridView::GridView(QWidget* parent) : QTableView(parent) {
    delegate_ = new GridDelegate(this);
    setItemDelegate(delegate_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    // Captions that a narrow column cannot hold shrink to fit instead of losing letters.
    setHorizontalHeader(new FittingHeader(this));
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    // The proportions hold even in a narrow grid.
    header->setMinimumSectionSize(1);
    header->setHighlightSections(false);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& pos) { guarded([&] { show_header_menu(pos); }); });
    connect(header, &QHeaderView::sectionResized, this,
            [this](int logical, int old_size, int new_size) {
                guarded([&] { column_resized_by_user(logical, old_size, new_size); });
            });
    connect(header, &QHeaderView::sectionMoved, this, [this] { guarded([&] { fit_columns(); }); });
}

// The weights are indexed by logical column, so they stay with their column when the user moves
// it. A column beyond the end of the list is left out of the fitting. The model must not be null.
void GridView::set_table(TableModel* model, std::vector<int> weights) {
    model_ = model;
    weights_ = std::move(weights);
    proxy_ = new GridProxy(model, this);
    // No sort until the user asks for one: the view starts in the table's own order.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    setModel(proxy_);
    // Enabling sorting sorts at once by the header's present indicator, which is why the indicator
    // is set to -1 beforehand.
    setSortingEnabled(true);
    horizontalHeader()->setSortIndicatorClearable(true);
    // Needs the model to be set, as the header has no sections before that. Being hidden also
    // keeps this column out of fit_columns.
    setColumnHidden(model->rec_id_column(), true);

    connect(model, &TableModel::currentRowChanged, this,
            [this](int row) { guarded([&] { follow_table(row); }); });
    // A reset drops the view's current index and may replace the sections, so both the widths and
    // the current row are set up again.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        guarded([&] {
            fit_columns();
            follow_table(model_->table().CurrentRow());
        });
    });
    fit_columns();
    follow_table(model->table().CurrentRow());
}

int GridView::table_row_of(int view_row) const {
    if (proxy_ == nullptr || view_row < 0 || view_row >= proxy_->rowCount()) {
        return -1;
    }
    return proxy_->mapToSource(proxy_->index(view_row, 0)).row();
}

// A table row that the filter hides has no proxy index, so the result is -1 for it as well as for
// a row out of range.
int GridView::view_row_of(int table_row) const {
    if (proxy_ == nullptr || table_row < 0 || table_row >= model_->rowCount()) {
        return -1;
    }
    return proxy_->mapFromSource(model_->index(table_row, 0)).row();
}

// Splits the viewport's width by weight, in visual order. With width 200 and weights 1, 1, 1 the
// edges are (200+1)/3 = 67, (400+1)/3 = 133 and 200, giving widths 67, 66 and 67. Rounding edges
// rather than widths keeps the error from piling up.
void GridView::fit_columns() {
    if (model_ == nullptr) {
        return;
    }
    QHeaderView* header = horizontalHeader();
    std::vector<int> visible; // logical indexes in visual order
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical >= 0 && logical < static_cast<int>(weights_.size()) &&
            !header->isSectionHidden(logical)) {
            visible.push_back(logical);
        }
    }
    if (visible.empty()) {
        return;
    }
    long long total_weight = 0;
    for (int logical : visible) {
        // Counting a weight below 1 as 1 keeps the total above zero for the division below.
        total_weight += std::max(weights_[static_cast<std::size_t>(logical)], 1);
    }
    const int width = viewport()->width();
    // resizeSection signals at once; without the flag, column_resized_by_user would overwrite the
    // weights with half-fitted widths and call back in here.
    fitting_ = true;
    int used = 0;
    long long weight_so_far = 0;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const int logical = visible[i];
        weight_so_far += std::max(weights_[static_cast<std::size_t>(logical)], 1);
        // Each edge at its rounded proportional place, so the widths add up to the whole.
        const int edge =
            i + 1 == visible.size()
                ? width
                : static_cast<int>((width * weight_so_far + total_weight / 2) / total_weight);
        header->resizeSection(logical, std::max(edge - used, 0));
        used = edge;
    }
    fitting_ = false;
}

// Takes the present pixel widths as the new weights. If three columns of 100 fill 300 pixels and
// the first is dragged to 200, the weights become 200, 100, 100 and the fitted widths 150, 75, 75,
// so the dragged column ends narrower than it was pulled.
void GridView::column_resized_by_user(int logical, int, int new_size) {
    if (fitting_ || logical < 0 || logical >= static_cast<int>(weights_.size())) {
        return;
    }
    // The new width becomes the column's share; the others keep theirs, and all of them are
    // fitted into the grid's width again.
    QHeaderView* header = horizontalHeader();
    for (std::size_t i = 0; i < weights_.size(); ++i) {
        weights_[i] = std::max(header->sectionSize(static_cast<int>(i)), 1);
    }
    weights_[static_cast<std::size_t>(logical)] = std::max(new_size, 1);
    fit_columns();
}

void GridView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fit_columns();
}

bool GridView::viewportEvent(QEvent* event) {
    const bool handled = QTableView::viewportEvent(event);
    // A vertical scroll bar coming or going changes the viewport's width, not the grid's.
    if (event->type() == QEvent::Resize) {
        fit_columns();
    }
    return handled;
}

// Keeps the column the user was in and changes the row. When the table's row is filtered out or
// there is none, the selection is cleared and the table itself is left alone.
void GridView::follow_table(int table_row) {
    if (proxy_ == nullptr) {
        return;
    }
    const int view_row = view_row_of(table_row);
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    following_ = true;
    if (view_row < 0) {
        selectionModel()->clearCurrentIndex();
        selectionModel()->clearSelection();
    } else {
        const QModelIndex target = proxy_->index(view_row, column);
        if (currentIndex() != target) {
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
        }
        scrollTo(target);
    }
    following_ = false;
}

void GridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The base commits an open editor of the previous cell first.
    QTableView::currentChanged(current, previous);
    // A change that came from the table, through follow_table or while the model is notifying,
    // must not be sent back to it as a move.
    if (following_ || model_ == nullptr || model_->notifying() || !current.isValid()) {
        return;
    }
    // Moving sideways within a row leaves the table's position as it is.
    if (previous.isValid() && previous.row() == current.row()) {
        return;
    }
    const int row = table_row_of(current.row());
    guarded([&] {
        if (row >= 0 && row != model_->table().CurrentRow()) {
            model_->table().MoveTo(row);
        }
    });
}

void GridView::keyPressEvent(QKeyEvent* event) {
    // While a cell is being edited these keys belong to the editor. The null test here also covers
    // insert_row and delete_row, which use model_ unchecked.
    if (model_ != nullptr && state() != QAbstractItemView::EditingState) {
        // The keypad flag is masked out so that Insert and Delete on the numeric keypad count as
        // the plain keys.
        const auto mods = event->modifiers() & ~Qt::KeypadModifier;
        if (event->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
            guarded([&] { insert_row(); });
            return;
        }
        if (event->key() == Qt::Key_Delete &&
            (mods == Qt::NoModifier || mods == Qt::ControlModifier)) {
            guarded([&] { delete_row(); });
            return;
        }
        if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
            guarded([&] { model_->table().Cancel(); });
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

QLineEdit* GridView::open_editor() const {
    return editing() ? qobject_cast<QLineEdit*>(indexWidget(currentIndex())) : nullptr;
}

void GridView::mousePressEvent(QMouseEvent* event) {
    // A click on another cell would commit the editor and close it whatever the commit said.
    if (QLineEdit* editor = open_editor(); editor != nullptr && !delegate_->may_leave(editor)) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void GridView::end_edit_for_close() {
    QLineEdit* editor = open_editor();
    if (editor == nullptr) {
        return;
    }
    // Text the cell takes is kept, as leaving the cell would keep it; text it refuses is
    // dropped without a word, since the window is going and the cell keeps its value.
    if (!delegate_->refused(editor->text(), currentIndex().column())) {
        commitData(editor);
    }
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Brings the table to the grid's current row first, so that Insert starts from the row the user
// sees as current.
void GridView::insert_row() {
    MemTable& table = model_->table();
    const int row = table_row_of(currentIndex().row());
    if (row >= 0 && row != table.CurrentRow()) {
        table.MoveTo(row);
    }
    table.Insert();
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    // The new row's place is asked of the proxy after the insertion, since sorting may put it
    // elsewhere. If the filter hides it, the index is invalid and no editor opens.
    const QModelIndex target = proxy_->index(view_row_of(table.CurrentRow()), column);
    if (target.isValid()) {
        edit(target);
    }
}

void GridView::delete_row() {
    MemTable& table = model_->table();
    const int row = table_row_of(currentIndex().row());
    if (row < 0) {
        return;
    }
    if (!ask_delete_record(this)) {
        return;
    }
    // The question let other commands run; the row may be gone or elsewhere by now.
    if (row >= table.RowCount()) {
        return;
    }
    if (row != table.CurrentRow()) {
        table.MoveTo(row);
    }
    table.Delete();
}

void GridView::show_header_menu(const QPoint& pos) {
    QHeaderView* header = horizontalHeader();
    const int logical = header->logicalIndexAt(pos);
    if (logical < 0 || logical >= model_->rec_id_column()) {
        return;
    }
    const QString name = model_->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
    QMenu menu(this);
    QAction* ascending = menu.addAction("Sort ascending");
    QAction* descending = menu.addAction("Sort descending");
    QAction* unsorted = menu.addAction("Clear sorting");
    menu.addSeparator();
    QAction* filter = menu.addAction("Filter " + name + "...");
    QAction* clear_filter = menu.addAction("Clear filter");
    clear_filter->setEnabled(!proxy_->column_filter(logical).isEmpty());
    // Gives null when the menu is dismissed, which matches none of the branches below.
    QAction* chosen = menu.exec(header->mapToGlobal(pos));
    if (chosen == ascending) {
        sortByColumn(logical, Qt::AscendingOrder);
    } else if (chosen == descending) {
        sortByColumn(logical, Qt::DescendingOrder);
    } else if (chosen == unsorted) {
        // Column -1 takes the sorting away and brings back the table's own order.
        sortByColumn(-1, Qt::AscendingOrder);
    } else if (chosen == filter) {
        bool ok = false;
        const QString text = QInputDialog::getText(
            this, "Filter", "Show rows whose " + name + " contains:", QLineEdit::Normal,
            proxy_->column_filter(logical), &ok);
        // Tells a cancelled dialog, which leaves the filter as it was, from an empty text that was
        // accepted, which clears it.
        if (ok) {
            proxy_->set_column_filter(logical, text);
        }
    } else if (chosen == clear_filter) {
        proxy_->set_column_filter(logical, {});
    }
    // Sorting or filtering can move the table's current row within the view or hide it, so the
    // view is lined up with it again.
    follow_table(model_->table().CurrentRow());
}

} // namespace tarnwick
