#pragma once

#include <optional>

#include <QMargins>

class QWidget;

namespace tarnwick {

// The frame a window manager draws around a top-level window, as it tells it on X11 through
// _NET_FRAME_EXTENTS. Qt learns a window's frame only once the window is mapped and framed, which
// is too late for placing it: a stored frame rectangle has to become a client rectangle before
// the window appears. Elsewhere (the offscreen platform of the tests, Wayland) these give nothing.

// Asks the window manager what frame it will give `window` (_NET_REQUEST_FRAME_EXTENTS), for a
// window that is not mapped yet; creates the native window when needed. Waits a bounded time
// for the answer and gives nothing when the window manager does not offer the request or does
// not answer.
std::optional<QMargins> request_frame_extents(QWidget& window);

// The frame the window manager has given `window` as it stands now, when it has said.
std::optional<QMargins> current_frame_extents(const QWidget& window);

} // namespace tarnwick
