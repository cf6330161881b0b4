/*
 * Drives the main form's two grids with keys and compares what they show with the in-memory tables
 * behind them, dxMemData1 for cxGrid1 and dxMemData2 for cxGrid2. A row has two numbers, one in
 * the table and one in the sorted or filtered view, and focus_row() and table_row_of() translate
 * between them. A typed value first becomes a pending value of the current row when Enter closes
 * the editor; leaving the row commits it and Esc drops it. Questions and errors are collected in
 * the test object, so no box interrupts a test.
 */
#include <memory>
#include <string>
#include <vector>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "tables/mem_table.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qtest_main.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/grid_view.h"
#include "ui/table_model.h"

using tarnwick::GridView;
using tarnwick::MemTable;
using tarnwick::TForm1;

namespace {

// Fits columns that hold integers. std::get throws when the cell holds another type.
int int_cell(const MemTable& table, int row, int column) {
    return std::get<std::int32_t>(table.Cell(row, column));
}

// Item views create their editors as children of the viewport. A closed editor is hidden first and
// deleted later, so the visible one is the one in use. Returns null when no cell is being edited.
QLineEdit* open_editor(GridView* grid) {
    for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>()) {
        if (e->isVisible()) {
            return e;
        }
    }
    return nullptr;
}

// The item delegate commits an editor's text from a queued call after Enter.
void press_return(QLineEdit* editor) {
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
}

} // namespace

// The expected numbers rest on the rows a new form starts with: 13 in the sizes table and 3 in the
// file types table. Since init() builds a new form for each test, and for each data row of a test,
// deletions and inserts do not carry over.
class GridTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void columns_and_headers();
    void columns_share_the_width();
    void insert_above_focused_row_and_rec_ids();
    void escape_cancels_an_insert();
    void insert_into_an_empty_table();
    void delete_asks_and_moves_to_following_row_data();
    void delete_asks_and_moves_to_following_row();
    void moving_to_another_row_commits();
    void integer_cell_refuses_text();
    void sorting_and_filtering_change_only_the_view();
    void focus_follows_the_walk_and_locate();
    void a_filtered_grid_says_so();

private:
    // Takes a row number of the table, not of the view.
    void focus_row(GridView* grid, int table_row, int column = 0);

    std::unique_ptr<tarnwick::testing::TempDir> dir_;
    std::unique_ptr<TForm1> form_;
    std::vector<std::string> errors_;
    QStringList questions_;
    // Read when a question is asked, so a test can change it at any time before the key that asks.
    bool answer_ = true;
};

void GridTest::init() {
    dir_ = std::make_unique<tarnwick::testing::TempDir>();
    errors_.clear();
    questions_.clear();
    answer_ = true;
    tarnwick::Application::instance()->set_error_display(
        [this](const std::string& text) { errors_.push_back(text); });
    tarnwick::set_question_answerer([this](const QString&, const QString& text) {
        questions_ << text;
        return answer_;
    });
    form_ = std::make_unique<TForm1>(dir_->str());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // setFocus() takes effect in an active window, and the tests depend on the focus for their
    // keys.
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

// The answerer and the error display capture this object, so both are taken back once the form is
// gone.
void GridTest::cleanup() {
    form_.reset();
    dir_.reset();
    tarnwick::set_question_answerer({});
    tarnwick::Application::instance()->set_error_display({});
}

void GridTest::focus_row(GridView* grid, int table_row, int column) {
    grid->setFocus();
    // The index must belong to the proxy, the model the grid shows, hence the translation of the
    // row. Making it current also moves the table to that row, which the tests rely on.
    grid->setCurrentIndex(grid->proxy()->index(grid->view_row_of(table_row), column));
}

void GridTest::columns_and_headers() {
    const auto headers = [](GridView* grid) {
        QStringList names;
        QHeaderView* header = grid->horizontalHeader();
        // Walks the columns in the order they appear on screen and skips hidden ones, so the
        // result is what the user sees.
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!grid->isColumnHidden(logical)) {
                names << grid->model()->headerData(logical, Qt::Horizontal).toString();
            }
        }
        return names;
    };
    QCOMPARE(headers(form_->cxGrid1), (QStringList{"width", "height", "type"}));
    QCOMPARE(headers(form_->cxGrid2), (QStringList{"type", "filename", "ext"}));
    // The fourth column is RecId: it is in the model but hidden, which is why the visible headers
    // number three.
    QCOMPARE(form_->cxGrid1->model()->columnCount(), 4);
    QCOMPARE(form_->cxGrid1->model()->headerData(3, Qt::Horizontal).toString(), QString("RecId"));
    QVERIFY(form_->cxGrid1->isColumnHidden(3));
    QCOMPARE(form_->cxGrid1->model()->rowCount(), 13);
    QCOMPARE(form_->cxGrid2->model()->index(1, 1).data().toString(), QString("FM_SplashImage_"));
}

