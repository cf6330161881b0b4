/*
 * Shows a batch's count and its Cancel button in the status bar. Cancel's enabled state doubles as
 * the mark of a stop under way: show_stopping turns it off, show_progress then leaves the text
 * alone, and hide_progress turns it on again for the next run.
 */
#include "ui/run_status.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace tarnwick {

RunStatus::RunStatus(QStatusBar* bar) : QWidget(bar) {
    setObjectName("RunStatus");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("RunProgress");
    progress_->setTextVisible(true);
    progress_->setFixedWidth(160);
    // The bar is a line high; the progress and the button fit in it.
    progress_->setMaximumHeight(16);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("RunCancelButton");
    cancel_->setFocusPolicy(Qt::NoFocus);
    cancel_->setMaximumHeight(16);
    row->addWidget(progress_);
    row->addWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, &RunStatus::stopClicked);
    bar->addPermanentWidget(this);
    hide();
}

void RunStatus::show_progress(std::int32_t position, std::int32_t total) {
    // Range before value, since setValue ignores a value outside the current range. A total of 0
    // gives the range 0 to 0, Qt's busy indicator.
    progress_->setRange(0, total > 0 ? total : 0);
    progress_->setValue(position > 0 ? position : 0);
    if (cancel_->isEnabled()) {
        progress_->setFormat(QString("%1 of %2").arg(progress_->value()).arg(progress_->maximum()));
    }
    show();
}

void RunStatus::show_stopping() {
    cancel_->setEnabled(false);
    progress_->setFormat("Stopping...");
}

void RunStatus::hide_progress() {
    hide();
    cancel_->setEnabled(true);
}

} // namespace tarnwick
