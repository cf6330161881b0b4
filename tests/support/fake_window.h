/*
 * Stands in for the real window by keeping its place, state, monitors and box texts in public
 * fields. A test sets the fields, hands the object to the form storage as a WindowPlacement, and
 * reads back what was changed.
 */
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/window_placement.h"

namespace tarnwick::testing {

// A window on one 1920x1080 monitor at 96 pixels per inch, at the place the window system gave
// it, with the boxes' built-in texts.
class FakeWindow final : public WindowPlacement {
public:
    // These values appear in kFreshSection as Flags=0, MinMaxPos=-1,-1,-1,-1 and
    // NormPos=100,50,900,650, so both must change together.
    Placement placement{0, {-1, -1}, {-1, -1}, {100, 50, 900, 650}};
    ShowState state = ShowState::Normal;
    int ppi = 96;
    Size desktop{1920, 1080};
    std::vector<Rect> monitors{{0, 0, 1920, 1080}};
    std::string edit1 = "built-in output";
    std::string edit2 = "built-in base";
    bool boxes_refuse_text = false;
    int set_placement_calls = 0;

    Placement GetPlacement() const override { return placement; }
    void SetPlacement(const Placement& p) override {
        placement = p;
        ++set_placement_calls;
    }
    ShowState GetShowState() const override { return state; }
    void SetShowState(ShowState s) override { state = s; }
    int ScreenPixelsPerInch() const override { return ppi; }
    Size DesktopSize() const override { return desktop; }
    bool PointOnMonitor(ScreenPoint p) const override {
        for (const Rect& m : monitors) {
            // Right and bottom edges lie outside: on the default monitor x=1919 is on it and
            // x=1920 is not.
            if (p.x >= m.left && p.x < m.right && p.y >= m.top && p.y < m.bottom) {
                return true;
            }
        }
        return false;
    }
    std::string Edit1Text() const override { return edit1; }
    void SetEdit1Text(const std::string& text) override { set_text(edit1, text); }
    std::string Edit2Text() const override { return edit2; }
    void SetEdit2Text(const std::string& text) override { set_text(edit2, text); }

private:
    void set_text(std::string& box, const std::string& text) const {
        // Throws before the assignment, so a refused box keeps its old text.
        if (boxes_refuse_text) {
            throw std::runtime_error("box refuses");
        }
        box = text;
    }
};

} // namespace tarnwick::testing
