/*
 * Checks the look of a freshly built TForm1: widget positions to the pixel, captions, tab order,
 * fonts, icon, splitter dragging and picture drawing. The form starts with its lower list panel,
 * Panel3, hidden, so a test that needs the panel shows it and then activates the window layout
 * before reading positions. Expected rectangles are relative to each widget's parent. Each test
 * builds its own form, so a dragged splitter or a shown panel does not carry over.
 */
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include "tests/support/temp_dir.h"
#include "tests/ui/qtest_main.h"
#include "ui/align_layout.h"
#include "ui/form1.h"
#include "ui/grid_view.h"
#include "ui/image_view.h"
#include "ui/splitter.h"
#include "ui/window_icon.h"

using tarnwick::TForm1;

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bounds_with_list_panel_data();
    void bounds_with_list_panel();
    void hidden_list_panel_gives_upper_area_510();
    void captions_and_texts();
    void tab_order();
    void font_and_icon();
    void splitter_resizes_list_panel();
    void image_view_natural_size_top_left();

private:
    std::unique_ptr<tarnwick::testing::TempDir> dir_;
    std::unique_ptr<TForm1> form_;
};

void LayoutTest::init() {
    dir_ = std::make_unique<tarnwick::testing::TempDir>();
    form_ = std::make_unique<TForm1>(dir_->str());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

// The form is destroyed before the folder it was given.
void LayoutTest::cleanup() {
    form_.reset();
    dir_.reset();
}

// The rows fit together at 852 x 537. Across, Image1 starts at 382 and is 470 wide, which makes
// 852. Down, 320 for the upper area, 8 for the splitter, 190 for Panel3 and 19 for the status bar
// make 537.
void LayoutTest::bounds_with_list_panel_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    // Left, top, width, height at the design size, with the list panel shown.
    QTest::newRow("Panel2") << "Panel2" << QRect(3, 3, 185, 314);
    QTest::newRow("cxGrid1") << "cxGrid1" << QRect(3, 3, 179, 231);
    QTest::newRow("Label2") << "Label2" << QRect(3, 240, 179, 13);
    QTest::newRow("Edit1") << "Edit1" << QRect(3, 259, 179, 21);
    QTest::newRow("Button1") << "Button1" << QRect(3, 286, 179, 25);
    QTest::newRow("Panel1") << "Panel1" << QRect(194, 3, 185, 314);
    QTest::newRow("cxGrid2") << "cxGrid2" << QRect(3, 3, 179, 231);
    QTest::newRow("Label1") << "Label1" << QRect(3, 240, 179, 13);
    QTest::newRow("Edit2") << "Edit2" << QRect(3, 259, 179, 21);
    QTest::newRow("Button2") << "Button2" << QRect(3, 286, 179, 25);
    QTest::newRow("Image1") << "Image1" << QRect(382, 0, 470, 320);
    QTest::newRow("Splitter1") << "Splitter1" << QRect(0, 320, 852, 8);
    QTest::newRow("Panel3") << "Panel3" << QRect(0, 328, 852, 190);
    QTest::newRow("ListBox1") << "ListBox1" << QRect(3, 3, 846, 153);
    QTest::newRow("Button3") << "Button3" << QRect(3, 162, 846, 25);
    QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 518, 852, 19);
}

void LayoutTest::bounds_with_list_panel() {
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    form_->Panel3->show();
    // Showing the panel merely schedules a new layout; activating it applies the positions now.
    form_->window_layout()->activate();
    QCOMPARE(form_->size(), QSize(852, 537));
    auto* widget = form_->findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->geometry(), bounds);
}

// Without Panel3 its 190 pixels go to the upper area, 320 + 190 = 510. Panel2 grows from 314 to
// 504, and Button1, which keeps to the bottom, moves from 286 to 476.
void LayoutTest::hidden_list_panel_gives_upper_area_510() {
    QVERIFY(form_->Panel3->isHidden());
    QCOMPARE(form_->Image1->geometry(), QRect(382, 0, 470, 510));
    QCOMPARE(form_->Panel2->geometry(), QRect(3, 3, 185, 504));
    QCOMPARE(form_->Splitter1->geometry(), QRect(0, 510, 852, 8));
    QCOMPARE(form_->Button1->geometry(), QRect(3, 476, 179, 25));
    form_->Panel3->show();
    form_->window_layout()->activate();
    QCOMPARE(form_->Image1->height(), 320);
}

