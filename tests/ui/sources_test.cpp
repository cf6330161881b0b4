// The window takes every kind of source by drop and from the open dialog: it shows it, and its
// targets are made from it as tarnwick-batch makes them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "raster/render.h"
#include "raster/source.h"
#include "raster/svg_source.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/qtest_main.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/image_view.h"
#include "ui/open_picture_dialog.h"
#include "ui/preview_window.h"
#include "ui/screen_image.h"

using tarnwick::TForm1;
using tarnwick::testing::read_bytes;
using tarnwick::testing::TempDir;

namespace {

// A 30 by 20 drawing whose rectangle has edges on half pixels and an opacity of 0.6, so the result
// holds partly transparent pixels and not just flat colour.
const char* const kLogoSvg =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20">)~"
    R"~(<rect x="1.5" y="1.5" width="27" height="17" fill="#0a6" fill-opacity="0.6"/>)~"
    R"~(<circle cx="15" cy="10" r="6" fill="#f30"/></svg>)~";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

class SourcesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dropped_svg_is_shown_and_rendered_through_the_exact_pipeline();
    void open_dialog_takes_an_svg();
    void open_dialog_starts_where_the_last_picture_was_opened();
    void preview_of_an_svg_equals_the_written_files_data();
    void preview_of_an_svg_equals_the_written_files();

private:
    std::unique_ptr<TempDir> dir_;
    std::vector<std::string> errors_;
};

// Errors go to errors_ instead of a message box, so a test can require that none came, or exactly
// one.
void SourcesTest::init() {
    dir_ = std::make_unique<TempDir>();
    errors_.clear();
    tarnwick::Application::instance()->set_error_display(
        [this](const std::string& text) { errors_.push_back(text); });
    tarnwick::testing::write_text(dir_->file("logo.svg"), kLogoSvg);
}

// Takes back the dialog answerer and the error display, which outlive a test and may refer to its
// locals or to this object.
void SourcesTest::cleanup() {
    tarnwick::OpenPictureDialog::set_answerer({});
    tarnwick::Application::instance()->set_error_display({});
    dir_.reset();
}

// The expected picture is drawn straight from the source, without the window, and both the shown
// picture and the written file are compared with it. The drawing is made once at 30 by 20 and then
// scaled to 16 by 16, so the written bytes must match that and not a drawing made at 16 by 16.
void SourcesTest::dropped_svg_is_shown_and_rendered_through_the_exact_pipeline() {
    const tarnwick::Source svg = tarnwick::OpenSource(dir_->file("logo.svg"));
    QVERIFY(svg.is_vector());
    const tarnwick::TPngImage drawn = svg.vector()->Draw(30, 20);

    TForm1 form(dir_->str());
    form.show();
    tarnwick::testing::drop_files(&form, {q(dir_->file("logo.svg"))});
    QVERIFY(errors_.empty());
    // Shown at its own size, as drawn by librsvg.
    QCOMPARE(form.PngImage->Width(), 30);
    QCOMPARE(form.PngImage->Height(), 20);
    QCOMPARE(form.Image1->picture(), tarnwick::picture_of(drawn));

    // The window's batches render in the exact mode: the drawing through the exact pipeline.
    const std::string out = dir_->file("out.png");
    form.RenderToFile(16, 16, out);
    QCOMPARE(read_bytes(out), tarnwick::RenderToBytes(drawn, 16, 16));

    // A PNG dropped next leaves nothing of the vector behind.
    tarnwick::testing::write_png(dir_->file("blue.png"), 8, 4);
    tarnwick::testing::drop_files(&form, {q(dir_->file("blue.png"))});
    // Written to the same path as before, so bytes left over from the SVG would fail the
    // comparison.
    form.RenderToFile(16, 16, out);
    tarnwick::TPngImage blue;
    blue.LoadFromFile(dir_->file("blue.png"));
    QCOMPARE(read_bytes(out), tarnwick::RenderToBytes(blue, 16, 16));
    QVERIFY(errors_.empty());
}

