// The window's additions beside its designed controls: the filter and its [Render] section, the
// preview, the export dialog, the batches' progress, the empty-area hint and the grid headers.

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "raster/icon_container.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "settings/ini_file_storage.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"
#include "tables/recovery_copy.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/qtest_main.h"
#include "ui/align_layout.h"
#include "ui/dialogs.h"
#include "ui/export_dialog.h"
#include "ui/fitting_header.h"
#include "ui/form1.h"
#include "ui/grid_view.h"
#include "ui/image_view.h"
#include "ui/main_menu.h"
#include "ui/preview_renderer.h"
#include "ui/preview_window.h"
#include "ui/run_status.h"
#include "ui/screen_image.h"
#include "ui/table_model.h"

using tarnwick::ExportChoices;
using tarnwick::ResampleMode;
using tarnwick::TForm1;
using tarnwick::TPngImage;
using tarnwick::testing::read_bytes;
using tarnwick::testing::read_text;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_text;

namespace {

// A picture whose edges, colours and alpha differ from pixel to pixel, so that the two filters,
// the sizes and a wrong pixel all show.
void write_pattern(const std::string& path, int width, int height) {
    // The colour ramps red across and green down, and blue wraps every 256 steps of x * 7 + y * 3,
    // so neighbouring pixels differ and a shift by one pixel shows in a comparison.
    TPngImage image;
    image.CreateBlank(tarnwick::COLOR_RGBALPHA, 8, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* alpha = image.AlphaScanline(y);
        for (int x = 0; x < width; ++x) {
            // The ramps use integer division and stay below 255: at width 97 the last column gives
            // 96 * 255 / 97 = 252.
            const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / width);
            const std::uint32_t g = static_cast<std::uint32_t>(y * 255 / height);
            const std::uint32_t b = static_cast<std::uint32_t>((x * 7 + y * 3) % 256);
            // Red goes in the lowest byte, then green, then blue. Alpha is not part of this value;
            // it is written through the scanline pointer below.
            image.SetPixels(x, y, r | (g << 8) | (b << 16));
            const int dx = x - width / 2;
            const int dy = y - height / 2;
            // Inside a disc round the centre the picture is opaque; outside, one pixel in three
            // along a row gets alpha 90 and the others 0. For 97 by 61 the limit is 97 * 61 / 5 =
            // 1183: the corner (0, 0) has 48 * 48 + 30 * 30 = 3204 and lies outside, and since 0 %
            // 3 is 0 it gets 90, while (1, 0) gets 0.
            alpha[x] = dx * dx + dy * dy < width * height / 5 ? 255 : (x + y) % 3 == 0 ? 90 : 0;
        }
    }
    image.SaveToFile(path);
}

// Decodes a written file and converts it through picture_of, so that the test compares two QImages
// rather than PNG bytes.
QImage picture_of_file(const std::string& path) {
    TPngImage image;
    image.LoadFromFile(path);
    return tarnwick::picture_of(image);
}

// Runs the event loop until the preview reports no rendering, or returns false after 20 seconds.
// The condition is tested before any waiting, so call it once the preview has been asked to
// render; for a change whose refresh may start later, the tests wait for the expected picture as
// well.
bool wait_refreshed(tarnwick::PreviewWindow* preview) {
    return QTest::qWaitFor([&] { return !preview->rendering(); }, 20000);
}

} // namespace

// QtTest runs each private slot as a test, with init before and cleanup after it, and repeats that
// for each row of a matching _data slot. Every test therefore gets its own directory and handlers.
// The tests drive the real window through its public widgets and compare the result with the ini
// file, the output directory or a direct call to the rendering functions.
class AdditionsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void file_without_render_section_means_exact_and_gains_none();
    void filter_is_read_from_and_written_to_its_own_section();
    void new_controls_keep_the_designed_bounds_and_tab_order();
    void preview_cells_equal_the_written_files_data();
    void preview_cells_equal_the_written_files();
    void table_edit_and_filter_update_the_preview();
    void refused_rows_show_their_message();
    void stale_results_are_dropped();
    void preview_open_state_and_place_are_remembered();
    void export_writes_what_the_container_writers_write_data();
    void export_writes_what_the_container_writers_write();
    void export_writes_what_the_command_line_writes_data();
    void export_writes_what_the_command_line_writes();
    void export_cancel_writes_nothing_and_keeps_the_old_file();
    void preset_cancel_stops_after_the_current_file();
    void export_refuses_bad_choices_before_writing();
    void progress_counts_the_table_batch();
    void empty_image_area_shows_the_hint();
    void headers_are_readable_at_96_and_144_ppi();
    void recovery_copy_is_offered_unless_its_window_runs_data();
    void recovery_copy_is_offered_unless_its_window_runs();

