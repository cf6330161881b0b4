/*
 * Lays a progress bar over the image view, level with the run button. follow() works out the
 * strip's place, and an event filter on the three watched widgets calls it again whenever one of
 * them moves, resizes, shows or hides. show_progress opens the strip and drops the last file name,
 * so show_current_file has to come after it for each target.
 */
#include "ui/run_strip.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QProgressBar>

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

    progress_ = new QProgressBar(this);
    progress_->setObjectName("BatchProgress");
    progress_->setTextVisible(true);
    progress_->hide();

    progress_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(progress_, 1);
    row->addStretch(0);

    for (QWidget* watched : {image_view_, button_panel_, run_button_}) {
        watched->installEventFilter(this);
    }
    follow();
    // Over the picture only while a batch runs.
    hide();
}

void RunStrip::show_progress(std::int32_t position, std::int32_t total) {
    progress_->setRange(0, total > 0 ? total : 0);
    progress_->setValue(position > 0 ? position : 0);
    current_file_.clear();
    update_progress_text();
    progress_->show();
    show();
    raise();
}

void RunStrip::show_current_file(const QString& path) {
    // The bar's own hidden flag tells whether a run is shown; a file reported outside one is
    // dropped.
    if (progress_->isHidden()) {
        return;
    }
    current_file_ = QFileInfo(path).fileName();
    progress_->setToolTip(path);
    update_progress_text();
}

void RunStrip::hide_progress() {
    hide();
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
    // The base returns false, so the watched widget still gets its event.
    return QWidget::eventFilter(watched, event);
}

void RunStrip::follow() {
    // mapTo needs the window to be an ancestor of the button, however deep the button sits.
    const QPoint button = run_button_->mapTo(parentWidget(), QPoint(0, 0));
    const QRect view = image_view_->geometry();
    const int left = view.left() + kGap;
    const int top = button.y();
    // right() is the last pixel inside, hence the + 1. A view at 10 and 400 wide has right() 409:
    // left is 13 and the width 410 - 3 - 13 = 394.
    const int width = std::max(0, view.right() + 1 - kGap - left);
    setGeometry(left, top, width, run_button_->height());
    raise();
}

} // namespace tarnwick
