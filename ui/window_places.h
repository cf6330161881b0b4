#pragma once

#include <array>
#include <optional>

#include <QRect>

class QWidget;

namespace tarnwick {

// Where a window that belongs to the main window (the preview, the export dialog) goes the first
// time it is shown: its frame beside the main window's frame on the right when the screen's free
// area has room there, else centred on the main window; kept inside the free area where it fits.
QRect place_beside(const QRect& main_frame, const QSize& frame_size, const QRect& available);

// Whether both corners of `rect` lie on a monitor, as the main window's stored place must.
bool on_monitors(const QRect& rect);

// Gives `window`, before its first showing, the client rectangle it had at the last close when
// that lies on a monitor, else a place beside `main` (which is on screen already).
void place_tool_window(QWidget& window, const QWidget& main,
                       const std::optional<std::array<int, 4>>& stored);

} // namespace tarnwick
