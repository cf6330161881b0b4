#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// What the settings rule looks at: the program's directory and the environment.
struct SettingsEnvironment {
    std::string executable_dir;                 // ends in the path delimiter
    std::optional<std::string> xdg_config_home; // $XDG_CONFIG_HOME, when set
    std::optional<std::string> home;            // $HOME, else the account's home directory
};

SettingsEnvironment current_settings_environment();

// The folder that holds Tarnwick.ini, resizetable.dat and filetypes.dat, ending in the path
// delimiter.
//
// A program in a folder it may write (a build tree, a portable copy) keeps them beside itself,
// as it always has. An installed program cannot, and must not scatter files among the system's
// programs, so it keeps them in $XDG_CONFIG_HOME/tarnwick/ (~/.config/tarnwick/ when the
// variable is unset, empty or not absolute). A folder counts as writable when this process may
// write it and a write permission bit is set, so that root, which may write anywhere, still
// treats a folder as read-only when its owner made it so. A program whose folder has the
// installed desktop entry at ../share/applications/ is an installed one even when its folder is
// writable (root running the program from /usr/bin).
//
// Nothing is created here; see prepare_settings_dir.
std::string settings_dir(const SettingsEnvironment& env);
std::string settings_dir();

// Whether `dir` is the program's own directory, that is, the files stay beside the program.
bool settings_beside_program(const SettingsEnvironment& env);

// Makes `dir` with its missing parents, for the window's first start. Returns nothing when the
// folder is there and writable, else the message that tells the user that this run's settings
// and tables cannot be saved there; what the folder already holds is left as it is.
std::optional<std::string> prepare_settings_dir(std::string_view dir);

} // namespace tarnwick
