/*
 * Moves a window's placement, show state and two texts between a WindowPlacement and one section
 * of an IniFileStorage. The first OnShow runs RestorePlacement, which rereads a changed file and
 * then applies placement, show state and texts in that order; OnCloseQuery runs SavePlacement, and
 * OnDestroy runs it again while save_done_ is false. restore_done_ ties the two halves together:
 * until a restore has set it, a save leaves the stored window values alone, so a restore that
 * broke off early does not get them replaced by those of an unrestored window.
 */
#include "settings/form_storage.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

namespace tarnwick {

namespace {

constexpr std::string_view kFormVersion = "FormVersion";
constexpr std::string_view kShowCmd = "ShowCmd";
constexpr std::string_view kFlags = "Flags";
constexpr std::string_view kPixelsPerInch = "PixelsPerInch";
constexpr std::string_view kMinMaxPos = "MinMaxPos";
constexpr std::string_view kNormPos = "NormPos";
constexpr std::string_view kEdit1Text = "Edit1_Text";
constexpr std::string_view kEdit2Text = "Edit2_Text";

// Builds keys such as "MinMaxPos(2560x1440)", so that placements saved under different desktop
// sizes stand side by side in one section.
std::string sized_key(std::string_view key, Size desktop) {
    return std::string(key) + "(" + std::to_string(desktop.width) + "x" +
           std::to_string(desktop.height) + ")";
}

// Fields are the runs between commas and blanks; each is a number or, when it is not one,
// absent, so that the caller's default takes its place.
std::vector<std::optional<int>> split_fields(std::string_view value) {
    // "10, x,30" gives 10, absent, 30: a field that is no number keeps its place, so the ones
    // after it keep their index.
    std::vector<std::optional<int>> fields;
    std::size_t pos = 0;
    while (pos < value.size()) {
        // A run of separators counts as one, so "1,,3" gives two fields, not three with an empty
        // one between.
        const auto start = value.find_first_not_of(", \t", pos);
        if (start == std::string_view::npos) {
            break;
        }
        auto end = value.find_first_of(", \t", start);
        if (end == std::string_view::npos) {
            end = value.size();
        }
        fields.push_back(parse_integer(value.substr(start, end - start)));
        pos = end;
    }
    return fields;
}

// A line that is too short and a field that is no number look the same to the caller: both yield
// the fallback. The index test has to come first, since it guards both element accesses.
int field_or(const std::vector<std::optional<int>>& fields, std::size_t index, int fallback) {
    return index < fields.size() && fields[index] ? *fields[index] : fallback;
}

// Takes b in 64 bits because the width of a rectangle read from int edges can exceed an int. The
// sum cannot overflow there, and the clamp brings it back into range: 2147483000 + 1000 gives
// 2147483647 instead of wrapping to a negative edge.
int clamped_sum(int a, std::int64_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    return static_cast<int>(std::clamp<std::int64_t>(sum, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

std::string four_numbers(int a, int b, int c, int d) {
    return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
           std::to_string(d);
}

} // namespace

ShowState show_state_from_show_cmd(int show_cmd) {
    switch (show_cmd) {
    case 2:
    case 6:
    case 7:
        return ShowState::Minimized;
    case 3:
        return ShowState::Maximized;
    default:
        return ShowState::Normal;
    }
}

// Each state has one number for writing although several are accepted for reading, so a round trip
// normalizes: a stored 7 restores as Minimized and is saved as 2.
int show_cmd_from_show_state(ShowState state) {
    switch (state) {
    case ShowState::Minimized:
        return 2;
    case ShowState::Maximized:
        return 3;
    case ShowState::Normal:
        break;
    }
    return 1;
}

FormStorage::FormStorage(IniFileStorage& storage, WindowPlacement& window, std::string section)
    : storage_(storage), window_(window), section_(std::move(section)) {}

void FormStorage::OnShow() {
    if (shown_) {
        return;
    }
    // Set before the restore runs, so that a show event raised while the window is being placed
    // does not start a second restore.
    shown_ = true;
    RestorePlacement();
}

bool FormStorage::OnCloseQuery() {
    SavePlacement();
    // SavePlacement handles std::exception itself, so a failed save still lets the window close;
    // OnDestroy then gets another try if no save has completed since the last restore.
    return true;
}

void FormStorage::OnDestroy() {
    if (!save_done_) {
        SavePlacement();
    }
}

void FormStorage::report(const std::exception& error) {
    // Calling an empty std::function would throw from inside the catch block, so an error with no
    // handler set is dropped.
    if (show_error) {
        show_error(error.what());
    }
}

std::string FormStorage::key_for_desktop(std::string_view key, Size desktop) const {
    std::string sized = sized_key(key, desktop);
    // The plain key is returned without checking that it exists; the caller has to test for that
    // itself.
    return storage_.ValueExists(section_, sized) ? sized : std::string(key);
}

void FormStorage::RestorePlacement() {
    // A save made before this restore no longer counts, so OnDestroy saves again unless a later
    // save completes.
    save_done_ = false;
    try {
        storage_.ReloadIfChanged();
        // A missing version reads as 0 and counts as known. A version that is not a number throws,
        // which ends the restore with restore_done_ as it was.
        if (storage_.ReadInteger(section_, kFormVersion, 0) < 0) {
            // Settings of a layout this program does not know: nothing of them is used.
            restore_done_ = true;
        } else {
            restore_window_placement();
            restore_show_state();
            // Set before the texts and the callback, so that an exception from either does not
            // keep later saves from writing the window's values.
            restore_done_ = true;
            restore_stored_texts();
            if (after_restore_placement) {
                after_restore_placement();
            }
        }
    } catch (const SilentAbort&) {
    } catch (const std::exception& error) {
        report(error);
    }
    // Outside the try block, so it is reached after a caught error as well.
    storage_.Flush();
}

void FormStorage::restore_window_placement() {
    const Size desktop = window_.DesktopSize();
    const std::string min_max_key = key_for_desktop(kMinMaxPos, desktop);
    const std::string norm_key = key_for_desktop(kNormPos, desktop);
    // The two keys are chosen separately, so one may be the sized key and the other the plain one.
    // With neither present the window keeps its placement; with one present, the other reads as
    // empty text and is filled from the defaults below.
    if (!storage_.ValueExists(section_, min_max_key) && !storage_.ValueExists(section_, norm_key)) {
        return;
    }
    const Placement current = window_.GetPlacement();

    Placement stored;
    const auto min_max = split_fields(storage_.ReadString(section_, min_max_key).value_or(""));
    // Missing numbers become 0 here, not the -1 that a fresh Placement starts with.
    stored.minimized_position = {field_or(min_max, 0, 0), field_or(min_max, 1, 0)};
    stored.maximized_position = {field_or(min_max, 2, 0), field_or(min_max, 3, 0)};

    const auto norm = split_fields(storage_.ReadString(section_, norm_key).value_or(""));
    const std::int64_t width = std::int64_t{current.normal.right} - current.normal.left;
    const std::int64_t height = std::int64_t{current.normal.bottom} - current.normal.top;
    Rect& rect = stored.normal;
    // Left and top must be settled first, because the defaults for right and bottom build on them
    // to keep the window's present size. With a 640x480 window, a stored "100,50" gives right 740
    // and bottom 530.
    rect.left = field_or(norm, 0, current.normal.left);
    rect.top = field_or(norm, 1, current.normal.top);
    rect.right = field_or(norm, 2, clamped_sum(rect.left, width));
    rect.bottom = field_or(norm, 3, clamped_sum(rect.top, height));

    // A value that is not a number throws here, before SetPlacement, so the window is not left
    // with half of the stored values.
    stored.flags = storage_.ReadInteger(section_, kFlags, current.flags);
    const int screen_ppi = window_.ScreenPixelsPerInch();
    // A file without a stored density is taken to match the screen, so its rectangle still goes
    // through the checks below.
    const int stored_ppi = storage_.ReadInteger(section_, kPixelsPerInch, screen_ppi);

    // A rectangle saved at another pixel density, empty, or not within the monitors as they are
    // now would put the window where the user cannot reach it; the window system's choice stands
    // then. (Right > left and bottom > top keep the "minus one" below from overflowing.)
    if (stored_ppi != screen_ppi || rect.left >= rect.right || rect.top >= rect.bottom ||
        !window_.PointOnMonitor({rect.left, rect.top}) ||
        !window_.PointOnMonitor({rect.right - 1, rect.bottom - 1})) {
        // Drops the minimized and maximized positions and the flags along with the rectangle; the
        // show state is still restored afterwards by restore_show_state.
        return;
    }
    window_.SetPlacement(stored);
}

void FormStorage::restore_show_state() {
    // Without the key the window's state is not touched. A malformed number throws, and
    // restore_done_ is then not set by this restore.
    if (const auto show_cmd = storage_.ReadOptionalInteger(section_, kShowCmd)) {
        window_.SetShowState(show_state_from_show_cmd(*show_cmd));
    }
}

void FormStorage::restore_stored_texts() {
    struct StoredText {
        std::string_view key;
        void (WindowPlacement::*set)(const std::string&);
    };
    static constexpr StoredText kTexts[] = {{kEdit1Text, &WindowPlacement::SetEdit1Text},
                                            {kEdit2Text, &WindowPlacement::SetEdit2Text}};
    for (const StoredText& text : kTexts) {
        const auto value = storage_.ReadString(section_, text.key);
        if (!value) {
            // A missing key leaves the box as it is, whereas a key with nothing after its '=' does
            // set an empty text.
            continue;
        }
        // The try block sits inside the loop so that a refused first text does not keep the second
        // from being set.
        try {
            (window_.*text.set)(*value);
        } catch (const std::exception&) {
            // A box that refuses a text keeps its own; that is no reason to stop the start.
        }
    }
}

void FormStorage::SavePlacement() {
    try {
        // The whole file is rewritten from memory, so changes made to it on disk since the last
        // read have to be picked up first or they would be lost.
        storage_.ReloadIfChanged();
        {
            // The keys of one save reach the disk together, before the table files are written.
            IniFileStorage::DeferredWrites batch(storage_);
            storage_.WriteInteger(section_, kFormVersion, 0);
            // Without a restore that set the flag, this save writes nothing but the version number
            // to the section.
            if (restore_done_) {
                save_window_placement();
            }
        }
        if (after_save_placement) {
            after_save_placement();
        }
        save_done_ = true;
    } catch (const SilentAbort&) {
    } catch (const std::exception& error) {
        report(error);
    }
    storage_.Flush();
}

void FormStorage::save_window_placement() {
    const Placement placement = window_.GetPlacement();
    const Size desktop = window_.DesktopSize();
    const std::string min_max =
        four_numbers(placement.minimized_position.x, placement.minimized_position.y,
                     placement.maximized_position.x, placement.maximized_position.y);
    const std::string norm = four_numbers(placement.normal.left, placement.normal.top,
                                          placement.normal.right, placement.normal.bottom);

    storage_.WriteInteger(section_, kShowCmd, show_cmd_from_show_state(window_.GetShowState()));
    storage_.WriteInteger(section_, kFlags, placement.flags);
    storage_.WriteInteger(section_, kPixelsPerInch, window_.ScreenPixelsPerInch());
    // Both forms are written: the sized key wins when the desktop has this size again, and the
    // plain key serves a size that has no entry of its own.
    storage_.WriteString(section_, sized_key(kMinMaxPos, desktop), min_max);
    storage_.WriteString(section_, kMinMaxPos, min_max);
    storage_.WriteString(section_, sized_key(kNormPos, desktop), norm);
    storage_.WriteString(section_, kNormPos, norm);
    storage_.WriteString(section_, kEdit1Text, window_.Edit1Text());
    storage_.WriteString(section_, kEdit2Text, window_.Edit2Text());
}

} // namespace tarnwick
