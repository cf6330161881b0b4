/*
 * Shows each row of the resize table as a rendered cell on a contact sheet, and keeps the sheet in
 * step with the tables. While the window is visible, a table change reaches TableWatch and
 * restarts a short timer; when it fires, refresh() asks for the filter, source and rows and sends
 * a request to the renderer, whose cells come back one at a time through set_cell(). The sheet
 * measures and paints with the same cell_size() and layout_cells(), so the height it reports
 * matches what it draws.
 */
#include "ui/preview_window.h"

#include <algorithm>
#include <cmath>

#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "tables/mem_table.h"
#include "ui/application.h"

namespace tarnwick {

namespace {

constexpr int kPad = 8;         // around and between cells
constexpr int kGapInCell = 6;   // between the real size and the magnified copy
constexpr int kMagnified = 128; // the side a small cell is magnified to, at most
constexpr int kMaxZoom = 8;
// Changes that come in a burst (a load of the table file, a batch walking the rows) give one
// render.
constexpr int kRefreshDelayMs = 40;

// Indexed by PreviewSheet::Background, so the order must be the enum's and also that of the items
// in the combo box, whose index is cast to the enum.
const char* const kBackgroundNames[] = {"checkerboard", "light", "dark", "colour"};

// On a high-density screen the picture at its real size is drawn one picture pixel to one device
// pixel, so no scaling blurs or blocks it; its room in the layout is that many logical pixels.
QSize real_size(const QImage& image, qreal device_ratio) {
    // Rounded up so the room is not short: 33 pixels at a ratio of 2 need 16.5 logical pixels and
    // get 17.
    return {static_cast<int>(std::ceil(image.width() / device_ratio)),
            static_cast<int>(std::ceil(image.height() / device_ratio))};
}

// The magnified copy: every picture pixel a square of whole device pixels, `zoom` logical pixels
// on a side as near as the screen allows.
QImage magnified(const QImage& image, int zoom, qreal device_ratio) {
    // Rounded to a whole factor so that the squares come out alike: a zoom of 3 at a ratio of 1.5
    // gives 4.5, which becomes 5 device pixels.
    const int factor = std::max(1, static_cast<int>(std::lround(zoom * device_ratio)));
    QImage copy =
        image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    copy.setDevicePixelRatio(device_ratio);
    return copy;
}

} // namespace

PreviewSheet::Background background_of(const std::string& name) {
    for (int i = 0; i < 4; ++i) {
        if (name == kBackgroundNames[i]) {
            return static_cast<PreviewSheet::Background>(i);
        }
    }
    return PreviewSheet::Background::Checkerboard;
}

std::string name_of(PreviewSheet::Background background) {
    return kBackgroundNames[static_cast<int>(background)];
}

// --- The sheet --------------------------------------------------------------------------------

PreviewSheet::PreviewSheet(QWidget* parent) : QWidget(parent) {
    setObjectName("PreviewSheet");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag the scroll area would not ask heightForWidth(), and the sheet could not
    // grow taller when a narrower width wraps its cells.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PreviewSheet::set_cells(std::vector<PreviewCell> cells) {
    cells_ = std::move(cells);
    updateGeometry();
    update();
}

void PreviewSheet::set_cell(int index, PreviewCell cell) {
    if (index < 0) {
        return;
    }
    if (static_cast<std::size_t>(index) >= cells_.size()) {
        cells_.resize(static_cast<std::size_t>(index) + 1);
    }
    cells_[static_cast<std::size_t>(index)] = std::move(cell);
    updateGeometry();
    update();
}

void PreviewSheet::set_message(const QString& message) {
    message_ = message;
    update();
}

void PreviewSheet::set_background(Background background, QColor colour) {
    background_ = background;
    colour_ = colour;
    update();
}

int PreviewSheet::zoom_for(int width, int height) {
    const int side = std::max(width, height);
    if (side <= 0) {
        return 1;
    }
    // Whole-number division: a side of 48 gives 2, 10 gives 12 cut to 8, and 200 gives 0 raised to
    // 1, which means no magnified copy.
    return std::clamp(kMagnified / side, 1, kMaxZoom);
}

// Must reserve what paintEvent() draws: two lines of text, a gap, then the picture with its
// magnified copy beside it, or the error. A 16 x 16 picture at a ratio of 1 has zoom 8, so it
// takes 16 + 6 + 128 = 150 pixels across and 128 down below the labels.
QSize PreviewSheet::cell_size(const PreviewCell& cell) const {
    const QFontMetrics metrics = fontMetrics();
    const QString label = QString("%1 x %2").arg(cell.row.width).arg(cell.row.height);
    int width = std::max(metrics.horizontalAdvance(label),
                         metrics.horizontalAdvance(QString::fromStdString(cell.row.file_name)));
    int height = 2 * metrics.height();
    if (!cell.image.isNull()) {
        const int w = cell.image.width();
        const int h = cell.image.height();
        const QSize real = real_size(cell.image, devicePixelRatioF());
        const int zoom = zoom_for(w, h);
        const int pictures = zoom > 1 ? real.width() + kGapInCell + w * zoom : real.width();
        width = std::max(width, pictures);
        height += kGapInCell + (zoom > 1 ? std::max(real.height(), h * zoom) : real.height());
    } else if (!cell.error.isEmpty()) {
        // A long message does not stretch the sheet: it is held to 240 pixels and given three
        // lines to wrap in, the same three that paintEvent() uses.
        width = std::max(width, std::min(metrics.horizontalAdvance(cell.error), 240));
        height += kGapInCell + 3 * metrics.height();
    }
    return {width, height};
}

// Places cells left to right and wraps when the next one and its margin would pass the width. With
// a width of 340, two cells 150 wide start at 8 and 174; the third would start at 340, so it
// wraps. A null `rects` only measures, and no cells at all give 8 + 0 + 8 = 16.
int PreviewSheet::layout_cells(int width, std::vector<QRect>* rects) const {
    int x = kPad;
    int y = kPad;
    int row_height = 0;
    for (const PreviewCell& cell : cells_) {
        const QSize size = cell_size(cell);
        // The first cell of a line is not wrapped, so one wider than the sheet gets a line to
        // itself instead of leaving an empty one above it.
        if (x > kPad && x + size.width() + kPad > width) {
            x = kPad;
            y += row_height + kPad;
            row_height = 0;
        }
        if (rects != nullptr) {
            rects->emplace_back(QPoint(x, y), size);
        }
        x += size.width() + 2 * kPad;
        row_height = std::max(row_height, size.height());
    }
    return y + row_height + kPad;
}

QSize PreviewSheet::sizeHint() const {
    return {480, heightForWidth(480)};
}

int PreviewSheet::heightForWidth(int width) const {
    return layout_cells(width, nullptr);
}

void PreviewSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGeometry();
}

