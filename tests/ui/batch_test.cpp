/*
 * Runs the main window's two batches on real PNG files in a temporary folder and checks the files,
 * grids, status line and questions that result. init() makes a fresh folder and window for each
 * test, loads one source picture by a simulated drop, and installs hooks that collect questions
 * and errors in members. The batches pump events while they work, so several tests post a zero
 * timer before the click to slip a drop, a second click or a close into a running batch. cleanup()
 * takes the window down before its folder and removes the hooks.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "raster/png_image.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/qtest_main.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/grid_view.h"
#include "ui/image_view.h"
#include "ui/table_model.h"

using tarnwick::TForm1;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_png;

namespace {

// The 13 table rows give 16 files: 13 PNGs, and an .ico beside the three VCL_Icon ones.
const std::vector<std::string> kTableOutputs = {
    "FM_LauncherIcon_36x36.png",  "FM_LauncherIcon_48x48.png",   "FM_LauncherIcon_72x72.png",
    "FM_LauncherIcon_96x96.png",  "FM_LauncherIcon_144x144.png", "FM_LauncherIcon_192x192.png",
    "FM_SplashImage_426x320.png", "FM_SplashImage_470x320.png",  "FM_SplashImage_640x480.png",
    "FM_SplashImage_960x720.png", "VCL_Icon_42x42.png",          "VCL_Icon_42x42.ico",
    "VCL_Icon_44x44.png",         "VCL_Icon_44x44.ico",          "VCL_Icon_150x150.png",
    "VCL_Icon_150x150.ico"};

// One pixel is enough because the pictures here are a single colour. The two sources have the same
// size and differ in colour, so the result tells which one was used.
tarnwick::ColorValue centre_colour(const std::string& path) {
    tarnwick::TPngImage image;
    image.LoadFromFile(path);
    return image.Pixels(image.Width() / 2, image.Height() / 2);
}

void drop(QWidget* target, const std::string& path) {
    tarnwick::testing::drop_files(target, {QString::fromStdString(path)});
}

} // namespace

class BatchTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void table_batch_through_the_window();
    void table_batch_cancelled_changes_nothing();
    void grid_follows_the_walk();
    void source_dropped_during_the_batch_is_used_from_then_on();
    void second_batch_started_while_the_first_pumps();
    void directory_scan_and_run_through_the_window();
    void close_while_the_batch_pumps();

private:
    std::unique_ptr<TempDir> dir_;
    // Declared after dir_, so it is destroyed first; the window keeps its files in that folder.
    std::unique_ptr<TForm1> form_;
    std::string out_;
    QStringList questions_;
    // Read at the moment of the question, so a test can change it between clicks.
    bool answer_ = true;
    std::vector<std::string> errors_;
};

void BatchTest::init() {
    dir_ = std::make_unique<TempDir>();
    questions_.clear();
    errors_.clear();
    answer_ = true;
    tarnwick::set_question_answerer([this](const QString&, const QString& text) {
        questions_ << text;
        return answer_;
    });
    tarnwick::Application::instance()->set_error_display(
        [this](const std::string& text) { errors_.push_back(text); });
    out_ = dir_->file("out");
    std::filesystem::create_directory(out_);
    write_png(dir_->file("red.png"), 64, 32, 0x0000FF);
    write_png(dir_->file("green.png"), 64, 32, 0x00FF00);
    // The window keeps Tarnwick.ini and resizetable.dat in this folder, apart from the outputs,
    // which are counted.
    form_ = std::make_unique<TForm1>(dir_->str());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->Edit1->setText(QString::fromStdString(out_));
    drop(form_.get(), dir_->file("red.png"));
}

void BatchTest::cleanup() {
    form_.reset();
    dir_.reset();
    tarnwick::set_question_answerer({});
    tarnwick::Application::instance()->set_error_display({});
}

void BatchTest::table_batch_through_the_window() {
    form_->Button1->click();
    QCOMPARE(questions_, QStringList{QString::fromStdString("Are you sure to generate 13\r\nto "
                                                            "output directory :" +
                                                            out_)});
    for (const std::string& name : kTableOutputs) {
        QVERIFY2(std::filesystem::exists(out_ + "/" + name), name.c_str());
    }
    // The loop finds missing files; the count finds extra ones.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(out_), {}),
             static_cast<std::ptrdiff_t>(kTableOutputs.size()));
    QVERIFY(form_->status_text().endsWith(
        QString::fromStdString(" --> Resizing " + out_ + "/VCL_Icon_150x150.png")));
    // The walk ends with Eof set while the cursor stays on the last row, 12, not one past it.
    QCOMPARE(form_->dxMemData1->CurrentRow(), 12);
    QVERIFY(form_->dxMemData1->Eof());
    QCOMPARE(form_->cxGrid1->currentIndex().row(), 12);
    QCOMPARE(form_->cxGrid2->currentIndex().row(), 2); // the last lookup found type 2
    QVERIFY(errors_.empty());
}

void BatchTest::table_batch_cancelled_changes_nothing() {
    answer_ = false;
    // A row other than the first, so that a walk would show.
    form_->dxMemData1->MoveTo(4);
    form_->Button1->click();
    QCOMPARE(questions_.size(), 1);
    QVERIFY(std::filesystem::is_empty(out_));
    QCOMPARE(form_->status_text(), QString());
    QCOMPARE(form_->dxMemData1->CurrentRow(), 4);

    // Without a source the batch stops on the first row with the render's error.
    form_->PngImage = std::make_unique<tarnwick::TPngImage>();
    answer_ = true;
    form_->Button1->click();
    // One error, not 13: it leaves the loop on the first row, before a file is written.
    QCOMPARE(errors_, std::vector<std::string>{"Division by zero."});
    QVERIFY(std::filesystem::is_empty(out_));
    QCOMPARE(form_->dxMemData1->CurrentRow(), 0);
}

void BatchTest::grid_follows_the_walk() {
    std::vector<int> focused;
    connect(form_->cxGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [&](const QModelIndex& current) { focused.push_back(current.row()); });
    // The signal fires only on a change, so starting on row 0 would lose the first entry. Row 6
    // makes the step to 0 a change, and clear() drops the 6 itself.
    form_->dxMemData1->MoveTo(6);
    focused.clear();
    form_->Button1->click();
    QCOMPARE(focused, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

void BatchTest::source_dropped_during_the_batch_is_used_from_then_on() {
    // Runs inside the first status line's pumping, while the first row is being rendered.
    QTimer::singleShot(0, form_.get(), [this] { drop(form_.get(), dir_->file("green.png")); });
    form_->Button1->click();
    // Even the first file is green although the batch began with red: the source is read after the
    // status line has pumped.
    QCOMPARE(centre_colour(out_ + "/FM_LauncherIcon_36x36.png"), tarnwick::ColorValue{0x00FF00});
    QCOMPARE(centre_colour(out_ + "/VCL_Icon_150x150.png"), tarnwick::ColorValue{0x00FF00});
    QVERIFY(errors_.empty());
}

void BatchTest::second_batch_started_while_the_first_pumps() {
    // The second click is taken in the first run's first pumping; it runs to its end there and
    // leaves the table past its last row, so the first run ends after its current row.
    QTimer::singleShot(0, form_.get(), [this] { form_->Button1->click(); });
    form_->Button1->click();
    // The second question came from inside the first click, which was already past its own.
    QCOMPARE(questions_.size(), 2);
    for (const std::string& name : kTableOutputs) {
        QVERIFY2(std::filesystem::exists(out_ + "/" + name), name.c_str());
    }
    QVERIFY(form_->dxMemData1->Eof());
    QVERIFY(errors_.empty());
}

void BatchTest::directory_scan_and_run_through_the_window() {
    const std::string tree = dir_->file("tree");
    std::filesystem::create_directories(tree + "/sub");
    write_png(tree + "/a.png", 10, 10, 0x808080);
    // The upper-case ending must be found too; with notes.txt passed over, that makes two.
    write_png(tree + "/sub/b.PNG", 20, 30, 0x808080);
    tarnwick::testing::write_text(tree + "/notes.txt", "not a picture");
    form_->Edit2->setText(QString::fromStdString(tree));
    // isHidden() tells the panel's own state, whatever its parents show.
    QVERIFY(form_->Panel3->isHidden());

    form_->Button2->click();
    QVERIFY(!form_->Panel3->isHidden());
    QCOMPARE(form_->Image1->height(), 320);
    QCOMPARE(form_->ListBox1->count(), 2);
    QCOMPARE(form_->Button3->text(), QString("Run Resize Batch (directory) - total 2 images"));
    QVERIFY(form_->status_text().endsWith(QString::fromStdString("Done scan dir: " + tree)));

    form_->Button3->click();
    QCOMPARE(questions_, QStringList{QString::fromStdString(
                             "Are you sure to overwrite 2in directory:\r\n" + tree)});
    QCOMPARE(form_->Button3->text(),
             QString("Run Resize Batch (directory) - total 2 images - done"));
    tarnwick::TPngImage b;
    b.LoadFromFile(tree + "/sub/b.PNG");
    // The file keeps its own 20 by 30 pixels; the 64 by 32 source is drawn to that size.
    QCOMPARE(b.Width(), 20);
    QCOMPARE(b.Height(), 30);
    QCOMPARE(centre_colour(tree + "/a.png"), tarnwick::ColorValue{0x0000FF});
    QCOMPARE(centre_colour(tree + "/sub/b.PNG"), tarnwick::ColorValue{0x0000FF});
    QVERIFY(errors_.empty());
}

void BatchTest::close_while_the_batch_pumps() {
    auto* app = tarnwick::Application::instance();
    const std::string table_file = dir_->file("resizetable.dat");
    bool saved_while_running = false;
    bool batch_returned = false;
    // Stays -1 if the signal does not come, which an empty folder's 0 could not show.
    int outputs_at_quit = -1;
    connect(form_->DataSource1, &tarnwick::TableModel::currentRowChanged, this, [&](int row) {
        // Row 5 comes after the first pumping, where the close was taken, so a file found here was
        // saved while later rows were still to be worked through.
        if (row == 5) {
            saved_while_running = std::filesystem::exists(table_file);
        }
    });
    connect(app, &tarnwick::Application::quitting, this, [&] {
        outputs_at_quit =
            static_cast<int>(std::distance(std::filesystem::directory_iterator(out_), {}));
    });
    // The real loop: it must end only after the batch returns, though the close came in the
    // batch's first pumping.
    QTimer::singleShot(0, form_.get(), [&] {
        // Posted before the click, so it is waiting when the batch first pumps. The outer timer
        // makes this run inside exec().
        QTimer::singleShot(0, form_.get(), [&] { form_->close(); });
        form_->Button1->click();
        batch_returned = true;
    });
    QTimer::singleShot(60000, app, [] { QCoreApplication::exit(1); }); // a hang fails, not waits
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(batch_returned);
    QVERIFY(saved_while_running);
    QVERIFY(std::filesystem::exists(dir_->file("Tarnwick.ini")));
    // A quit during the batch would have counted fewer than 16.
    QCOMPARE(outputs_at_quit, static_cast<int>(kTableOutputs.size()));
    QVERIFY(!form_->isVisible());
    QVERIFY(errors_.empty());
}

TARNWICK_QTEST_MAIN(BatchTest)
#include "batch_test.moc"