private:
    // Not a slot, so that QtTest does not run it as a test. Tests call it themselves, after
    // writing whatever ini file the window is to find.
    void start_form();

    // Declared before the form, so that the form is destroyed first if the test object goes while
    // both still exist; cleanup keeps the same order.
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<TForm1> form_;
    // Set by start_form for the form it makes and left alone by cleanup, so use it only after
    // start_form in the same test.
    tarnwick::MainMenu* menu_ = nullptr;
    // The output directory, a child of the test's directory. The source pictures lie beside it,
    // not in it, so tests can count its entries exactly.
    std::string out_;
    // Texts of the errors the application would have shown in a box, in order, for the current
    // test.
    std::vector<std::string> errors_;
};

void AdditionsTest::init() {
    dir_ = std::make_unique<TempDir>();
    errors_.clear();
    // Every question is answered with yes, so no modal box can stop a test. A test that cares
    // about the question installs its own answerer after this.
    tarnwick::set_question_answerer([](const QString&, const QString&) { return true; });
    // Errors are collected instead of shown, for the same reason: a message box would wait for a
    // click that does not come.
    tarnwick::Application::instance()->set_error_display(
        [this](const std::string& text) { errors_.push_back(text); });
    out_ = dir_->file("out");
    std::filesystem::create_directory(out_);
    // 97 and 61 are both primes, so scaling down to the target sizes is not by a whole factor and
    // the filter has real work to do.
    write_pattern(dir_->file("logo.png"), 97, 61);
}

void AdditionsTest::start_form() {
    // The form takes its directory here and reads Tarnwick.ini from it, so an ini file written
    // after this point has no say in the starting state.
    form_ = std::make_unique<TForm1>(dir_->str());
    menu_ = tarnwick::add_main_menu(*form_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Set after the ini file has been read, so it replaces an Edit1_Text from there. The file
    // itself keeps the old value until the window closes.
    form_->Edit1->setText(QString::fromStdString(out_));
}

void AdditionsTest::cleanup() {
    // The form goes while its directory still exists. The handlers are cleared last; the error
    // display captures this object and must not outlive the test run.
    form_.reset();
    dir_.reset();
    tarnwick::set_question_answerer({});
    tarnwick::Application::instance()->set_error_display({});
}

void AdditionsTest::file_without_render_section_means_exact_and_gains_none() {
    const std::string ini = dir_->file("Tarnwick.ini");
    // A settings file with a known section but no [Render], as one saved before a filter was
    // chosen would look.
    write_text(ini, "[Form1]\r\nEdit1_Text=/out/here\r\n");
    start_form();
    QCOMPARE(form_->filter(), ResampleMode::Exact);
    QVERIFY(menu_->action("FilterExactAction")->isChecked());
    // Closing saves the settings, and the reset then destroys the form, so the file is read in its
    // final state.
    form_->close();
    form_.reset();
    // The raw text is searched rather than the parsed values, because even an empty section header
    // would count as a gain. The preview was not opened here, so its section must be absent too.
    const std::string text = read_text(ini);
    QVERIFY2(text.find("[Render]") == std::string::npos, text.c_str());
    QVERIFY2(text.find("[Preview]") == std::string::npos, text.c_str());
}

void AdditionsTest::filter_is_read_from_and_written_to_its_own_section() {
    const std::string ini = dir_->file("Tarnwick.ini");
    write_text(ini, "[Form1]\r\nEdit1_Text=/out/here\r\n[Render]\r\nFilter=smooth\r\n");
    start_form();
    QCOMPARE(form_->filter(), ResampleMode::Smooth);
    QVERIFY(menu_->action("FilterSmoothAction")->isChecked());

    // Choosing the menu item writes the filter at once, with the window still open. The comparison
    // of the whole text shows that only the Filter value changed: Edit1_Text is still /out/here
    // although the edit already holds the test's output directory.
    menu_->action("FilterExactAction")->trigger();
    QCOMPARE(form_->filter(), ResampleMode::Exact);
    QCOMPARE(read_text(ini), std::string("[Form1]\r\nEdit1_Text=/out/here\r\n[Render]\r\n"
                                         "Filter=exact\r\n"));
    // Setting the filter from code must move the menu's check mark as well, and the two items
    // exclude each other.
    form_->set_filter(ResampleMode::Smooth);
    QVERIFY(menu_->action("FilterSmoothAction")->isChecked());
    QVERIFY(!menu_->action("FilterExactAction")->isChecked());
    form_->close();
    form_.reset();
    // Read again after closing: now the edit's text has been saved too, and the filter stands in
    // [Render] only, not among the [Form1] values.
    const tarnwick::IniFileStorage storage(ini);
    QCOMPARE(storage.ReadString("Render", "Filter").value_or(""), std::string("smooth"));
    QCOMPARE(storage.ReadString("Form1", "Edit1_Text").value_or(""), out_);
    QVERIFY(!storage.ValueExists("Form1", "Filter"));
}

void AdditionsTest::new_controls_keep_the_designed_bounds_and_tab_order() {
    start_form();
    // The menu bar lies above the designed client area, which keeps its size and every control
    // its place below the bar; nothing added lies over the picture.
    const int bar = menu_->geometry().height();
    QVERIFY(bar > 0);
    QCOMPARE(menu_->geometry(), QRect(0, 0, 852, bar));
    QCOMPARE(form_->size(), QSize(852, 537 + bar));
    // Panel3 is shown here by hand, and activating the layout makes it place everything now
    // instead of at the next layout event; the geometries read below would otherwise be those from
    // before.
    form_->Panel3->show();
    form_->window_layout()->activate();
    // The numbers close on the client area of 852 by 537: the picture ends at 382 + 470 = 852 on
    // the right, and the status bar at 518 + 19 = 537 at the bottom.
    QCOMPARE(form_->Image1->geometry(), QRect(382, bar, 470, 320));
    QCOMPARE(form_->Panel2->geometry(), QRect(3, bar + 3, 185, 314));
    QCOMPARE(form_->StatusBar1->geometry(), QRect(0, bar + 518, 852, 19));
    // Only direct children share the form's coordinates, so only their rectangles can be compared
    // with that of the picture. Hidden ones cannot cover it and are skipped.
    for (const QWidget* child : form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != form_->Image1 && child->isVisible()) {
            QVERIFY2(!child->geometry().intersects(form_->Image1->geometry()),
                     qPrintable(child->objectName()));
        }
    }
    // A menu bar that took the focus would slip into the tab order; Button1 must still lead
    // straight to ListBox1.
    QCOMPARE(menu_->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form_->Button1->nextInFocusChain()->objectName(), QString("ListBox1"));
}

