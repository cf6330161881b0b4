/*
 * Builds a row of controls that floats over the image view and keeps it placed there without the
 * window's layout. Clicks and filter changes leave as signals; a batch reports through
 * show_progress, then show_current_file, and ends with hide_progress. Placement goes through
 * follow(), which runs at construction, when a leading control is set, and whenever a watched
 * widget moves, resizes, shows or hides. The filter mode lives in the combo box's item data, so
 * there is no second copy to keep in step.
 */
#include "ui/run_strip.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tarnwick {

namespace {

// The gap the designed window keeps between a control and its neighbours.
constexpr int kGap = 3;

} // namespace

RunStrip::RunStrip(QWidget* window, QWidget* image_view, QWidget* button_panel, QWidget* run_button)
    : QWidget(window), image_view_(image_view), button_panel_(button_panel),
      run_button_(run_button) {
    setObjectName("RunStrip");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap * 2);

    filter_label_ = new QLabel("Filter", this);
    // Readable over a large picture too.
    filter_label_->setAutoFillBackground(true);
    filter_box_ = new QComboBox(this);
    filter_box_->setObjectName("FilterBox");
    filter_box_->addItem("exact", static_cast<int>(ResampleMode::Exact));
    filter_box_->addItem("smooth", static_cast<int>(ResampleMode::Smooth));
    const QString filter_tip =
        "How the picture is scaled to each size.\n"
        "exact: the original resampler; the same files as always.\n"
        "smooth: averages every source pixel a target pixel covers, on premultiplied colour: "
        "smooth small icons without jagged edges or dark fringes.";
    filter_box_->setToolTip(filter_tip);
    filter_label_->setToolTip(filter_tip);
    // Fires for set_filter as well as for a pick by the user, since both change the combo's index.
    connect(filter_box_, &QComboBox::currentIndexChanged, this,
            [this] { emit filterChanged(filter()); });

    preview_button_ = new QPushButton("&Preview", this);
    preview_button_->setObjectName("PreviewButton");
    preview_button_->setToolTip("Shows every size of the resize table as it would be written now");
    connect(preview_button_, &QPushButton::clicked, this, &RunStrip::previewClicked);

    export_button_ = new QPushButton("E&xport...", this);
    export_button_->setObjectName("ExportButton");
    export_button_->setToolTip("Makes a multi-size ICO, an ICNS or a platform icon set");
    connect(export_button_, &QPushButton::clicked, this, &RunStrip::exportClicked);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("BatchProgress");
    progress_->setTextVisible(true);
    progress_->hide();

    for (QWidget* control :
         {static_cast<QWidget*>(filter_box_), static_cast<QWidget*>(preview_button_),
          static_cast<QWidget*>(export_button_)}) {
        control->setFocusPolicy(Qt::NoFocus);
    }
    row->addWidget(filter_label_);
    row->addWidget(filter_box_);
    row->addWidget(preview_button_);
    row->addWidget(export_button_);
    // The bar takes the spare width while it shows; once it is hidden, the spacer after it takes
    // over and keeps the controls packed to the left.
    row->addWidget(progress_, 1);
    row->addStretch(0);

    // The panel is watched as well as its button: when the panel moves, the button gets no Move
    // event of its own, though its place in the window changes.
    for (QWidget* watched : {image_view_, button_panel_, run_button_}) {
        watched->installEventFilter(this);
    }
    follow();
    raise();
}

void RunStrip::set_leading(QWidget* control) {
    leading_ = control;
    if (leading_ != nullptr) {
        leading_->installEventFilter(this);
    }
    follow();
}

ResampleMode RunStrip::filter() const {
    return static_cast<ResampleMode>(filter_box_->currentData().toInt());
}

void RunStrip::set_filter(ResampleMode mode) {
    filter_box_->setCurrentIndex(filter_box_->findData(static_cast<int>(mode)));
}

void RunStrip::show_progress(std::int32_t position, std::int32_t total) {
    // A total of zero or less gives the range 0 to 0, which Qt draws as a busy bar. The range
    // comes before the value because QProgressBar ignores a value outside its current range.
    progress_->setRange(0, total > 0 ? total : 0);
    progress_->setValue(position > 0 ? position : 0);
    current_file_.clear();
    update_progress_text();
    progress_->show();
}

void RunStrip::show_current_file(const QString& path) {
    if (progress_->isHidden()) {
        return;
    }
    current_file_ = QFileInfo(path).fileName();
    progress_->setToolTip(path);
    update_progress_text();
}

void RunStrip::hide_progress() {
    progress_->hide();
    current_file_.clear();
}

void RunStrip::update_progress_text() {
    QString text = QString("%1 of %2").arg(progress_->value()).arg(progress_->maximum());
    if (!current_file_.isEmpty()) {
        text += "  " + current_file_;
    }
    // The bar's format treats % as a placeholder.
    progress_->setFormat(text.replace('%', "%%"));
}

bool RunStrip::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
        event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        follow();
    }
    return QWidget::eventFilter(watched, event);
}

void RunStrip::follow() {
    // The button may be nested deeper, so its position is mapped; the view's geometry is used as
    // it is, so the view must share this strip's parent.
    const QPoint button = run_button_->mapTo(parentWidget(), QPoint(0, 0));
    const QRect view = image_view_->geometry();
    int left = view.left() + kGap;
    int top = button.y();
    if (leading_ != nullptr && !leading_->isHidden()) {
        // One row with it, even where it sits a few pixels off the run buttons.
        left = std::max(left, leading_->geometry().right() + 1 + 2 * kGap);
        top = leading_->geometry().top();
    }
    // QRect's right() is the last pixel inside, hence the + 1. A view spanning 0 to 399 with a
    // leading control ending at 99 gives left 106 and width 399 + 1 - 3 - 106 = 291; a view too
    // narrow gives 0, not a negative width.
    const int width = std::max(0, view.right() + 1 - kGap - left);
    setGeometry(left, top, width, run_button_->height());
    raise();
}

} // namespace tarnwick
