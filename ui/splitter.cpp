#include "ui/splitter.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "ui/align_layout.h"

namespace tarnwick {

Splitter::Splitter(AlignLayout* layout, QWidget* resized, QWidget* parent)
    : QWidget(parent), layout_(layout), resized_(resized) {
    setCursor(Qt::SizeVerCursor);
}

void Splitter::mousePressEvent(QMouseEvent* event) {
    // While the list panel is hidden there is nothing below the bar to resize.
    if (event->button() != Qt::LeftButton || resized_->isHidden()) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    press_y_ = mapToParent(event->position().toPoint()).y();
    start_extent_ = layout_->extent(resized_);
}

void Splitter::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        return;
    }
    const int y = mapToParent(event->position().toPoint()).y();
    // Room above the bar that may be given away, keeping kMinSize for the upper area.
    const int above = std::max(0, geometry().top() - kMinSize);
    const int wanted = start_extent_ + (press_y_ - y);
    const int most = std::max(kMinSize, layout_->extent(resized_) + above);
    layout_->set_extent(resized_, std::clamp(wanted, kMinSize, most));
    layout_->activate();
}

void Splitter::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
    }
}

void Splitter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawControl(QStyle::CE_Splitter, &option, &painter, this);
}

} // namespace tarnwick