void GridTest::columns_share_the_width() {
    for (const int grid_width : {179, 300, 97}) {
        for (GridView* grid : {form_->cxGrid1, form_->cxGrid2}) {
            grid->resize(grid_width, grid->height());
            QCoreApplication::processEvents(); // the view lays out its scroll bars later
            // Measured on the viewport, since the frame and a vertical scroll bar take their part
            // of the grid's width.
            const int width = grid->viewport()->width();
            QHeaderView* header = grid->horizontalHeader();
            const int a = header->sectionSize(0);
            const int b = header->sectionSize(1);
            const int c = header->sectionSize(2);
            QCOMPARE(a + b + c, width);
            QVERIFY(!grid->horizontalScrollBar()->isVisible());
            if (grid == form_->cxGrid1) {
                // Equal thirds in whole pixels: a width of 100 could become 33, 33 and 34, so two
                // columns may differ by one.
                QVERIFY(std::abs(a - b) <= 1 && std::abs(b - c) <= 1);
            } else {
                // The outer columns take 20 and 40 parts of 177, which leaves 117 for the file
                // name. The tolerance of one pixel is for rounding; the sum above has to be exact.
                QVERIFY(std::abs(a - width * 20.0 / 177) <= 1.0);
                QVERIFY(std::abs(c - width * 40.0 / 177) <= 1.0);
            }
        }
    }
    // A column sized through its header takes a new share; the whole still fits.
    GridView* grid = form_->cxGrid2;
    grid->horizontalHeader()->resizeSection(0, 60);
    QCoreApplication::processEvents();
    QHeaderView* header = grid->horizontalHeader();
    QCOMPARE(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2),
             grid->viewport()->width());
}

void GridTest::insert_above_focused_row_and_rec_ids() {
    GridView* grid = form_->cxGrid1;
    MemTable& table = *form_->dxMemData1;
    focus_row(grid, 4);
    QCOMPARE(table.CurrentRow(), 4);
    QTest::keyClick(grid, Qt::Key_Insert);
    // The new row already counts here, although it has not been committed yet.
    QCOMPARE(table.RowCount(), 14);
    QCOMPARE(table.CurrentRow(), 4);
    // The 13 rows of a new form have used the ids up to 13, so the new row gets 14. It takes the
    // place of row 4 and pushes the old one, 144 wide, down to row 5.
    QCOMPARE(table.RecId(4), 14);
    QCOMPARE(int_cell(table, 5, 0), 144); // the former row 5 is below the new one
    QVERIFY(grid->editing());
    QLineEdit* editor = open_editor(grid);
    QVERIFY(editor != nullptr);
    QTest::keyClicks(editor, "100");
    press_return(editor);
    QTest::keyClick(grid, Qt::Key_Down); // leaving the row commits it
    QCOMPARE(table.State(), tarnwick::TableState::Browse);
    QCOMPARE(table.RecordCount(), 14);
    QCOMPARE(int_cell(table, 4, 0), 100);

    answer_ = true;
    // The Down key has moved the focus to row 5, so the new row has to be focused again before it
    // is deleted.
    focus_row(grid, 4);
    QTest::keyClick(grid, Qt::Key_Delete);
    QCOMPARE(questions_, QStringList{"Delete record?"});
    QCOMPARE(table.RecordCount(), 13);
    QTest::keyClick(grid, Qt::Key_Insert);
    // The deleted row's id 14 is not given out again.
    QCOMPARE(table.RecId(table.CurrentRow()), 15);
}

