/*
 * Hands a section to the base class while its caption fits the style's label rectangle, and
 * otherwise has the style draw the section empty and paints the caption over it. For that second
 * path the width left beside the sort arrow decides the face, and the face decides where the text
 * is cut. Nothing is cached, so a paint works from the current font, style and model.
 */
#include "ui/fitting_header.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QToolTip>

namespace tarnwick {

namespace {

// Space kept free at each end of a caption that had to shrink.
constexpr int kEdge = 1;

} // namespace

FittingHeader::FittingHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

// A 50 pixel section leaves 48, less the arrow's size if it is the sorted one; below 2 pixels the
// result is negative.
int FittingHeader::room(int width, int logical_index) const {
    int room = width - 2 * kEdge;
    if (isSortIndicatorShown() && sortIndicatorSection() == logical_index) {
        room -= style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this);
    }
    return room;
}

QFont FittingHeader::caption_font(const QString& text, int width) const {
    QFont face = font();
    // A font set in points reports a pixel size of -1, so the resolved size is taken instead.
    const int full = face.pixelSize() > 0 ? face.pixelSize() : QFontInfo(face).pixelSize();
    // Two thirds rounded up: 11 gives 8, 10 gives 7.
    const int smallest = std::max(1, (full * 2 + 2) / 3);
    face.setPixelSize(full);
    // Stops at the smallest size even if the text is still too wide; eliding handles the rest.
    while (face.pixelSize() > smallest && QFontMetrics(face).horizontalAdvance(text) > width) {
        face.setPixelSize(face.pixelSize() - 1);
    }
    return face;
}

QString FittingHeader::caption_text(const QString& text, int width) const {
    return QFontMetrics(caption_font(text, width)).elidedText(text, Qt::ElideRight, width);
}

void FittingHeader::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
    const QString text = model() != nullptr
                             ? model()->headerData(logical_index, orientation()).toString()
                             : QString();
    QStyleOptionHeader measure;
    initStyleOption(&measure);
    initStyleOptionForIndex(&measure, logical_index);
    measure.rect = rect;
    const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &measure, this);
    if (fontMetrics().horizontalAdvance(text) <= label.width()) {
        QHeaderView::paintSection(painter, rect, logical_index);
        return;
    }
    // The section as the style draws it, without its caption; then the caption over it.
    QStyleOptionHeader option = measure;
    option.text.clear();
    painter->save();
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
    // The style clips its label to the section's margins, which the caption no longer keeps.
    painter->setClipRect(rect);
    const int width = room(rect.width(), logical_index);
    const QFont face = caption_font(text, width);
    painter->setFont(face);
    painter->setPen(palette().color(QPalette::ButtonText));
    // Room for the arrow comes off the right end, so the caption is centred in what remains.
    const QRect area(rect.left() + kEdge, rect.top(), width, rect.height());
    painter->drawText(area, Qt::AlignCenter,
                      QFontMetrics(face).elidedText(text, Qt::ElideRight, width));
    painter->restore();
}

bool FittingHeader::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && model() != nullptr) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int logical = logicalIndexAt(help->pos());
        // Past the last section the index is -1, and the base class handles the event.
        if (logical >= 0) {
            QToolTip::showText(help->globalPos(),
                               model()->headerData(logical, orientation()).toString(), this);
            return true;
        }
    }
    return QHeaderView::viewportEvent(event);
}

} // namespace tarnwick
