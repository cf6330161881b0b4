/*
 * Draws the window icon: a landscape in a rounded frame, painted twice at different sizes on a
 * transparent square. Scene positions are fractions of the frame, so one routine serves both
 * sizes.
 */
#include "ui/window_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

// A landscape (sky, sun, hill) inside `frame`.
void draw_scene(QPainter& painter, const QRectF& frame, qreal radius) {
    QPainterPath clip;
    clip.addRoundedRect(frame, radius, radius);
    painter.save();
    painter.setClipPath(clip);

    QLinearGradient sky(frame.topLeft(), frame.bottomLeft());
    sky.setColorAt(0.0, QColor(0x4f, 0x9d, 0xe8));
    sky.setColorAt(1.0, QColor(0xb8, 0xe0, 0xff));
    painter.fillRect(frame, sky);

    const qreal w = frame.width();
    const qreal h = frame.height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xc8, 0x3d));
    // Both radii come from the width, which keeps the sun round in any frame.
    painter.drawEllipse(QPointF(frame.left() + w * 0.72, frame.top() + h * 0.30), w * 0.13,
                        w * 0.13);

    QPainterPath hill;
    hill.moveTo(frame.left(), frame.bottom());
    hill.lineTo(frame.left(), frame.top() + h * 0.72);
    hill.quadTo(frame.left() + w * 0.35, frame.top() + h * 0.42, frame.left() + w * 0.62,
                frame.top() + h * 0.70);
    hill.quadTo(frame.left() + w * 0.82, frame.top() + h * 0.58, frame.right(),
                frame.top() + h * 0.66);
    hill.lineTo(frame.right(), frame.bottom());
    hill.closeSubpath();
    painter.setBrush(QColor(0x3c, 0xa5, 0x5c));
    painter.drawPath(hill);
    // Drops the clip before the border is drawn: the pen is centred on the frame's edge, and the
    // clip would cut off its outer half.
    painter.restore();

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x1d, 0x3b, 0x5a), 1.5));
    painter.drawRoundedRect(frame, radius, radius);
}

} // namespace

QImage window_icon_image(int scale) {
    QImage image(42 * scale, 42 * scale, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates below stay in the 42-unit design; scale 2 fills 84 x 84 pixels.
    painter.scale(scale, scale);

    draw_scene(painter, QRectF(1.5, 1.5, 32, 32), 5);
    // Drawn second to lie on top: it starts at 24.5, while the large frame reaches 33.5.
    draw_scene(painter, QRectF(24.5, 24.5, 16, 16), 3);
    painter.end();
    return image;
}

} // namespace tarnwick