void PreviewSheet::paint_background(QPainter& painter, const QRect& rect) const {
    switch (background_) {
    case Background::Light:
        painter.fillRect(rect, QColor(0xF4, 0xF4, 0xF4));
        break;
    case Background::Dark:
        painter.fillRect(rect, QColor(0x20, 0x20, 0x20));
        break;
    case Background::Colour:
        painter.fillRect(rect, colour_);
        break;
    case Background::Checkerboard: {
        constexpr int kSquare = 8;
        painter.fillRect(rect, QColor(0xFF, 0xFF, 0xFF));
        // Starts on a multiple of 16 in sheet coordinates, not at the edge of the area to repaint,
        // so partial repaints join without a seam: a left edge of 21 starts at 16. The square at x
        // 24, y 16 has 3 + 2 = 5, which is odd, so it is grey.
        for (int y = rect.top() - rect.top() % (2 * kSquare); y <= rect.bottom(); y += kSquare) {
            for (int x = rect.left() - rect.left() % (2 * kSquare); x <= rect.right();
                 x += kSquare) {
                if (((x / kSquare) + (y / kSquare)) % 2 != 0) {
                    painter.fillRect(QRect(x, y, kSquare, kSquare), QColor(0xCC, 0xCC, 0xCC));
                }
            }
        }
        break;
    }
    }
}