void LayoutTest::captions_and_texts() {
    QCOMPARE(form_->windowTitle(),
             QString("Batch Resize image into .pngs - Drag Drop image from FileExplorer - And "
                     "press button (table/directory) to generate image outputs"));
    QCOMPARE(form_->Button1->text(), QString("Run Resize Batch (table)"));
    QCOMPARE(form_->Button2->text(), QString("FindFiles Directory"));
    QCOMPARE(form_->Button3->text(), QString("Run Resize Batch (directory)"));
    QCOMPARE(form_->Label1->text(), QString("Base source directory"));
    QCOMPARE(form_->Label2->text(), QString("Output directory"));
    QCOMPARE(form_->status_text(), QString());
    QCOMPARE(form_->ListBox1->count(), 0);

    // An absolute folder named data under the home directory, and that followed by /Artwork.
    const QString edit1 = form_->Edit1->text();
    QVERIFY(edit1.startsWith(QDir::homePath() + "/"));
    QVERIFY(edit1.endsWith("/data"));
    QVERIFY(QDir::isAbsolutePath(edit1));
    QCOMPARE(form_->Edit2->text(), edit1 + "/Artwork");
}

// Walks the focus chain, which is a ring. There are six stops while Panel3 is hidden, so eight
// steps also show the return to cxGrid2 and Button2.
void LayoutTest::tab_order() {
    QStringList order;
    QWidget* w = form_->cxGrid2;
    for (int i = 0; i < 8; ++i) {
        order << w->objectName();
        w = w->nextInFocusChain();
        // Passes over what Tab would not reach or the test could not name, such as hidden widgets
        // and unnamed inner ones. The loop ends because the named grids and buttons are in the
        // ring.
        while (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(form_.get()) ||
               w->objectName().isEmpty()) {
            w = w->nextInFocusChain();
        }
    }
    QCOMPARE(order, (QStringList{"cxGrid2", "Button2", "Edit2", "cxGrid1", "Edit1", "Button1",
                                 "cxGrid2", "Button2"}));
    form_->Panel3->show();
    QCOMPARE(form_->Button1->nextInFocusChain()->objectName(), QString("ListBox1"));
}

void LayoutTest::font_and_icon() {
    QCOMPARE(form_->font().pixelSize(), 11);
    QCOMPARE(form_->Button1->font().pixelSize(), 11);
    QCOMPARE(form_->cxGrid1->font().pixelSize(), 11);
    // The status bar has a font of its own, so a difference in either size or family is enough.
    QVERIFY(form_->StatusBar1->font().pixelSize() != 11 ||
            form_->StatusBar1->font().family() != form_->font().family());

    const QImage icon = tarnwick::window_icon_image();
    QCOMPARE(icon.size(), QSize(42, 42));
    QCOMPARE(icon.depth(), 32);
    QVERIFY(icon.hasAlphaChannel());
    QVERIFY(form_->windowIcon().availableSizes().contains(QSize(42, 42)));
    QVERIFY(form_->StatusBar1->isSizeGripEnabled());
}

// Dragging the bar up by 50 takes that height from the upper area: Panel3 grows from 190 to 240
// and its top moves from 328 to 278, so its lower edge stays at 518.
void LayoutTest::splitter_resizes_list_panel() {
    form_->Panel3->show();
    form_->window_layout()->activate();
    tarnwick::Splitter* bar = form_->Splitter1;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(100, 4));
    // Built by hand so that it reports the left button as held, which marks the move as a drag.
    // The y of -46 is 50 above the press at 4.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 4 - 50), bar->mapToGlobal(QPointF(100, -46)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(100, -46));
    QCOMPARE(form_->Panel3->geometry(), QRect(0, 278, 852, 240));
    QCOMPARE(form_->Splitter1->geometry(), QRect(0, 270, 852, 8));
    QCOMPARE(form_->Image1->height(), 270);
}

void LayoutTest::image_view_natural_size_top_left() {
    // Larger than the view: shown unscaled from the top-left corner and clipped; transparent
    // pixels leave the window's background visible.
    QImage picture(600, 600, QImage::Format_RGBA8888);
    picture.fill(QColor(255, 0, 0));
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            picture.setPixelColor(x, y, QColor(0, 0, 255));
            // setPixelColor stores the transparent value itself, where painting with it would
            // leave the red in place.
            picture.setPixelColor(x + 20, y, Qt::transparent);
        }
    }
    form_->Image1->set_picture(picture);
    QCOMPARE(form_->Image1->size(), QSize(470, 510));
    const QImage shot = form_->grab().toImage();
    const QPoint origin = form_->Image1->geometry().topLeft();
    QCOMPARE(shot.pixelColor(origin + QPoint(5, 5)), QColor(0, 0, 255));
    QCOMPARE(shot.pixelColor(origin + QPoint(15, 5)), QColor(255, 0, 0));
    // This point also rules out scaling: a picture shrunk to 470 wide would show its column 32
    // here, which is red.
    QCOMPARE(shot.pixelColor(origin + QPoint(25, 5)), form_->palette().color(QPalette::Window));
    QCOMPARE(shot.pixelColor(origin + QPoint(469, 509)), QColor(255, 0, 0));
}

TARNWICK_QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
