/*
 * Divides a rectangle among child widgets by moving its four edges inward. add and addItem fill
 * one list, and setGeometry goes over it once per side, giving each visible control its strip and
 * moving the matching edge, so the client pass gets what is left. The list owns the layout items,
 * and the destructor deletes them through takeAt.
 */
#include "ui/align_layout.h"

#include <algorithm>

#include <QWidget>

namespace tarnwick {

AlignLayout::AlignLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

AlignLayout::~AlignLayout() {
    // takeAt gives null once the list is empty, which ends the loop. Deleting an item leaves its
    // widget alone, as that belongs to its parent.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void AlignLayout::add(QWidget* widget, Align side, int extent, bool with_margins) {
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), side, extent, with_margins});
    invalidate();
}

void AlignLayout::set_extent(QWidget* widget, int extent) {
    if (Entry* entry = find(widget)) {
        entry->extent = extent;
        invalidate();
    }
}

int AlignLayout::extent(const QWidget* widget) const {
    const Entry* entry = find(widget);
    return entry != nullptr ? entry->extent : 0;
}

void AlignLayout::addItem(QLayoutItem* item) {
    entries_.push_back({item, Align::Client, 0, false});
}

QLayoutItem* AlignLayout::itemAt(int index) const {
    // Qt walks a layout by index until it gets null, so an index past the end has to give null
    // rather than fail.
    return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* AlignLayout::takeAt(int index) {
    if (index < 0 || index >= entries_.size()) {
        return nullptr;
    }
    QLayoutItem* item = entries_[index].item;
    entries_.removeAt(index);
    return item;
}

int AlignLayout::count() const {
    return static_cast<int>(entries_.size());
}

QSize AlignLayout::sizeHint() const {
    // The design size is set on the window itself; the hint only has to hold the edge controls.
    return minimumSize();
}

QSize AlignLayout::minimumSize() const {
    int width = 0;
    int height = 0;
    for (const Entry& e : entries_) {
        if (e.item->isEmpty()) {
            continue;
        }
        // An edge control of extent 25 with margins counts 25 + 6 = 31. A client control adds
        // nothing.
        const int margins = e.with_margins ? 2 * kMargin : 0;
        if (e.align == Align::Top || e.align == Align::Bottom) {
            height += e.extent + margins;
        } else if (e.align == Align::Left || e.align == Align::Right) {
            width += e.extent + margins;
        }
    }
    return {width, height};
}

void AlignLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    int left = rect.left();
    int top = rect.top();
    // QRect's right is the last pixel inside, so one is added to get an edge: left 0 and width 100
    // give right 99 and an edge of 100.
    int right = rect.right() + 1;
    int bottom = rect.bottom() + 1;

    // Widgets get exactly their designed bounds: a widget item would cap a button or an edit
    // box at its size hint.
    const auto place = [](QLayoutItem* item, int x, int y, int w, int h) {
        // In a window too small for its edge controls the remaining width or height goes negative;
        // it is cut to zero.
        const QRect bounds(x, y, std::max(w, 0), std::max(h, 0));
        if (QWidget* widget = item->widget()) {
            widget->setGeometry(bounds);
        } else {
            item->setGeometry(bounds);
        }
    };

    for (const Align pass : {Align::Top, Align::Bottom, Align::Left, Align::Right, Align::Client}) {
        for (const Entry& e : entries_) {
            if (e.align != pass || e.item->isEmpty()) {
                continue;
            }
            const int m = e.with_margins ? kMargin : 0;
            switch (e.align) {
            case Align::Top:
                // In a 200 by 100 area at the origin, extent 20 with margins gives (3, 3) at 194
                // by 20, and top moves to 26.
                place(e.item, left + m, top + m, right - left - 2 * m, e.extent);
                top += e.extent + 2 * m;
                break;
            case Align::Bottom:
                place(e.item, left + m, bottom - m - e.extent, right - left - 2 * m, e.extent);
                bottom -= e.extent + 2 * m;
                break;
            case Align::Left:
                place(e.item, left + m, top + m, e.extent, bottom - top - 2 * m);
                left += e.extent + 2 * m;
                break;
            case Align::Right:
                place(e.item, right - m - e.extent, top + m, e.extent, bottom - top - 2 * m);
                right -= e.extent + 2 * m;
                break;
            case Align::Client:
                // No edge moves here, so several client controls would share the same bounds.
                place(e.item, left + m, top + m, right - left - 2 * m, bottom - top - 2 * m);
                break;
            }
        }
    }
}

AlignLayout::Entry* AlignLayout::find(const QWidget* widget) {
    for (Entry& e : entries_) {
        if (e.item->widget() == widget) {
            return &e;
        }
    }
    return nullptr;
}

const AlignLayout::Entry* AlignLayout::find(const QWidget* widget) const {
    return const_cast<AlignLayout*>(this)->find(widget);
}

} // namespace tarnwick