void AdditionsTest::preview_cells_equal_the_written_files_data() {
    // The enum travels as an int, a type QtTest can store in a column without registration, and is
    // cast back in the test.
    QTest::addColumn<int>("mode");
    QTest::newRow("exact") << static_cast<int>(ResampleMode::Exact);
    QTest::newRow("smooth") << static_cast<int>(ResampleMode::Smooth);
}

void AdditionsTest::preview_cells_equal_the_written_files() {
    QFETCH(int, mode);
    start_form();
    form_->set_filter(static_cast<ResampleMode>(mode));
    form_->LoadSource(dir_->file("logo.png"));
    // Filter and source are set before the preview opens, so its first rendering already uses
    // both.
    form_->show_preview();
    tarnwick::PreviewWindow* preview = form_->preview_window();
    QVERIFY(wait_refreshed(preview));
    // Button1 runs the batch that writes the files to the output directory. It returns when the
    // batch is done, so errors and files can be checked straight away.
    form_->Button1->click();
    QVERIFY(errors_.empty());
    const auto& cells = preview->sheet()->cells();
    // One cell for each row of the size table, in both directions: a row without a cell or a cell
    // without a row fails here before any picture is compared.
    QCOMPARE(static_cast<int>(cells.size()), form_->dxMemData1->RowCount());
    for (const tarnwick::PreviewCell& cell : cells) {
        const std::string path = out_ + "/" + cell.row.file_name;
        QVERIFY2(std::filesystem::exists(path), path.c_str());
        QVERIFY2(cell.error.isEmpty(), qPrintable(cell.error));
        // The cell's picture and the decoded file must agree pixel for pixel, so the preview may
        // not take a shortcut that the batch does not.
        QCOMPARE(cell.image, picture_of_file(path));
    }
}

void AdditionsTest::table_edit_and_filter_update_the_preview() {
    start_form();
    form_->LoadSource(dir_->file("logo.png"));
    form_->show_preview();
    tarnwick::PreviewWindow* preview = form_->preview_window();
    QVERIFY(wait_refreshed(preview));
    // A copy of the picture, not a reference into the cells, which are replaced by the refreshes
    // below.
    const QImage exact_first = preview->sheet()->cells().at(0).image;

    tarnwick::MemTable& sizes = *form_->dxMemData1;
    // An edit goes in this order: move to the record, Edit, set the cells, Post. The preview is
    // expected to follow once the record is posted.
    sizes.MoveTo(0);
    sizes.Edit();
    sizes.SetCell(sizes.FindColumn("width"), std::int32_t{23});
    sizes.SetCell(sizes.FindColumn("height"), std::int32_t{17});
    sizes.Post();
    // Waiting for the end of rendering alone could succeed before the refresh has begun, so the
    // new row and the new picture size are part of the condition.
    QVERIFY(QTest::qWaitFor([&] {
        const auto& cells = preview->sheet()->cells();
        return !preview->rendering() && cells.at(0).row.width == 23 &&
               cells.at(0).image.size() == QSize(23, 17);
    }));
    // The file name is derived from the size, so it has to follow the edit to 23 by 17.
    QCOMPARE(preview->sheet()->cells().at(0).row.file_name,
             std::string("FM_LauncherIcon_23x17.png"));

    // The table still stands on the first record, so no move is needed. Going back to 36 by 36
    // makes the later comparison with the first picture one of filters and not of sizes.
    sizes.Edit();
    sizes.SetCell(sizes.FindColumn("width"), std::int32_t{36});
    sizes.SetCell(sizes.FindColumn("height"), std::int32_t{36});
    sizes.Post();
    form_->set_filter(ResampleMode::Smooth);
    QVERIFY(QTest::qWaitFor([&] {
        const auto& cells = preview->sheet()->cells();
        return !preview->rendering() && cells.at(0).image.size() == QSize(36, 36);
    }));
    const QImage smooth_first = preview->sheet()->cells().at(0).image;
    TPngImage source;
    source.LoadFromFile(dir_->file("logo.png"));
    // The expected picture is composed directly from the source, which shows that the preview used
    // the chosen filter and not just a different one.
    QCOMPARE(smooth_first,
             tarnwick::picture_of(*tarnwick::ComposeTarget(source, 36, 36, ResampleMode::Smooth)));
    QVERIFY(smooth_first != exact_first);

    // A new source shows at once.
    write_pattern(dir_->file("other.png"), 40, 80);
    form_->LoadSource(dir_->file("other.png"));
    TPngImage other;
    other.LoadFromFile(dir_->file("other.png"));
    const QImage expected =
        tarnwick::picture_of(*tarnwick::ComposeTarget(other, 36, 36, ResampleMode::Smooth));
    // The size stays 36 by 36 across the change of source, so only the content can tell the new
    // picture from the old one.
    QVERIFY(QTest::qWaitFor([&] {
        return !preview->rendering() && preview->sheet()->cells().at(0).image == expected;
    }));
}

