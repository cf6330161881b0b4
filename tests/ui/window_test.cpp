/*
 * Runs the main window through its life against real files in a temporary folder: construction,
 * first showing, source loading, rendering, closing and destruction. A form is given that folder,
 * reads its settings and tables from it when first shown, and writes them back on close. init
 * replaces the application's error box with a list, which the tests compare to the failures they
 * cause. The file fault hook, the dialog answerer and the error display outlast a single form, so
 * cleanup clears them after each test.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "platform/files.h"
#include "tables/default_tables.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/qtest_main.h"
#include "ui/form1.h"
#include "ui/grid_view.h"
#include "ui/image_view.h"
#include "ui/open_picture_dialog.h"

using tarnwick::TForm1;
using tarnwick::testing::read_bytes;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_png;

namespace {

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

// The keys of the file's [Form1] section, in file order.
QStringList keys_of(const std::string& ini_path) {
    std::ifstream in(ini_path);
    QStringList keys;
    std::string line;
    bool in_section = false;
    while (std::getline(in, line)) {
        // getline removes only the line feed. With the carriage return left on, the header would
        // not match "[Form1]" where the stream hands it through, and the section would look empty.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("[", 0) == 0) {
            in_section = line == "[Form1]";
        } else if (in_section && line.find('=') != std::string::npos) {
            // The name ends at the first equals sign; a value may hold more of them.
            keys << QString::fromStdString(line.substr(0, line.find('=')));
        }
    }
    return keys;
}

void drop(QWidget* target, const QStringList& paths) {
    tarnwick::testing::drop_files(target, paths);
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void first_start_and_close();
    void restore_loads_settings_then_table_files();
    void destroy_repeats_a_save_that_failed();
    void placement_restored_and_saved();
    void drop_takes_the_first_name_only();
    void failed_loads_leave_source_and_view();
    void double_click_opens_dialog_where_expected();
    void log_status_stamps_the_line();
    void render_and_icon_through_the_host();

private:
    std::unique_ptr<TempDir> dir_;
    std::vector<std::string> errors_;
};

void WindowTest::init() {
    dir_ = std::make_unique<TempDir>();
    errors_.clear();
    tarnwick::Application::instance()->set_error_display(
        [this](const std::string& text) { errors_.push_back(text); });
}

void WindowTest::cleanup() {
    tarnwick::set_file_fault_hook({});
    tarnwick::OpenPictureDialog::set_answerer({});
    tarnwick::Application::instance()->set_error_display({});
    dir_.reset();
}

void WindowTest::first_start_and_close() {
    const std::string ini = dir_->file("Tarnwick.ini");
    // The spy has to exist before the close, as it counts only what is emitted after it is
    // connected.
    QSignalSpy quitting(tarnwick::Application::instance(), &tarnwick::Application::quitting);
    auto form = std::make_unique<TForm1>(dir_->str());
    // Constructed: default rows, the empty source, no result, nothing written yet.
    QCOMPARE(form->dxMemData1->RecordCount(), 13);
    QCOMPARE(form->dxMemData2->RecordCount(), 3);
    QVERIFY(form->PngImage != nullptr);
    QCOMPARE(form->PngImage->Width(), 0);
    QVERIFY(form->Dest == nullptr);
    QVERIFY(!std::filesystem::exists(ini));

    form->show();
    QVERIFY(std::filesystem::exists(ini)); // the restore writes the file, empty on a first start
    QVERIFY(!std::filesystem::exists(dir_->file("resizetable.dat")));

    form->Edit2->setText("/somewhere/else");
    QVERIFY(form->close());
    QCOMPARE(quitting.count(), 1);
    const QStringList keys = keys_of(ini);
    // The order matters as well as the names. Each position has two keys, one with a bracketed
    // suffix and one without. The suffix depends on the desktop, as placement_restored_and_saved
    // shows, so only the start of those keys is compared.
    QCOMPARE(keys.size(), 10);
    QCOMPARE(keys[0], QString("FormVersion"));
    QCOMPARE(keys[1], QString("ShowCmd"));
    QCOMPARE(keys[2], QString("Flags"));
    QCOMPARE(keys[3], QString("PixelsPerInch"));
    QVERIFY(keys[4].startsWith("MinMaxPos("));
    QCOMPARE(keys[5], QString("MinMaxPos"));
    QVERIFY(keys[6].startsWith("NormPos("));
    QCOMPARE(keys[7], QString("NormPos"));
    QCOMPARE(keys[8], QString("Edit1_Text"));
    QCOMPARE(keys[9], QString("Edit2_Text"));
    // The tables were not edited, so saving must reproduce the built-in streams byte for byte.
    QCOMPARE(read_bytes(dir_->file("resizetable.dat")),
             bytes_of(tarnwick::DefaultResizeTableStream()));
    QCOMPARE(read_bytes(dir_->file("filetypes.dat")),
             bytes_of(tarnwick::DefaultFileTypeTableStream()));
    // Destroying a form that has already saved must not raise an error either.
    form.reset();
    QVERIFY(errors_.empty());
}

void WindowTest::restore_loads_settings_then_table_files() {
    {
        // Deleting one of the 13 default rows gives a file that can be told from the defaults by
        // its count of 12.
        auto table = tarnwick::MakeResizeTable();
        table->First();
        table->Delete();
        table->SaveToBinaryFile(dir_->file("resizetable.dat"));
    }
    tarnwick::testing::write_text(dir_->file("Tarnwick.ini"),
                                  "[Form1]\r\nEdit1_Text=/out/here\r\nEdit2_Text=\r\n");
    auto form = std::make_unique<TForm1>(dir_->str());
    // The constructor leaves both files alone: still 13 rows and the default folder, although the
    // files are already there.
    QCOMPARE(form->dxMemData1->RecordCount(), 13);
    QVERIFY(form->Edit1->text().endsWith("/data"));
    form->show();
    QCOMPARE(form->Edit1->text(), QString("/out/here"));
    QCOMPARE(form->Edit2->text(), QString());
    QCOMPARE(form->dxMemData1->RecordCount(), 12);
    QCOMPARE(form->dxMemData2->RecordCount(), 3); // no filetypes.dat: the defaults stay
    QCOMPARE(form->cxGrid1->model()->rowCount(), 12);

    // Only the first showing restores.
    form->hide();
    // The file still says /out/here, so a second restore would overwrite this text.
    form->Edit1->setText("/typed");
    form->show();
    QCOMPARE(form->Edit1->text(), QString("/typed"));
    QVERIFY(errors_.empty());
}

void WindowTest::destroy_repeats_a_save_that_failed() {
    // Held by reference in the hook, so one failure is spent and later attempts go through. The
    // hook returns an errno value to make the step fail and 0 to let it run.
    int failures_left = 1;
    tarnwick::set_file_fault_hook([&](tarnwick::FileStep step, const std::string& target) {
        if (step == tarnwick::FileStep::Create && target.ends_with("resizetable.dat") &&
            failures_left > 0) {
            --failures_left;
            return EACCES;
        }
        return 0;
    });
    auto form = std::make_unique<TForm1>(dir_->str());
    form->show();
    form->close();
    QCOMPARE(errors_.size(), std::size_t{1});
    QVERIFY(QString::fromStdString(errors_[0]).startsWith("Cannot create file \""));
    QVERIFY(!std::filesystem::exists(dir_->file("resizetable.dat")));
    // The first table's failure ends the save, so the second is not written either.
    QVERIFY(!std::filesystem::exists(dir_->file("filetypes.dat")));
    form.reset(); // the destroy step saves again, and this time it works
    QVERIFY(std::filesystem::exists(dir_->file("resizetable.dat")));
    QVERIFY(std::filesystem::exists(dir_->file("filetypes.dat")));
    QCOMPARE(errors_.size(), std::size_t{1});
}

void WindowTest::placement_restored_and_saved() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The position keys carry the size of the whole desktop over all screens, for example
    // NormPos(1920x1080), so the name is built from the running system.
    const QSize desktop = screen->virtualSize();
    const int ppi = qRound(screen->logicalDotsPerInch());
    // Built with QString: GCC 12 warns wrongly about chains of std::string additions.
    const std::string sized =
        QString("(%1x%2)").arg(desktop.width()).arg(desktop.height()).toStdString();
    tarnwick::testing::write_text(
        dir_->file("Tarnwick.ini"),
        QString("[Form1]\r\nShowCmd=1\r\nFlags=0\r\nPixelsPerInch=%1\r\nNormPos%2=40,30,500,"
                "400\r\nMinMaxPos=-1,-1,7,8\r\n")
            .arg(ppi)
            .arg(QString::fromStdString(sized))
            .toStdString());
    auto form = std::make_unique<TForm1>(dir_->str());
    form->show();
    // The four stored numbers are left, top, right and bottom: 500 - 40 = 460 wide and 400 - 30 =
    // 370 high.
    QCOMPARE(form->frameGeometry(), QRect(40, 30, 460, 370));
    QCOMPARE(form->GetShowState(), tarnwick::ShowState::Normal);
    const tarnwick::Placement placement = form->GetPlacement();
    QCOMPARE(placement.normal, (tarnwick::Rect{40, 30, 500, 400}));
    QCOMPARE(placement.maximized_position, (tarnwick::ScreenPoint{7, 8})); // kept as read
    QVERIFY(form->PointOnMonitor({0, 0}));
    QVERIFY(!form->PointOnMonitor({-5000, -5000}));

    // The size stays 460 by 370, so the saved edges become 60 + 460 = 520 and 50 + 370 = 420.
    form->move(60, 50);
    form->close();
    std::ifstream in(dir_->file("Tarnwick.ini"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string norm_pos =
        QString("NormPos%1=60,50,520,420\r\n").arg(QString::fromStdString(sized)).toStdString();
    QVERIFY2(text.find(norm_pos) != std::string::npos, text.c_str());
    QVERIFY(text.find("MinMaxPos=-1,-1,7,8\r\n") != std::string::npos);
    QVERIFY(errors_.empty());
}

void WindowTest::drop_takes_the_first_name_only() {
    write_png(dir_->file("a.png"), 30, 20);
    write_png(dir_->file("b.png"), 40, 40);
    write_png(dir_->file("c.png"), 50, 50);
    TForm1 form(dir_->str());
    form.show();
    // The three pictures differ in size, so the 30 by 20 result shows which name was used.
    drop(&form,
         {QString::fromStdString(dir_->file("a.png")), QString::fromStdString(dir_->file("b.png")),
          QString::fromStdString(dir_->file("c.png"))});
    QCOMPARE(form.PngImage->Width(), 30);
    QCOMPARE(form.PngImage->Height(), 20);
    QCOMPARE(form.Image1->picture().size(), QSize(30, 20));
    QCOMPARE(form.Image1->picture().pixelColor(0, 0), QColor(255, 0, 0));
    QVERIFY(form.SourceFileIdentity().has_value());

    // A drop on a child control counts for the window as well.
    drop(form.Edit1, {QString::fromStdString(dir_->file("b.png"))});
    QCOMPARE(form.PngImage->Width(), 40);
    // The edit box must not take the dropped path as text.
    QCOMPARE(form.Edit1->text().endsWith("/data"), true);
    QVERIFY(errors_.empty());
    QCOMPARE(form.status_text(), QString()); // loading writes no status line
}

void WindowTest::failed_loads_leave_source_and_view() {
    write_png(dir_->file("a.png"), 30, 20);
    const std::string folder = dir_->file("folder");
    std::filesystem::create_directory(folder);
    // Only eleven bytes are written, and loading them has to fail whatever the name suggests.
    tarnwick::testing::write_bytes(dir_->file("photo.jpg"),
                                   {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0});
    TForm1 form(dir_->str());
    form.show();
    drop(&form, {QString::fromStdString(dir_->file("a.png"))});
    // Compared after the failed drops, because width and height alone could not tell the old
    // source from a new one of equal size.
    const std::uint64_t generation = form.PngImage->generation();

    // A folder, alone or first; a file that is not a PNG; a file that is gone.
    drop(&form, {QString::fromStdString(folder), QString::fromStdString(dir_->file("a.png"))});
    drop(&form, {QString::fromStdString(dir_->file("photo.jpg"))});
    drop(&form, {QString::fromStdString(dir_->file("gone.png"))});
    QCOMPARE(errors_.size(), std::size_t{3});
    QCOMPARE(
        QString::fromStdString(errors_[0]),
        QString("Cannot open file \"%1\". Is a directory.").arg(QString::fromStdString(folder)));
    // Only the presence of a message is checked here; the exact words are compared for the two
    // names that cannot be opened.
    QVERIFY(!errors_[1].empty());
    QCOMPARE(QString::fromStdString(errors_[2]),
             QString("Cannot open file \"%1\". No such file or directory.")
                 .arg(QString::fromStdString(dir_->file("gone.png"))));
    QCOMPARE(form.PngImage->generation(), generation);
    QCOMPARE(form.PngImage->Width(), 30);
    QCOMPARE(form.Image1->picture().size(), QSize(30, 20));
}

void WindowTest::double_click_opens_dialog_where_expected() {
    TempDir elsewhere;
    write_png(elsewhere.file("pick.png"), 12, 7);
    QStringList asked;
    std::optional<QString> answer; // the first time: Cancel
    // The answer is captured by reference, so each click uses its value at that moment, and an
    // empty one counts as Cancel. What the dialog was offered is recorded as folder, bar, file
    // name.
    tarnwick::OpenPictureDialog::set_answerer([&](const QString& d, const QString& f) {
        asked << d + "|" + f;
        return answer;
    });
    TForm1 form(dir_->str());
    form.show();
    QTest::mouseDClick(form.Image1, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(form.PngImage->Width(), 0); // cancelled: nothing changed
    QVERIFY(form.Image1->picture().isNull());

    answer = QString::fromStdString(elsewhere.file("pick.png"));
    QTest::mouseDClick(form.Image1, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(form.PngImage->Width(), 12);
    QCOMPARE(form.Image1->picture().size(), QSize(12, 7));
    answer.reset();
    QTest::mouseDClick(form.Image1, Qt::LeftButton, {}, QPoint(10, 10));

    const QString first = QString::fromStdString(dir_->str()) + "|";
    QCOMPARE(asked.size(), 3);
    // A cancelled dialog is not remembered: the second request repeats the form's own folder with
    // no name. After the pick, the third starts in the picked file's folder and offers that file.
    QCOMPARE(asked[0], first);
    QCOMPARE(asked[1], first);
    QCOMPARE(asked[2],
             QString::fromStdString(elsewhere.path().string() + "|" + elsewhere.file("pick.png")));
    QCOMPARE(QString(tarnwick::OpenPictureDialog::kFilter),
             QString("Portable Network Graphics (*.png)"));
    QVERIFY(errors_.empty());
}

void WindowTest::log_status_stamps_the_line() {
    TForm1 form(dir_->str());
    form.show();
    form.LogStatus("Resizing /x/y.png");
    // The time changes from run to run, so only its shape is checked, down to the milliseconds.
    QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} --> Resizing /x/y\.png$)")
                 .match(form.status_text())
                 .hasMatch(),
             qPrintable(form.status_text()));
}

void WindowTest::render_and_icon_through_the_host() {
    write_png(dir_->file("src.png"), 100, 50);
    const std::string out = dir_->file("out");
    std::filesystem::create_directory(out);
    TForm1 form(dir_->str());
    form.show();
    form.Edit1->setText(QString::fromStdString(out));

    // Nothing rendered yet: no icon to write.
    bool refused = false;
    // A plain return would leave the flag false, so the test tells a refusal from a call that
    // quietly does nothing.
    try {
        form.SaveIcon("early.ico");
    } catch (const tarnwick::Error&) {
        refused = true;
    }
    QVERIFY(refused);

    drop(&form, {QString::fromStdString(dir_->file("src.png"))});
    const std::string png = out + "/FM_36x36.png";
    form.RenderToFile(36, 36, png);
    QVERIFY(form.status_text().endsWith(QString::fromStdString(" --> Resizing " + png)));
    QVERIFY(form.Dest != nullptr);
    QCOMPARE(form.Dest->Width(), 36);
    QVERIFY(std::filesystem::exists(png));
    // The name has no folder, so the icon goes to the one in Edit1. The file comes to 62 + 5184 +
    // 288 = 5534 bytes; each mask row needs 36 bits, which takes two 32-bit words.
    form.SaveIcon("FM_36x36.ico");
    // 62 header bytes, 4 bytes a pixel, two 4-byte mask words a row (36 pixels).
    QCOMPARE(std::filesystem::file_size(out + "/FM_36x36.ico"),
             std::uintmax_t{62 + 36 * 36 * 4 + 36 * 8});
    QVERIFY(errors_.empty());
}

TARNWICK_QTEST_MAIN(WindowTest)
#include "window_test.moc"
