#pragma once

#include <optional>

#include <QPalette>
#include <QString>

class QApplication;

namespace tarnwick {

// What the desktop says about its colour scheme, gathered from the places desktops write it.
struct DesktopColourHints {
    // The desktop portal's org.freedesktop.appearance color-scheme: 0 no preference, 1 dark,
    // 2 light; absent where no portal answers.
    std::optional<unsigned> portal_scheme;
    // $GTK_THEME, which GTK reads as "name" or "name:dark".
    QString gtk_theme;
    // The text of $XDG_CONFIG_HOME/gtk-3.0/settings.ini, which GNOME, KDE and the lighter
    // desktops' settings tools write.
    QString gtk_settings;
};

DesktopColourHints read_desktop_colour_hints();

// The portal's answer counts first; without a preference there, a dark GTK theme or GTK's
// "prefer dark" setting.
bool desktop_prefers_dark(const DesktopColourHints& hints);

// Fusion's roles in dark colours, with the contrasts of Fusion's light palette.
QPalette dark_fusion_palette();

// The window follows the desktop's palette; where the desktop asks for dark but Qt's platform
// palette is a light one (no platform theme of that desktop), the program takes Fusion with the
// dark palette.
void follow_desktop_colours(QApplication& app);

} // namespace tarnwick