void GridTest::escape_cancels_an_insert() {
    GridView* grid = form_->cxGrid2;
    MemTable& table = *form_->dxMemData2;
    focus_row(grid, 1, 1);
    QTest::keyClick(grid, Qt::Key_Insert);
    QLineEdit* editor = open_editor(grid);
    QVERIFY(editor != nullptr);
    QTest::keyClicks(editor, "Prefix_");
    // Enter closes the editor and leaves the text as a pending value of the new row, which is
    // still uncommitted. The Esc below goes to the grid and not to an editor, so it takes away the
    // whole row, in the table and in the view.
    press_return(editor);
    QCOMPARE(table.RowCount(), 4);
    QTest::keyClick(grid, Qt::Key_Escape);
    QCOMPARE(table.RowCount(), 3);
    QCOMPARE(table.State(), tarnwick::TableState::Browse);
    QCOMPARE(grid->model()->rowCount(), 3);
}

void GridTest::insert_into_an_empty_table() {
    GridView* grid = form_->cxGrid2;
    MemTable& table = *form_->dxMemData2;
    answer_ = true;
    for (int i = 0; i < 3; ++i) {
        // The rows move up after each deletion, so row 0 is the one to delete all three times.
        focus_row(grid, 0);
        QTest::keyClick(grid, Qt::Key_Delete);
    }
    QCOMPARE(table.RecordCount(), 0);
    QTest::keyClick(grid, Qt::Key_Insert);
    QLineEdit* editor = open_editor(grid);
    QVERIFY(editor != nullptr);
    QTest::keyClicks(editor, "5");
    press_return(editor);
    // There is no second row to move to, so the test commits the row itself.
    table.Post();
    QCOMPARE(table.RecordCount(), 1);
    QCOMPARE(int_cell(table, 0, 0), 5);
    // The three deleted rows had used the ids 1 to 3, and emptying the table does not start the
    // count again.
    QCOMPARE(table.RecId(0), 4);
}

// Row 2 is 72 wide and row 3 is 96. After a confirmed delete the current row is still 2 but shows
// 96, the row that followed; after Cancel it shows 72 and all 13 rows remain. Deleting row 12, the
// last, has no following row, so the focus falls back to row 11, which is 44 wide.
void GridTest::delete_asks_and_moves_to_following_row_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("count_after");
    QTest::addColumn<int>("current_after");
    QTest::addColumn<int>("width_at_current");
    QTest::newRow("Delete, OK") << 2 << false << true << 12 << 2 << 96;
    QTest::newRow("Ctrl+Delete, OK") << 2 << true << true << 12 << 2 << 96;
    QTest::newRow("Delete, Cancel") << 2 << false << false << 13 << 2 << 72;
    QTest::newRow("last row, OK") << 12 << false << true << 12 << 11 << 44;
}