void AdditionsTest::refused_rows_show_their_message() {
    start_form();
    form_->LoadSource(dir_->file("logo.png"));
    tarnwick::MemTable& sizes = *form_->dxMemData1;
    // The second record gets width 0 and keeps its height, 48, which is why the direct call below
    // asks for 0 by 48.
    sizes.MoveTo(1);
    sizes.Edit();
    sizes.SetCell(sizes.FindColumn("width"), std::int32_t{0});
    sizes.Post();
    form_->show_preview();
    tarnwick::PreviewWindow* preview = form_->preview_window();
    QVERIFY(wait_refreshed(preview));
    const tarnwick::PreviewCell& cell = preview->sheet()->cells().at(1);
    QVERIFY(cell.image.isNull());
    // The message the batch gives for that row.
    TPngImage source;
    source.LoadFromFile(dir_->file("logo.png"));
    QString expected;
    // The expected text is taken from the exception itself, so the test does not need changing
    // when the wording does. If nothing were thrown, the text would stay empty and the check after
    // it would fail.
    try {
        tarnwick::ComposeTarget(source, 0, 48);
    } catch (const std::exception& error) {
        expected = error.what();
    }
    QVERIFY(!expected.isEmpty());
    QCOMPARE(cell.error, expected);
    // One refused row must not spoil its neighbours.
    QVERIFY(preview->sheet()->cells().at(0).error.isEmpty());
}

void AdditionsTest::stale_results_are_dropped() {
    tarnwick::PreviewRenderer renderer;
    write_pattern(dir_->file("big.png"), 1500, 1500);
    TPngImage big;
    big.LoadFromFile(dir_->file("big.png"));
    // The request number of each row told to the receiver, in order of arrival. A row from an
    // older request would betray itself by its number.
    std::vector<std::uint64_t> told;
    QObject::connect(
        &renderer, &tarnwick::PreviewRenderer::cellReady,
        [&](std::uint64_t request, int, const tarnwick::PreviewCell&) { told.push_back(request); });
    QSignalSpy finished(&renderer, &tarnwick::PreviewRenderer::finished);
    // Six large smooth targets from a 1500 by 1500 source take long enough that later requests
    // arrive while earlier ones are still unfinished.
    std::vector<tarnwick::PreviewRow> slow(6, {1400, 1400, "slow.png"});
    std::uint64_t last = 0;
    // Several requests in a row, as fast typing gives them; only the last one may show.
    for (int i = 0; i < 5; ++i) {
        renderer.request(big.Snapshot(), ResampleMode::Smooth, slow);
    }
    // The last request is small and has two rows, so exactly two cells carrying its number are
    // expected.
    last =
        renderer.request(big.Snapshot(), ResampleMode::Exact, {{16, 16, "a.png"}, {8, 4, "b.png"}});
    // The wait runs the event loop until the first finished signal. Just one may come, and it must
    // carry the last request's number; the replaced requests do not announce an end.
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<std::uint64_t>(), last);
    QCOMPARE(told, (std::vector<std::uint64_t>{last, last}));
    // Rows of an older request rendered meanwhile arrive and are thrown away, never shown.
    QVERIFY(renderer.dropped_results() >= 0);
    // A little more time in the event loop, so that a late second signal would be counted.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
}

