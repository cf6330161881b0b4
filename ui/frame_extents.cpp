#include "ui/frame_extents.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include <QGuiApplication>
#include <QWidget>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#endif

namespace tarnwick {

#if QT_CONFIG(xcb)

namespace {

// The window manager answers a frame request at once; the bound only keeps a window manager
// that lists the request but ignores it from holding up the start for long.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(1000);
constexpr auto kPollInterval = std::chrono::milliseconds(2);

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* x11_connection() {
    auto* app = qGuiApp;
    auto* x11 =
        app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t root_of(xcb_connection_t* connection, xcb_window_t window) {
    const Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
}

// Whether the window manager lists `wanted` in the root window's _NET_SUPPORTED.
bool supported(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t wanted) {
    const xcb_atom_t net_supported = atom(connection, "_NET_SUPPORTED");
    if (net_supported == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE) {
        return false;
    }
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, net_supported, XCB_ATOM_ATOM, 0, 4096),
        nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == wanted) {
            return true;
        }
    }
    return false;
}

// In Qt's device-independent pixels, which the window's geometry is given in; the property is in
// the screen's own pixels.
std::optional<QMargins> read_extents(xcb_connection_t* connection, xcb_window_t window,
                                     xcb_atom_t extents, qreal pixel_ratio) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 16) {
        return std::nullopt;
    }
    // The property's order is left, right, top, bottom.
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const auto logical = [&](std::uint32_t pixels) {
        return qRound(static_cast<qreal>(pixels) / (pixel_ratio > 0 ? pixel_ratio : 1.0));
    };
    return QMargins(logical(v[0]), logical(v[2]), logical(v[1]), logical(v[3]));
}

} // namespace

std::optional<QMargins> request_frame_extents(QWidget& window) {
    xcb_connection_t* connection = x11_connection();
    if (connection == nullptr || !window.isWindow()) {
        return std::nullopt;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t root = root_of(connection, id);
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    if (root == XCB_WINDOW_NONE || extents == XCB_ATOM_NONE ||
        !supported(connection, root, request)) {
        return std::nullopt;
    }
    // An answer to an earlier question must not pass for this one.
    xcb_delete_property(connection, id, extents);

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    // Qt's own thread reads the connection's events, so the answer is looked for by asking for
    // the property rather than by waiting for its PropertyNotify.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    while (true) {
        if (auto margins = read_extents(connection, id, extents, window.devicePixelRatioF())) {
            return margins;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::optional<QMargins> current_frame_extents(const QWidget& window) {
    xcb_connection_t* connection = x11_connection();
    const WId id = window.internalWinId();
    if (connection == nullptr || id == 0 || !window.isWindow()) {
        return std::nullopt;
    }
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    return read_extents(connection, static_cast<xcb_window_t>(id), extents,
                        window.devicePixelRatioF());
}

#else

std::optional<QMargins> request_frame_extents(QWidget&) {
    return std::nullopt;
}

std::optional<QMargins> current_frame_extents(const QWidget&) {
    return std::nullopt;
}

#endif

} // namespace tarnwick