void PreviewSheet::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint_background(painter, event->rect());
    // Text turns light on a dark ground; the default grey has lightness 128 and so keeps dark
    // text.
    const bool dark = background_ == Background::Dark ||
                      (background_ == Background::Colour && colour_.lightness() < 128);
    painter.setPen(dark ? QColor(0xF0, 0xF0, 0xF0) : QColor(0x10, 0x10, 0x10));
    if (!message_.isEmpty()) {
        painter.drawText(rect().adjusted(kPad, kPad, -kPad, -kPad),
                         Qt::AlignCenter | Qt::TextWordWrap, message_);
        return;
    }
    std::vector<QRect> rects;
    // The same layout as in heightForWidth() gives one rectangle per cell, in order, so rects[i]
    // belongs to cells_[i].
    layout_cells(width(), &rects);
    const QFontMetrics metrics = fontMetrics();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const PreviewCell& cell = cells_[i];
        const QRect& r = rects[i];
        if (!r.intersects(event->rect())) {
            continue;
        }
        int y = r.top();
        painter.drawText(QPoint(r.left(), y + metrics.ascent()),
                         QString("%1 x %2").arg(cell.row.width).arg(cell.row.height));
        y += metrics.height();
        painter.drawText(QPoint(r.left(), y + metrics.ascent()),
                         QString::fromStdString(cell.row.file_name));
        y += metrics.height() + kGapInCell;
        if (!cell.image.isNull()) {
            const qreal ratio = devicePixelRatioF();
            // The ratio is set on a copy, so the stored cell keeps its own; width() and height()
            // still count picture pixels, and the zoom agrees with cell_size().
            QImage image = cell.image;
            image.setDevicePixelRatio(ratio);
            painter.drawImage(QPoint(r.left(), y), image);
            const int zoom = zoom_for(image.width(), image.height());
            if (zoom > 1) {
                // Nearest neighbour: every source pixel becomes a zoom x zoom square.
                painter.drawImage(
                    QPoint(r.left() + real_size(image, ratio).width() + kGapInCell, y),
                    magnified(cell.image, zoom, ratio));
            }
        } else if (!cell.error.isEmpty()) {
            painter.save();
            painter.setPen(dark ? QColor(0xFF, 0x90, 0x90) : QColor(0xB0, 0x00, 0x00));
            painter.drawText(QRect(r.left(), y, r.width(), 3 * metrics.height()), Qt::TextWordWrap,
                             cell.error);
            painter.restore();
        }
    }
}

// --- The window -------------------------------------------------------------------------------

// Any change of either table asks for a new render.
class PreviewWindow::TableWatch final : public TableObserver {
public:
    explicit TableWatch(PreviewWindow& window) : window_(window) {}
    void RowChanged(int) override { window_.schedule_refresh(); }
    void RowInserted(int) override { window_.schedule_refresh(); }
    void RowDeleted(int) override { window_.schedule_refresh(); }
    void RowsReset() override { window_.schedule_refresh(); }
    void StateChanged(TableState) override { window_.schedule_refresh(); }

private:
    PreviewWindow& window_;
};