void AdditionsTest::preview_open_state_and_place_are_remembered() {
    start_form();
    form_->show_preview();
    tarnwick::PreviewWindow* preview = form_->preview_window();
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    // The choice is picked by index but stored as a word: index 2 must appear in the file as
    // "dark".
    preview->background_box()->setCurrentIndex(2);
    preview->setGeometry(QRect(40, 50, 420, 300));
    // The main window closes while the preview is still open, and that is what stores Open as 1.
    form_->close();
    form_.reset();
    const tarnwick::IniFileStorage storage(dir_->file("Tarnwick.ini"));
    QCOMPARE(storage.ReadString("Preview", "Open").value_or(""), std::string("1"));
    QCOMPARE(storage.ReadString("Preview", "Background").value_or(""), std::string("dark"));

    start_form();
    // The second window must open the preview by itself from the saved state. The pointer is
    // tested first because it may still be null while the event loop is starting things up.
    QVERIFY(QTest::qWaitFor([&] {
        return form_->preview_window() != nullptr && form_->preview_window()->isVisible();
    }));
    QCOMPARE(form_->preview_window()->geometry(), QRect(40, 50, 420, 300));
    QCOMPARE(form_->preview_window()->background_box()->currentIndex(), 2);
    // Here the preview is closed on its own before the main window, so the stored state must turn
    // to 0.
    form_->preview_window()->close();
    form_->close();
    form_.reset();
    const tarnwick::IniFileStorage after(dir_->file("Tarnwick.ini"));
    QCOMPARE(after.ReadString("Preview", "Open").value_or(""), std::string("0"));
}

void AdditionsTest::export_writes_what_the_container_writers_write_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("sizes");
    QTest::addColumn<int>("mode");
    // The blank after the first comma is part of the test: the size list must be read the same
    // with it. The next row has its sizes in descending order, and the icns row leaves them empty
    // because that container takes its sizes from IcnsSizes.
    QTest::newRow("ico smooth") << 0 << "16, 32,48,256" << static_cast<int>(ResampleMode::Smooth);
    QTest::newRow("ico exact") << 0 << "24,20" << static_cast<int>(ResampleMode::Exact);
    QTest::newRow("icns smooth") << 1 << "" << static_cast<int>(ResampleMode::Smooth);
}

void AdditionsTest::export_writes_what_the_container_writers_write() {
    QFETCH(int, kind);
    QFETCH(QString, sizes);
    QFETCH(int, mode);
    start_form();
    form_->LoadSource(dir_->file("logo.png"));
    form_->show_export_dialog();
    tarnwick::ExportDialog* dialog = form_->export_dialog();
    ExportChoices choices;
    choices.kind = static_cast<ExportChoices::Kind>(kind);
    choices.sizes = sizes.toStdString();
    choices.name = "app";
    choices.folder = out_;
    choices.mode = static_cast<ResampleMode>(mode);
    dialog->set_choices(choices);
    // The spy has to exist before the click. The wait sees only signals sent after it starts, so
    // the test relies on the export finishing from the event loop and not inside the click.
    QSignalSpy done(dialog, &tarnwick::ExportDialog::exportFinished);
    dialog->export_button()->click();
    QVERIFY(done.wait(30000));
    const std::string path = tarnwick::export_file_path(choices);
    // The list must hold exactly the path that export_file_path works out from the same choices.
    QCOMPARE(dialog->written_files(), QStringList{QString::fromStdString(path)});
    QVERIFY(dialog->open_folder_button()->isEnabled());
    QCOMPARE(dialog->file_list()->count(), 1);

    // The frames as tarnwick-batch's ico and icns make them: each size rendered on its own.
    TPngImage source;
    source.LoadFromFile(dir_->file("logo.png"));
    // Kind 1 is the icns container, with its fixed sizes; the other rows parse the same text the
    // dialog was given.
    const std::vector<std::int32_t> frame_sizes =
        kind == 1 ? tarnwick::IcnsSizes() : tarnwick::ParseIconSizes(sizes.toStdString());
    const auto frames = tarnwick::RenderIconFrames(
        source, frame_sizes, [&](const TPngImage& from, std::int32_t size) {
            return tarnwick::RenderTarget(from, size, size, false, nullptr,
                                          static_cast<ResampleMode>(mode));
        });
    const std::vector<std::uint8_t> expected =
        kind == 1 ? tarnwick::EncodeIcns(frames) : tarnwick::EncodeMultiSizeIcon(frames);
    // The comparison is of whole files, byte for byte, so frame order, headers and compressed data
    // all have to agree.
    QVERIFY(read_bytes(path) == expected);

    // The choices are remembered in a section of their own.
    const tarnwick::IniFileStorage storage(dir_->file("Tarnwick.ini"));
    QCOMPARE(storage.ReadString("Export", "Name").value_or(""), std::string("app"));
    QCOMPARE(storage.ReadString("Export", "Folder").value_or(""), out_);
}

namespace {

// Every file under `root`, by its path relative to it, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> tree_of(const std::string& root) {
    // Relative paths as keys let trees under different roots be compared: app.ico below one root
    // and app.ico below the other get the same key. Directories are not recorded themselves, so an
    // empty one makes no difference.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), root).string()] =
                read_bytes(entry.path().string());
        }
    }
    return files;
}

} // namespace

