#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "settings/ini_file_storage.h"
#include "settings/window_placement.h"

namespace tarnwick {

// Keeps the main window's placement and the texts of its two directory boxes in one section of
// the settings file: restored at the window's first showing, saved when it is asked to close.
//
// The window calls OnShow, OnCloseQuery and OnDestroy from its own events: OnShow before its own
// show handler, OnCloseQuery after its own close-query handler, OnDestroy before FormDestroy.
//
// An error inside a restore or a save ends that restore or save and goes to `show_error` (the
// application's default error display); the settings file is written all the same. SilentAbort
// ends it without a word.
class FormStorage {
public:
    FormStorage(IniFileStorage& storage, WindowPlacement& window, std::string section = "Form1");

    // JvFormStorage1AfterRestorePlacement: loads the table files. Runs only after a restore that
    // got as far as the stored texts.
    std::function<void()> after_restore_placement;
    // JvFormStorage1AfterSavePlacement: writes the table files. A save counts as done only when
    // this returns.
    std::function<void()> after_save_placement;
    std::function<void(const std::string& message)> show_error;

    // The first call restores; later showings leave the window as it is.
    void OnShow();
    // Saves; the window may always close.
    bool OnCloseQuery();
    // Saves again when the close did not complete a save.
    void OnDestroy();

    void RestorePlacement();
    void SavePlacement();

    bool restore_done() const { return restore_done_; }
    bool save_done() const { return save_done_; }

private:
    // The key for the current desktop size, e.g. "NormPos(1920x1080)", when the file has it;
    // else the plain key.
    std::string key_for_desktop(std::string_view key, Size desktop) const;
    void restore_window_placement();
    void restore_show_state();
    void restore_stored_texts();
    void save_window_placement();
    void report(const std::exception& error);

    IniFileStorage& storage_;
    WindowPlacement& window_;
    std::string section_;
    bool shown_ = false;
    bool restore_done_ = false;
    bool save_done_ = false;
};

// The state a "ShowCmd" value asks for: 1, 5 and 9 normal; 2, 6 and 7 minimized; 3 maximized;
// anything else normal.
ShowState show_state_from_show_cmd(int show_cmd);
int show_cmd_from_show_state(ShowState state);

} // namespace tarnwick