void GridTest::delete_asks_and_moves_to_following_row() {
    QFETCH(int, row);
    QFETCH(bool, ctrl);
    QFETCH(bool, answer);
    QFETCH(int, count_after);
    QFETCH(int, current_after);
    QFETCH(int, width_at_current);
    GridView* grid = form_->cxGrid1;
    MemTable& table = *form_->dxMemData1;
    answer_ = answer;
    focus_row(grid, row);
    QTest::keyClick(grid, Qt::Key_Delete, ctrl ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(questions_, QStringList{"Delete record?"});
    QCOMPARE(table.RecordCount(), count_after);
    QCOMPARE(table.CurrentRow(), current_after);
    QCOMPARE(int_cell(table, table.CurrentRow(), 0), width_at_current);
    // The grid's focus has to name the same table row as the table's own current row.
    QCOMPARE(grid->table_row_of(grid->currentIndex().row()), current_after);
}

void GridTest::moving_to_another_row_commits() {
    GridView* grid = form_->cxGrid1;
    MemTable& table = *form_->dxMemData1;
    focus_row(grid, 0, 1);
    QTest::keyClick(grid, Qt::Key_F2);
    QLineEdit* editor = open_editor(grid);
    QVERIFY(editor != nullptr);
    // Selects the old value, so that the typed digits replace it instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, "40");
    press_return(editor);

    // Enter alone does not commit: the table stays in Edit until the row is left.
    QCOMPARE(table.State(), tarnwick::TableState::Edit);
    QCOMPARE(table.RecordCount(), 13);
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(table.State(), tarnwick::TableState::Browse);
    QCOMPARE(table.CurrentRow(), 1);
    QCOMPARE(int_cell(table, 0, 1), 40);

    // Esc while browsing a row with pending values drops them.
    focus_row(grid, 1, 0);
    QTest::keyClick(grid, Qt::Key_F2);
    // Looked up again, because the editor of the first edit was closed by Enter.
    editor = open_editor(grid);
    QVERIFY(editor != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "1");
    press_return(editor);
    QTest::keyClick(grid, Qt::Key_Escape);
    // The typed 1 was pending and is gone; the row has its old width of 48 back.
    QCOMPARE(int_cell(table, 1, 0), 48);
    QVERIFY(errors_.empty());
}

void GridTest::integer_cell_refuses_text() {
    GridView* grid = form_->cxGrid1;
    MemTable& table = *form_->dxMemData1;
    focus_row(grid, 0, 0);
    QTest::keyClick(grid, Qt::Key_F2);
    QLineEdit* editor = open_editor(grid);
    QVERIFY(editor != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "12abc");
    press_return(editor);
    QCOMPARE(errors_, std::vector<std::string>{"'12abc' is not a valid integer value."});
    QVERIFY(grid->editing()); // the text stays to be mended
    QCOMPARE(open_editor(grid)->text(), QString("12abc"));
    // The same editor is used on purpose: the refusal left it open with its text. The second try
    // shows that spaces around a number and a minus sign are accepted, as the count of errors
    // stays at 1.
    editor->selectAll();
    QTest::keyClicks(editor, " -7 ");
    press_return(editor);
    QCOMPARE(errors_.size(), std::size_t{1});
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(int_cell(table, 0, 0), -7);
}

void GridTest::sorting_and_filtering_change_only_the_view() {
    GridView* grid = form_->cxGrid1;
    MemTable& table = *form_->dxMemData1;
    grid->sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(grid->model()->index(0, 0).data().toString(), QString("960"));
    QCOMPARE(int_cell(table, 0, 0), 36); // the table's own order is untouched
    QCOMPARE(int_cell(table, 12, 0), 150);

    // The focus follows the table's current row through the sorted view.
    table.MoveTo(9); // 960 x 720
    QCOMPARE(grid->currentIndex().row(), 0);
    // A click in the view moves the table to the row behind the view row.
    focus_row(grid, 0);
    grid->setCurrentIndex(grid->model()->index(1, 0));
    // View row 1 holds the second largest width, 640, so the table has to move to that row and not
    // to its own row 1.
    QCOMPARE(int_cell(table, table.CurrentRow(), 0), 640);

    // Filters on the type column while the sort is still on. The view shrinks to 3 rows and the
    // table keeps all 13.
    grid->proxy()->set_column_filter(2, "2");
    QCOMPARE(grid->model()->rowCount(), 3);
    QCOMPARE(table.RecordCount(), 13);
    grid->proxy()->clear_filters();
    // Column -1 turns sorting off, so the view goes back to the table's order with 36 at the top.
    grid->sortByColumn(-1, Qt::AscendingOrder);
    QCOMPARE(grid->model()->index(0, 0).data().toString(), QString("36"));

    // Moving a column changes the view's order, not the table's columns.
    grid->horizontalHeader()->moveSection(0, 2);
    QCOMPARE(table.Columns()[0].name, std::string("width"));
    QCOMPARE(grid->horizontalHeader()->logicalIndex(2), 0);
}

void GridTest::focus_follows_the_walk_and_locate() {
    MemTable& resize = *form_->dxMemData1;
    MemTable& types = *form_->dxMemData2;
    resize.First();
    // Checks the focus before each step, so rows 0 to 4 are seen in turn.
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(form_->cxGrid1->table_row_of(form_->cxGrid1->currentIndex().row()), row);
        resize.Next();
    }
    QVERIFY(types.Locate("type", std::int32_t{2}));
    QCOMPARE(form_->cxGrid2->currentIndex().row(), 2);
    // A search that finds nothing returns false and leaves the current row, and with it the focus,
    // where it was.
    QVERIFY(!types.Locate("type", std::int32_t{7}));
    QCOMPARE(form_->cxGrid2->currentIndex().row(), 2);
}