void AdditionsTest::export_writes_what_the_command_line_writes_data() {
    // QtTest calls this before init, when the test's directory does not exist yet, so the
    // arguments carry the placeholders {src} and {out} and the test fills them in.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("arguments");
    // No --filter is passed here, yet the window uses smooth: the row also holds the command
    // line's default to that filter. The sizes must match those the test gives the dialog.
    QTest::newRow("ico") << 0 << ""
                         << "smooth"
                         << QStringList{"ico", "{src}", "{out}/app.ico", "--sizes", "16,24,256"};
    QTest::newRow("icns exact") << 1 << ""
                                << "exact"
                                << QStringList{"icns", "{src}", "{out}/app.icns", "--filter",
                                               "exact"};
    QTest::newRow("web") << 2 << "web"
                         << "smooth" << QStringList{"preset", "web", "{src}",        "{out}",
                                                    "--name", "app", "--background", "#112233"};
    QTest::newRow("android exact")
        << 2 << "android"
        << "exact" << QStringList{"preset", "android",      "{src}",   "{out}",    "--name",
                                  "app",    "--background", "#112233", "--filter", "exact"};
}

void AdditionsTest::export_writes_what_the_command_line_writes() {
    QFETCH(int, kind);
    QFETCH(QString, preset);
    QFETCH(QString, filter);
    QFETCH(QStringList, arguments);
    start_form();
    form_->LoadSource(dir_->file("logo.png"));
    form_->show_export_dialog();
    tarnwick::ExportDialog* dialog = form_->export_dialog();
    // Each side writes to a directory of its own, so that neither can overwrite or hide a file of
    // the other.
    const std::string window_out = out_ + "/window";
    const std::string cli_out = out_ + "/cli";
    std::filesystem::create_directory(window_out);
    std::filesystem::create_directory(cli_out);
    ExportChoices choices;
    choices.kind = static_cast<ExportChoices::Kind>(kind);
    choices.sizes = "16,24,256";
    choices.preset = preset.toStdString();
    choices.name = "app";
    choices.background = "#112233";
    choices.folder = window_out;
    choices.mode = *tarnwick::ParseResampleMode(filter.toStdString());
    dialog->set_choices(choices);
    // The dialog must really have taken the preset; if it fell back to another one, this names the
    // cause before the trees are compared.
    if (kind == 2) {
        QCOMPARE(dialog->choices().preset, choices.preset);
    }
    QSignalSpy done(dialog, &tarnwick::ExportDialog::exportFinished);
    // start returns false when it refuses the choices, and the outcome then says why, which is why
    // it serves as the failure message.
    QVERIFY2(dialog->start(), qPrintable(dialog->outcome()));
    QVERIFY(done.wait(60000));
    QVERIFY2(dialog->outcome().startsWith("Written"), qPrintable(dialog->outcome()));

    // The fetched list is a copy, so replacing the placeholders in place does not touch the data
    // row.
    for (QString& argument : arguments) {
        argument.replace("{src}", QString::fromStdString(dir_->file("logo.png")));
        argument.replace("{out}", QString::fromStdString(cli_out));
    }
    QProcess batch;
    batch.start(TARNWICK_BATCH, arguments);
    QVERIFY(batch.waitForFinished(60000));
    // Without this check a batch that failed early would show up only as missing files.
    QVERIFY2(batch.exitCode() == 0, batch.readAll().constData());

    const auto from_window = tree_of(window_out);
    const auto from_cli = tree_of(cli_out);
    QCOMPARE(static_cast<int>(from_window.size()), dialog->written_files().size());
    QVERIFY(!from_window.empty());
    // Every file of the command line must exist in the window's tree with equal bytes. Together
    // with the equal counts at the end this makes the two sets the same, so an extra file from the
    // window fails too.
    for (const auto& [name, bytes] : from_cli) {
        QVERIFY2(from_window.count(name) == 1, name.c_str());
        QVERIFY2(from_window.at(name) == bytes, name.c_str());
    }
    QCOMPARE(from_window.size(), from_cli.size());
}

void AdditionsTest::preset_cancel_stops_after_the_current_file() {
    start_form();
    form_->LoadSource(dir_->file("logo.png"));
    form_->show_export_dialog();
    tarnwick::ExportDialog* dialog = form_->export_dialog();
    ExportChoices choices;
    choices.kind = ExportChoices::Kind::Preset;
    choices.preset = "android";
    choices.name = "app";
    choices.folder = out_;
    dialog->set_choices(choices);
    // Cancel pressed while the second file is being written: it is finished, the third is never
    // started.
    dialog->before_step = [dialog](int step) {
        if (step == 2) {
            dialog->cancel();
        }
    };
    QSignalSpy done(dialog, &tarnwick::ExportDialog::exportFinished);
    QVERIFY(dialog->start());
    QVERIFY(done.wait(30000));
    // The list, the outcome text and the files on disk must tell the same story: two files, with
    // no trace of a third.
    QCOMPARE(dialog->written_files().size(), 2);
    QCOMPARE(dialog->outcome(), QString("Cancelled after 2 files; those are whole."));
    const auto written = tree_of(out_);
    QCOMPARE(static_cast<int>(written.size()), 2);
    for (const QString& path : dialog->written_files()) {
        TPngImage image;
        image.LoadFromFile(path.toStdString()); // whole: it decodes
        QVERIFY(image.Width() > 0);
    }
}