PreviewWindow::PreviewWindow(QWidget* owner, MemTable& sizes, MemTable& types, SourceFn source,
                             FilterFn filter)
    : QWidget(owner, Qt::Window), sizes_(sizes), types_(types),
      watch_(std::make_unique<TableWatch>(*this)), source_(std::move(source)),
      filter_(std::move(filter)) {
    setObjectName("PreviewWindow");
    setWindowTitle("Preview");
    resize(560, 480);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &QWidget::close);

    renderer_ = new PreviewRenderer(this);
    // The request number can be ignored, because the renderer emits cells of its latest request
    // only.
    connect(renderer_, &PreviewRenderer::cellReady, this,
            [this](std::uint64_t, int index, const PreviewCell& cell) {
                sheet_->set_cell(index, cell);
            });
    connect(renderer_, &PreviewRenderer::finished, this, [this] {
        rendering_ = false;
        emit refreshed();
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    auto* controls = new QHBoxLayout;
    auto* background_label = new QLabel("Background", this);
    background_box_ = new QComboBox(this);
    background_box_->setObjectName("PreviewBackground");
    background_box_->addItems({"Checkerboard", "Light", "Dark", "Colour"});
    background_label->setBuddy(background_box_);
    colour_button_ = new QPushButton("Colour...", this);
    colour_button_->setObjectName("PreviewColour");
    filter_label_ = new QLabel(this);
    filter_label_->setObjectName("PreviewFilter");
    controls->addWidget(background_label);
    controls->addWidget(background_box_);
    controls->addWidget(colour_button_);
    controls->addStretch(1);
    controls->addWidget(filter_label_);
    column->addLayout(controls);

    sheet_ = new PreviewSheet(this);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(sheet_);
    column->addWidget(scroll_, 1);

    connect(background_box_, &QComboBox::currentIndexChanged, this,
            [this] { guarded([this] { background_chosen(); }); });
    connect(colour_button_, &QPushButton::clicked, this,
            [this] { guarded([this] { choose_colour(); }); });

    refresh_timer_ = new QTimer(this);
    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(kRefreshDelayMs);
    connect(refresh_timer_, &QTimer::timeout, this, [this] { guarded([this] { refresh(); }); });

    // Done after the timer is made, because a notification may start refresh_timer_, which must
    // exist by then.
    sizes_.AddObserver(watch_.get());
    types_.AddObserver(watch_.get());
    // The box took index 0 before its signal was connected, so the sheet and the colour button are
    // set up by hand.
    background_chosen();
}

// The tables were given a plain pointer to the watch, so it is taken off both before the member is
// destroyed; the tables must outlive this window.
PreviewWindow::~PreviewWindow() {
    sizes_.RemoveObserver(watch_.get());
    types_.RemoveObserver(watch_.get());
}

void PreviewWindow::schedule_refresh() {
    // A hidden preview renders nothing; it catches up when it is shown.
    rendering_ = true;
    if (isVisible()) {
        // Starting a running timer begins its wait again: changes at 0, 30 and 60 ms give one
        // refresh at about 100 ms.
        refresh_timer_->start();
    }
}

void PreviewWindow::refresh() {
    refresh_timer_->stop();
    const ResampleMode mode = filter_();
    filter_label_->setText(
        QString("Filter: %1")
            .arg(QString::fromUtf8(ResampleModeName(mode).data(),
                                   static_cast<qsizetype>(ResampleModeName(mode).size()))));
    std::shared_ptr<const TPngImage::Content> source = source_();
    std::vector<PreviewRow> rows = preview_rows(sizes_, types_);
    const bool no_picture = !source || source->header.width == 0 || source->header.height == 0;
    if (no_picture) {
        // Every row would fail alike; one line says why instead.
        sheet_->set_message("No picture yet: drop a PNG on the main window, or double-click its "
                            "image area to open one.");
        sheet_->set_cells({});
        // An empty request still supersedes the one being rendered, so no late cell lands on the
        // cleared sheet, and its end clears rendering_.
        renderer_->request(nullptr, mode, {});
        return;
    }
    sheet_->set_message({});
    // The cells keep their last pictures until the new ones arrive, so the sheet does not flash;
    // cells of rows that are gone go at once.
    std::vector<PreviewCell> cells = sheet_->cells();
    // Cells are matched by position, not by name. When square rows of 16, 32 and 48 become 16 and
    // 48, the first keeps its picture, the second changes size and is blanked, and the third is
    // cut off.
    cells.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (cells[i].row.width != rows[i].width || cells[i].row.height != rows[i].height) {
            cells[i].image = QImage();
            cells[i].error.clear();
        }
        cells[i].row = rows[i];
    }
    sheet_->set_cells(std::move(cells));
    // Also needed when refresh() is called without schedule_refresh(), as showEvent() does.
    rendering_ = true;
    renderer_->request(std::move(source), mode, std::move(rows),
                       vector_source ? vector_source() : nullptr);
}

void PreviewWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void PreviewWindow::background_chosen() {
    const auto background = static_cast<PreviewSheet::Background>(background_box_->currentIndex());
    colour_button_->setEnabled(background == PreviewSheet::Background::Colour);
    sheet_->set_background(background, colour_);
}

void PreviewWindow::choose_colour() {
    const QColor chosen = QColorDialog::getColor(colour_, this, "Background colour");
    if (!chosen.isValid()) {
        return;
    }
    colour_ = chosen;
    background_chosen();
}

void PreviewWindow::apply_state(const PreviewState& state) {
    const QColor colour(QString::fromStdString(state.colour));
    // Text that names no colour leaves the current one in place.
    if (colour.isValid()) {
        colour_ = colour;
    }
    background_box_->setCurrentIndex(static_cast<int>(background_of(state.background)));
    // The box signals only when its index changes, so a state with just a new colour needs this
    // call.
    background_chosen();
}

void PreviewWindow::fill_state(PreviewState& state) const {
    state.background =
        name_of(static_cast<PreviewSheet::Background>(background_box_->currentIndex()));
    // Written as upper-case #RRGGBB, without alpha: 200, 160, 255 gives #C8A0FF.
    state.colour = colour_.name(QColor::HexRgb).toUpper().toStdString();
}

} // namespace tarnwick