void SourcesTest::open_dialog_takes_an_svg() {
    // Every kind of source first, so the dialog opens on all of them; PNG next, then the others.
    const QStringList filters = QString(tarnwick::OpenPictureDialog::kFilters).split(";;");
    QCOMPARE(filters.first(), QString("All pictures (*.png *.svg *.jpg *.jpeg *.webp)"));
    QCOMPARE(filters.at(1), QString(tarnwick::OpenPictureDialog::kFilter));
    QVERIFY(filters.contains("Scalable Vector Graphics (*.svg)"));
    QVERIFY(filters.contains("JPEG pictures (*.jpg *.jpeg)"));
    QVERIFY(filters.contains("WebP pictures (*.webp)"));

    tarnwick::OpenPictureDialog::set_answerer(
        [this](const QString&, const QString&) { return q(dir_->file("logo.svg")); });
    TForm1 form(dir_->str());
    form.show();
    QTest::mouseDClick(form.Image1, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(errors_.empty());
    QCOMPARE(form.Image1->picture().size(), QSize(30, 20));
}

// Opens the dialog five times and notes where each one starts. A cancelled dialog leaves the
// folder alone, a picture that loads moves it, and one that fails to load does not. The expected
// starts are therefore program, dropped, dropped, chosen, chosen.
void SourcesTest::open_dialog_starts_where_the_last_picture_was_opened() {
    for (const char* folder : {"dropped", "chosen"}) {
        std::filesystem::create_directory(dir_->file(folder));
        tarnwick::testing::write_png(dir_->file(std::string(folder) + "/p.png"), 5, 4);
    }
    QStringList starts;
    std::optional<QString> answer;
    // `answer` is held by reference, so setting or resetting it below changes what the next dialog
    // returns. While it is empty the dialog counts as cancelled.
    tarnwick::OpenPictureDialog::set_answerer([&](const QString& directory, const QString&) {
        starts << directory;
        return answer;
    });
    TForm1 form(dir_->str());
    form.show();
    const auto open = [&] {
        QTest::mouseDClick(form.Image1, Qt::LeftButton, {}, QPoint(10, 10));
    };
    open(); // the first open: the program's folder
    tarnwick::testing::drop_files(&form, {q(dir_->file("dropped/p.png"))});
    open(); // where the dropped picture lies
    // This third dialog still starts in "dropped", because its start is noted before the answer is
    // taken. The choice shows only in the fourth.
    answer = q(dir_->file("chosen/p.png"));
    open();
    answer.reset();
    open(); // where the chosen one lies
    // A picture that does not load moves nothing.
    tarnwick::testing::drop_files(&form, {q(dir_->file("missing/p.png"))});
    open();
    QCOMPARE(starts,
             (QStringList{q(dir_->str()), q(dir_->file("dropped")), q(dir_->file("dropped")),
                          q(dir_->file("chosen")), q(dir_->file("chosen"))}));
    // The one error is from the missing file; the other drop and the chosen picture loaded without
    // any.
    QCOMPARE(errors_.size(), std::size_t{1});
}

// Qt Test finds this by its "_data" name and runs the test of the same name once for each row. The
// mode travels as an int and is cast back in the test.
void SourcesTest::preview_of_an_svg_equals_the_written_files_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("exact") << static_cast<int>(tarnwick::ResampleMode::Exact);
    QTest::newRow("smooth") << static_cast<int>(tarnwick::ResampleMode::Smooth);
}

// The preview draws an SVG as the batch writes it: from the vector at each size when smooth.
void SourcesTest::preview_of_an_svg_equals_the_written_files() {
    QFETCH(int, mode);
    tarnwick::set_question_answerer([](const QString&, const QString&) { return true; });
    const std::string out = dir_->file("out");
    std::filesystem::create_directory(out);
    TForm1 form(dir_->str());
    form.show();
    form.Edit1->setText(q(out));
    // Mode and source are both set before the preview opens, so preview and batch work from the
    // same state.
    form.set_filter(static_cast<tarnwick::ResampleMode>(mode));
    form.LoadSource(dir_->file("logo.svg"));
    form.show_preview();
    tarnwick::PreviewWindow* preview = form.preview_window();
    // The preview is not finished when show_preview() returns. The wait keeps events running for
    // up to 20 seconds, and reading the cells earlier could find them without pictures.
    QVERIFY(QTest::qWaitFor([&] { return !preview->rendering(); }, 20000));
    form.Button1->click();
    // Reset here, because cleanup() does not touch the question answerer.
    tarnwick::set_question_answerer({});
    QVERIFY(errors_.empty());
    const auto& cells = preview->sheet()->cells();
    // Without this check an empty sheet would skip the loop below and pass.
    QCOMPARE(static_cast<int>(cells.size()), form.dxMemData1->RowCount());
    for (const tarnwick::PreviewCell& cell : cells) {
        tarnwick::TPngImage written;
        written.LoadFromFile(out + "/" + cell.row.file_name);
        QVERIFY2(cell.error.isEmpty(), qPrintable(cell.error));
        // The written file is read back and turned into a picture the same way, so pixels are
        // compared and not PNG bytes.
        QCOMPARE(cell.image, tarnwick::picture_of(written));
    }
    // Agreement alone would also hold if both sides scaled the 30 by 20 drawing. This shows that
    // the smooth mode draws from the vector at the row's own size.
    if (mode == static_cast<int>(tarnwick::ResampleMode::Smooth)) {
        const tarnwick::Source svg = tarnwick::OpenSource(dir_->file("logo.svg"));
        const tarnwick::PreviewCell& first = cells.front();
        QCOMPARE(first.image,
                 tarnwick::picture_of(svg.vector()->Draw(first.row.width, first.row.height)));
    }
}

TARNWICK_QTEST_MAIN(SourcesTest)
#include "sources_test.moc"
