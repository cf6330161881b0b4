#pragma once

#include <string>

namespace tarnwick {

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// Screen pixels; right and bottom lie just outside the window (right = left + width).
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Rect&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// Everything the settings file keeps about where the window is, apart from its state.
struct Placement {
    // Bit 0: the minimized position is set; bit 1: restoring the minimized window maximizes it.
    int flags = 0;
    ScreenPoint minimized_position{-1, -1};
    ScreenPoint maximized_position{-1, -1};
    // The rectangle of the window when it is neither minimized nor maximized.
    Rect normal;
    bool operator==(const Placement&) const = default;
};

enum class ShowState { Normal, Minimized, Maximized };

// What the form storage needs of the main window. The Qt window implements it; the tests use a
// fake.
//
// On X11 a window has no minimized or maximized position and no placement flags of its own, so
// an implementation there keeps the values of the last SetPlacement and gives them back from
// GetPlacement (before any, flags 0 and positions -1,-1); only the normal rectangle is the
// window's real frame geometry. Files shared with another system keep their numbers that way.
class WindowPlacement {
public:
    virtual ~WindowPlacement() = default;

    virtual Placement GetPlacement() const = 0;
    // Gives the window exactly this placement, in place of where the window system would put it.
    virtual void SetPlacement(const Placement& placement) = 0;

    virtual ShowState GetShowState() const = 0;
    // Minimized, before the window is first shown, makes it start minimized to its task-bar entry.
    virtual void SetShowState(ShowState state) = 0;

    // The screen's current logical pixels per inch, rounded.
    virtual int ScreenPixelsPerInch() const = 0;
    // The whole desktop, all monitors together.
    virtual Size DesktopSize() const = 0;
    virtual bool PointOnMonitor(ScreenPoint point) const = 0;

    // The texts of the output directory box and of the base source directory box. A setter may
    // throw; the restore ignores that.
    virtual std::string Edit1Text() const = 0;
    virtual void SetEdit1Text(const std::string& text) = 0;
    virtual std::string Edit2Text() const = 0;
    virtual void SetEdit2Text(const std::string& text) = 0;
};

} // namespace tarnwick
