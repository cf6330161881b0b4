#include "ui/window_places.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tarnwick {

namespace {

bool on_a_monitor(const QPoint& point) {
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QScreen* s) { return s->geometry().contains(point); });
}

// Moves `rect` into `area` as far as it fits; a rectangle larger than the area keeps its top-left
// corner inside it, so that the title bar stays reachable.
QRect kept_inside(QRect rect, const QRect& area) {
    rect.moveLeft(std::max(area.left(), std::min(rect.left(), area.right() + 1 - rect.width())));
    rect.moveTop(std::max(area.top(), std::min(rect.top(), area.bottom() + 1 - rect.height())));
    return rect;
}

} // namespace

QRect place_beside(const QRect& main_frame, const QSize& frame_size, const QRect& available) {
    QRect beside(QPoint(main_frame.right() + 1, main_frame.top()), frame_size);
    if (beside.right() <= available.right()) {
        return kept_inside(beside, available);
    }
    QRect centred(QPoint(0, 0), frame_size);
    centred.moveCenter(main_frame.center());
    return kept_inside(centred, available);
}

bool on_monitors(const QRect& rect) {
    return on_a_monitor(rect.topLeft()) && on_a_monitor(rect.bottomRight());
}

void place_tool_window(QWidget& window, const QWidget& main,
                       const std::optional<std::array<int, 4>>& stored) {
    if (stored) {
        const auto& [left, top, width, height] = *stored;
        const QRect rect(left, top, width, height);
        if (on_monitors(rect)) {
            window.setGeometry(rect);
            return;
        }
    }
    // The window manager draws the same frame around our windows as around the main window, whose
    // frame Qt knows once it has been drawn; before that the two are taken as one rectangle.
    const QRect main_frame = main.frameGeometry();
    const QRect main_client = main.geometry();
    const QMargins frame(
        main_client.left() - main_frame.left(), main_client.top() - main_frame.top(),
        main_frame.right() - main_client.right(), main_frame.bottom() - main_client.bottom());
    const QScreen* screen =
        main.screen() != nullptr ? main.screen() : QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : main_frame;
    const QSize frame_size = window.size().grownBy(frame);
    const QRect placed = place_beside(main_frame, frame_size, available);
    window.setGeometry(placed.marginsRemoved(frame));
}

} // namespace tarnwick