// The batch runs every row whatever the grid shows, so a filter must not go unnoticed.
void GridTest::a_filtered_grid_says_so() {
    QLabel* line = form_->filter_status();
    GridView* sizes = form_->cxGrid1;
    GridView* types = form_->cxGrid2;
    QVERIFY(!line->isVisible());
    // A header counts as marked when it has both an icon and a bold font. Its text stays the same,
    // as the "width" check below shows.
    const auto marked = [](GridView* grid, int column) {
        const QVariant font = grid->model()->headerData(column, Qt::Horizontal, Qt::FontRole);
        return !grid->model()->headerData(column, Qt::Horizontal, Qt::DecorationRole).isNull() &&
               font.isValid() && font.value<QFont>().bold();
    };

    // The filter matches a part of the cell's text, so "4" finds 144 as well as 48 and leaves 7 of
    // the 13 rows.
    sizes->proxy()->set_column_filter(0, "4"); // 48, 144, 426, 470, 640, 42, 44
    QTRY_VERIFY(line->isVisible());
    QTRY_COMPARE(line->text(), QString("Filter: 7 of 13 rows shown"));
    QVERIFY(marked(sizes, 0));
    QVERIFY(!marked(sizes, 1) && !marked(sizes, 2));
    QCOMPARE(sizes->model()->headerData(0, Qt::Horizontal).toString(), QString("width"));

    // The count follows the table: a row deleted that the filter shows.
    focus_row(sizes, 1);
    QTest::keyClick(sizes, Qt::Key_Delete);
    QTRY_COMPARE(line->text(), QString("Filter: 6 of 12 rows shown"));

    types->proxy()->set_column_filter(1, "Splash");
    // With both grids filtered, the line names the sizes first and then the file types, where one
    // name of three contains "Splash".
    QTRY_COMPARE(line->text(),
                 QString("Filter: 6 of 12 rows shown; File types filter: 1 of 3 rows shown"));
    // An empty filter text lifts the filter of that column, so its mark goes and the line keeps
    // just the part about the file types.
    sizes->proxy()->set_column_filter(0, {});
    QVERIFY(!marked(sizes, 0));
    QTRY_COMPARE(line->text(), QString("File types filter: 1 of 3 rows shown"));
    types->proxy()->clear_filters();
    QTRY_VERIFY(!line->isVisible());
    QVERIFY(!marked(types, 1));
}

TARNWICK_QTEST_MAIN(GridTest)
#include "grid_test.moc"
