// The window on a high-density screen, run with QT_SCALE_FACTOR=2: the picture view and the
// preview's pictures at their real size show one picture pixel to one device pixel, and the
// preview's magnified copy makes every picture pixel a square of whole device pixels.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "raster/png_image.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qtest_main.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/image_view.h"
#include "ui/main_menu.h"
#include "ui/preview_window.h"
#include "ui/screen_image.h"
#include "ui/window_icon.h"

using tarnwick::TForm1;
using tarnwick::TPngImage;
using tarnwick::testing::TempDir;

namespace {

// Opaque, and no two neighbouring pixels alike, so that a pixel drawn twice or smeared shows.
void write_pattern(const std::string& path, int width, int height) {
    TPngImage image;
    image.CreateBlank(tarnwick::COLOR_RGBALPHA, 8, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* alpha = image.AlphaScanline(y);
        for (int x = 0; x < width; ++x) {
            const auto r = static_cast<std::uint32_t>((x * 37 + y * 11) % 256);
            const auto g = static_cast<std::uint32_t>((x * 5 + y * 53) % 256);
            const auto b = static_cast<std::uint32_t>((x ^ y) * 29 % 256);
            image.SetPixels(x, y, r | (g << 8) | (b << 16));
            alpha[x] = 255;
        }
    }
    image.SaveToFile(path);
}

QImage file_picture(const std::string& path) {
    TPngImage image;
    image.LoadFromFile(path);
    return tarnwick::picture_of(image).convertToFormat(QImage::Format_ARGB32);
}

// Where `part`, scaled by `factor` (every pixel a factor x factor square), lies in `whole`.
std::optional<QPoint> find_scaled(const QImage& whole, const QImage& part, int factor) {
    const QImage big =
        part.scaled(part.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y + big.height() <= whole.height(); ++y) {
        for (int x = 0; x + big.width() <= whole.width(); ++x) {
            if (whole.pixel(x, y) != big.pixel(0, 0)) {
                continue;
            }
            bool same = true;
            for (int py = 0; py < big.height() && same; ++py) {
                for (int px = 0; px < big.width() && same; ++px) {
                    same = whole.pixel(x + px, y + py) == big.pixel(px, py);
                }
            }
            if (same) {
                return QPoint(x, y);
            }
        }
    }
    return std::nullopt;
}

} // namespace

class HighDensityTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void picture_view_draws_one_picture_pixel_to_a_device_pixel();
    void preview_cells_show_the_files_pixels();
    void window_icon_is_drawn_at_twice_the_size();

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<TForm1> form_;
};

void HighDensityTest::init() {
    dir_ = std::make_unique<TempDir>();
    tarnwick::set_question_answerer([](const QString&, const QString&) { return true; });
    form_ = std::make_unique<TForm1>(dir_->str());
    tarnwick::add_main_menu(*form_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QCOMPARE(form_->devicePixelRatioF(), 2.0);
}

void HighDensityTest::cleanup() {
    form_.reset();
    dir_.reset();
    tarnwick::set_question_answerer({});
}

void HighDensityTest::picture_view_draws_one_picture_pixel_to_a_device_pixel() {
    write_pattern(dir_->file("large.png"), 1200, 1100);
    form_->LoadSource(dir_->file("large.png"));
    QImage shot = form_->Image1->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shot.size(), form_->Image1->size() * 2);
    shot.setDevicePixelRatio(1);
    const QImage picture = file_picture(dir_->file("large.png"));
    QCOMPARE(shot, picture.copy(QRect(QPoint(0, 0), shot.size())));
}

void HighDensityTest::preview_cells_show_the_files_pixels() {
    const std::string out = dir_->file("out");
    std::filesystem::create_directory(out);
    form_->Edit1->setText(QString::fromStdString(out));
    // Square and opaque: the square sizes fill their files, with nothing of the background between.
    write_pattern(dir_->file("logo.png"), 90, 90);
    form_->LoadSource(dir_->file("logo.png"));
    form_->show_preview();
    tarnwick::PreviewWindow* preview = form_->preview_window();
    preview->resize(900, 700);
    QVERIFY(QTest::qWaitFor([&] { return !preview->rendering(); }, 20000));
    form_->Button1->click();

    const QImage sheet = preview->sheet()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The first rows: 36 x 36 and 48 x 48, small enough to have a magnified copy.
    for (const char* name : {"FM_LauncherIcon_36x36.png", "FM_LauncherIcon_48x48.png"}) {
        const QImage written = file_picture(out + "/" + name);
        const std::optional<QPoint> real = find_scaled(sheet, written, 1);
        QVERIFY2(real.has_value(), name);
        const int zoom = tarnwick::PreviewSheet::zoom_for(written.width(), written.height());
        QVERIFY(zoom > 1);
        const std::optional<QPoint> magnified = find_scaled(sheet, written, 2 * zoom);
        QVERIFY2(magnified.has_value(), name);
        QCOMPARE(magnified->y(), real->y());
    }
}

void HighDensityTest::window_icon_is_drawn_at_twice_the_size() {
    const QList<QSize> sizes = form_->windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(42, 42)));
    QVERIFY(sizes.contains(QSize(84, 84)));
    // Drawn, not the small one scaled up: its edges are finer than whole 2 x 2 blocks.
    const QImage large = tarnwick::window_icon_image(2);
    const QImage blocks = tarnwick::window_icon_image().scaled(84, 84);
    QVERIFY(large != blocks);
}

TARNWICK_QTEST_MAIN(HighDensityTest)
#include "high_density_test.moc"