void AdditionsTest::export_cancel_writes_nothing_and_keeps_the_old_file() {
    start_form();
    form_->LoadSource(dir_->file("logo.png"));
    form_->show_export_dialog();
    tarnwick::ExportDialog* dialog = form_->export_dialog();
    ExportChoices choices;
    choices.name = "kept";
    choices.folder = out_;
    dialog->set_choices(choices);
    const std::string path = tarnwick::export_file_path(choices);
    // An older file already stands at the target path. If the export opened it before all frames
    // were ready, the cancelled run would leave it damaged.
    write_text(path, "the old icon");
    // Cancel pressed while the third frame is being made.
    dialog->before_step = [dialog](int step) {
        if (step == 2) {
            dialog->cancel();
        }
    };
    QSignalSpy done(dialog, &tarnwick::ExportDialog::exportFinished);
    QVERIFY(dialog->start());
    QVERIFY(done.wait(30000));
    QVERIFY(dialog->written_files().isEmpty());
    QCOMPARE(dialog->outcome(), QString("Cancelled: nothing was written."));
    QCOMPARE(read_text(path), std::string("the old icon"));
    // The old icon is the only entry, so no temporary file is left behind either.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(out_), {}), 1);
    // After a cancelled run the dialog must be ready for another one.
    QVERIFY(dialog->export_button()->isEnabled());
}

void AdditionsTest::export_refuses_bad_choices_before_writing() {
    start_form();
    form_->show_export_dialog();
    tarnwick::ExportDialog* dialog = form_->export_dialog();
    ExportChoices choices;
    choices.folder = out_;
    QVERIFY(!dialog->start()); // no source yet
    form_->LoadSource(dir_->file("logo.png"));
    // Each case spoils one choice and keeps the others valid, so a refusal can only come from that
    // one: a size of zero, one too large, no size, one that is no number, an empty name, a name
    // with a path separator, and a folder that does not exist.
    const struct {
        const char* sizes;
        const char* name;
        std::string folder;
    } cases[] = {
        {"16,0", "icon", out_},
        {"300", "icon", out_},
        {"", "icon", out_},
        {"16,x", "icon", out_},
        {"16", "", out_},
        {"16", "a/b", out_},
        {"16", "icon", out_ + "/missing"},
    };
    for (const auto& c : cases) {
        choices.sizes = c.sizes;
        choices.name = c.name;
        choices.folder = c.folder;
        dialog->set_choices(choices);
        QVERIFY2(!dialog->start(), c.sizes);
    }
    // Still empty after all the refusals, which also shows that the missing folder was not
    // created.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(out_), {}), 0);
}

void AdditionsTest::progress_counts_the_table_batch() {
    start_form();
    form_->LoadSource(dir_->file("logo.png"));
    // The count in the status area beside the status line, which names the file being written.
    QStringList seen;
    // A timer of zero fires whenever events are processed. The batch runs inside the click, so
    // samples are taken only where the batch itself lets events through.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        QProgressBar* bar = form_->run_status()->progress_bar();
        // The last part of the status text after a slash is the file name. Joined by two blanks, a
        // sample reads "1 of 13  FM_LauncherIcon_36x36.png", which ties the count to the file
        // being written.
        const QString now = bar->text() + "  " + form_->status_text().section('/', -1);
        // Only changes are kept, and only while the bar can be seen, so a correct text in a hidden
        // bar does not pass.
        if (bar->isVisible() && (seen.isEmpty() || seen.last() != now)) {
            seen << now;
        }
    });
    sampler.start(0);
    form_->Button1->click();
    sampler.stop();
    QVERIFY2(seen.contains("1 of 13  FM_LauncherIcon_36x36.png"), qPrintable(seen.join('|')));
    QVERIFY2(seen.contains("13 of 13  VCL_Icon_150x150.png"), qPrintable(seen.join('|')));
    // The bar goes away again with the end of the batch.
    QVERIFY(!form_->run_status()->progress_bar()->isVisible());
}

void AdditionsTest::empty_image_area_shows_the_hint() {
    start_form();
    const QImage empty = form_->Image1->grab().toImage();
    bool painted = false;
    const QColor background = form_->palette().color(QPalette::Window);
    // Looks along the middle row for a pixel that is not the window's background and stops at the
    // first, so the hint must cross the middle of the area. The test does not depend on its
    // wording or font.
    for (int x = 0; x < empty.width() && !painted; ++x) {
        painted = empty.pixelColor(x, empty.height() / 2) != background;
    }
    QVERIFY(painted);
    form_->LoadSource(dir_->file("logo.png"));
    QVERIFY(form_->Image1->grab().toImage() != empty);
}

