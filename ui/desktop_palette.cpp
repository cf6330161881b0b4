/*
 * Decides at start whether the desktop wants dark colours and, if so, puts the application into
 * the Fusion style with a fixed dark palette. The hints are first read into one plain struct from
 * the settings portal, the environment and the GTK settings file. A separate function then weighs
 * them without touching the system, so the decision can be tried with made-up hints. A palette
 * that is already dark ends the work before any hint is read. The QApplication must exist before
 * this runs, since its palette is both read and replaced.
 */
#include "ui/desktop_palette.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyleFactory>

namespace tarnwick {

namespace {

// A portal that does not answer at once must not hold up the start.
constexpr int kPortalTimeoutMs = 300;

// Only a session bus that is already there: asking for one where there is none would have libdbus
// start one of its own for the X display.
bool session_bus_exists() {
    // The variable counts as soon as it is set, even to an empty text. Without it, the socket
    // named "bus" in the runtime folder is looked for.
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFile::exists(runtime + "/bus");
}

// Gives nullopt whenever there is no usable number: no bus, no connection, an error or late reply,
// an empty reply, or a value that is not numeric. The caller then goes on to the other hints.
std::optional<unsigned> read_portal_scheme() {
    if (!session_bus_exists()) {
        return std::nullopt;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                       "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Settings", "Read");
    call << QString("org.freedesktop.appearance") << QString("color-scheme");
    // Blocks the start for at most 300 ms. A timeout comes back as an error message, which the
    // type check below turns into nullopt.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    // The value comes wrapped in a variant, in some portals twice.
    QVariant value = reply.arguments().constFirst();
    // Peels off one wrapper in each round until a plain value is left, so one layer, two or none
    // end the same way.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const unsigned scheme = value.toUInt(&ok);
    return ok ? std::optional<unsigned>(scheme) : std::nullopt;
}

// Only the end of the name counts, in any letter case: "Adwaita-dark" and "Adwaita:dark" are dark,
// while "Darkly" and "Foo-dark-blue" are not.
bool names_dark_theme(const QString& theme) {
    const QString name = theme.trimmed().toLower();
    return name.endsWith(":dark") || name.endsWith("-dark") || name.endsWith("_dark");
}

} // namespace

// Only gathers. A source that is missing leaves its field empty, and desktop_prefers_dark() passes
// over it.
DesktopColourHints read_desktop_colour_hints() {
    DesktopColourHints hints;
    hints.portal_scheme = read_portal_scheme();
    hints.gtk_theme = qEnvironmentVariable("GTK_THEME");
    QFile settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   "/gtk-3.0/settings.ini");
    // A settings file is a few lines; anything larger is not one.
    if (settings.size() < 65536 && settings.open(QIODevice::ReadOnly)) {
        hints.gtk_settings = QString::fromUtf8(settings.readAll());
    }
    return hints;
}

// The first hint with an opinion wins: the portal, then GTK_THEME, then the settings file. Portal
// value 1 means dark and 2 means light, while 0 is no preference and falls through. A GTK_THEME
// that is not empty settles the matter either way, so "Adwaita" gives light even if the file asks
// for dark.
bool desktop_prefers_dark(const DesktopColourHints& hints) {
    if (hints.portal_scheme && *hints.portal_scheme != 0) {
        return *hints.portal_scheme == 1;
    }
    if (!hints.gtk_theme.isEmpty()) {
        return names_dark_theme(hints.gtk_theme);
    }
    static const QRegularExpression prefer(R"(^\s*gtk-application-prefer-dark-theme\s*=\s*(\S+))",
                                           QRegularExpression::MultilineOption |
                                               QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch p = prefer.match(hints.gtk_settings);
    if (p.hasMatch()) {
        const QString value = p.captured(1).toLower();
        // Only a yes decides here. With the value 0 and the theme name "Adwaita-dark" the answer
        // is still dark, from the name below.
        if (value == "true" || value == "1") {
            return true;
        }
    }
    static const QRegularExpression theme(R"(^\s*gtk-theme-name\s*=\s*(.+)$)",
                                          QRegularExpression::MultilineOption |
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch t = theme.match(hints.gtk_settings);
    return t.hasMatch() && names_dark_theme(t.captured(1));
}

// Colours set without a group apply to the active, inactive and disabled groups alike.
QPalette dark_fusion_palette() {
    const QColor window(0x2B, 0x2B, 0x2B);
    const QColor base(0x1E, 0x1E, 0x1E);
    const QColor text(0xE6, 0xE6, 0xE6);
    const QColor disabled(0x80, 0x80, 0x80);
    const QColor highlight(0x2F, 0x65, 0xCA);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3A));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0xA0, 0xA0, 0xA0));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xFF, 0x55, 0x55));
    palette.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4A));
    palette.setColor(QPalette::Midlight, QColor(0x3E, 0x3E, 0x3E));
    palette.setColor(QPalette::Mid, QColor(0x24, 0x24, 0x24));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    palette.setColor(QPalette::Shadow, QColor(0x0A, 0x0A, 0x0A));
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Link, QColor(0x6A, 0xA8, 0xFF));
    palette.setColor(QPalette::LinkVisited, QColor(0xB0, 0x8A, 0xFF));
    // Must follow the calls above, which would otherwise overwrite the grey of the disabled group
    // again.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
    return palette;
}

void follow_desktop_colours(QApplication& app) {
    // A platform theme that already gives the desktop's dark palette is followed as it is.
    if (QApplication::palette().color(QPalette::Window).lightness() < 128) {
        return;
    }
    if (!desktop_prefers_dark(read_desktop_colour_hints())) {
        return;
    }
    // create() gives nullptr when the style is not available; the dark palette is then used with
    // the current style. setStyle() takes ownership of the style.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) {
        QApplication::setStyle(fusion);
    }
    // Set after the style, so that this palette is the one in force whatever colours the style
    // brings.
    app.setPalette(dark_fusion_palette());
}

} // namespace tarnwick
