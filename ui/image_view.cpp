#include "ui/image_view.h"

#include <QMouseEvent>
#include <QPainter>

namespace tarnwick {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    // However large the picture, it never asks the window for more room.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void ImageView::set_picture(QImage picture) {
    picture_ = std::move(picture);
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull()) {
        // Until a picture is loaded, say how to load one.
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, kEmptyHint);
        return;
    }
    // One picture pixel to one device pixel, also on a high-density screen: the view shows the
    // picture as it is, never scaled up.
    if (picture_.devicePixelRatio() != devicePixelRatioF()) {
        picture_.setDevicePixelRatio(devicePixelRatioF());
    }
    painter.drawImage(QPoint(0, 0), picture_);
}

void ImageView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
    }
}

} // namespace tarnwick