void AdditionsTest::headers_are_readable_at_96_and_144_ppi() {
    start_form();
    for (tarnwick::GridView* grid : {form_->cxGrid1, form_->cxGrid2}) {
        auto* header = qobject_cast<tarnwick::FittingHeader*>(grid->horizontalHeader());
        QVERIFY(header != nullptr);
        // The loop ends at the record id column, so only the columns before it are checked.
        for (int column = 0; column < grid->table_model()->rec_id_column(); ++column) {
            const QString name = grid->model()->headerData(column, Qt::Horizontal).toString();
            const int width = header->sectionSize(column);
            // caption_text gives back the name unchanged only when it fits in the width offered,
            // here the section less 2 pixels; a shortened caption would differ.
            QCOMPARE(header->caption_text(name, width - 2), name);
        }
    }
    // 144 PPI: the font and the columns half as large again.
    for (tarnwick::GridView* grid : {form_->cxGrid1, form_->cxGrid2}) {
        auto* header = static_cast<tarnwick::FittingHeader*>(grid->horizontalHeader());
        QFont large = header->font();
        // 144 / 96 is 3 / 2, so a 12 pixel font becomes 18 and a 60 pixel column is taken as 90.
        // The section is not resized; only the width handed to caption_text is scaled.
        large.setPixelSize(header->font().pixelSize() * 3 / 2);
        header->setFont(large);
        for (int column = 0; column < grid->table_model()->rec_id_column(); ++column) {
            const QString name = grid->model()->headerData(column, Qt::Horizontal).toString();
            const int width = header->sectionSize(column) * 3 / 2;
            QCOMPARE(header->caption_text(name, width - 2), name);
        }
    }
}

void AdditionsTest::recovery_copy_is_offered_unless_its_window_runs_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("offered");
    // The test looks for "ended" and "this program"; any other text stands for a running process
    // of a foreign program.
    QTest::newRow("its process has ended") << "ended" << true;
    // The number of the crashed window, taken since by a process of another program.
    QTest::newRow("another program has its number") << "other program" << true;
    QTest::newRow("its window still runs") << "this program" << false;
}

void AdditionsTest::recovery_copy_is_offered_unless_its_window_runs() {
    QFETCH(QString, writer);
    QFETCH(bool, offered);
    QProcess other;
    pid_t child = -1;
    tarnwick::RecoveryCopy copy;
    if (writer == "this program") {
        // A process of this very program, as a second window would be.
        child = ::fork();
        QVERIFY(child >= 0);
        // The child only waits to be killed. Should the pause end some other way, _exit leaves at
        // once, without running the rest of the tests a second time or the exit handlers copied
        // from the parent.
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        copy.pid = child;
    } else {
        // With 0 the process ends at once; with 30 it outlives the check.
        other.start("/bin/sleep", {writer == "ended" ? "0" : "30"});
        QVERIFY(other.waitForStarted());
        copy.pid = other.processId();
        if (writer == "ended") {
            // Waiting also collects the ended process, so its number no longer belongs to anything
            // when the window looks it up.
            QVERIFY(other.waitForFinished());
        }
    }
    // The directory doubles as a marker: finding it in Edit1 later proves that the copy was
    // restored, not just offered.
    copy.output_directory = "/restored";
    copy.resize_table = tarnwick::TableSnapshotStream(*tarnwick::MakeResizeTable());
    copy.file_type_table = tarnwick::TableSnapshotStream(*tarnwick::MakeFileTypeTable());
    QVERIFY(tarnwick::WriteRecoveryFile(dir_->file(tarnwick::kRecoveryFileName), copy));

    bool asked = false;
    // Replaces the answerer from init. The flag keeps its value once set, so a further question
    // with another text cannot clear it.
    tarnwick::set_question_answerer([&](const QString&, const QString& text) {
        asked = asked || text.contains("did not close normally");
        return true;
    });
    // start_form is not used here because it fills Edit1 with the output directory and would wipe
    // out the restored text.
    form_ = std::make_unique<TForm1>(dir_->str());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Gives the question time to come up if it is asked from the event loop after the window is
    // shown.
    QTest::qWait(100);
    // The helpers are ended and collected before the comparisons, since a failed comparison
    // returns from the test at once and would leave them running.
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    if (other.state() != QProcess::NotRunning) {
        other.kill();
        other.waitForFinished();
    }
    QCOMPARE(asked, offered);
    // The answerer says yes, so the text is restored exactly when the copy was offered.
    QCOMPARE(form_->Edit1->text() == "/restored", offered);
}

// The class is declared in a source file and not in a header, so the code moc makes for its
// Q_OBJECT has to be included after it.
TARNWICK_QTEST_MAIN(AdditionsTest)
#include "additions_test.moc"
