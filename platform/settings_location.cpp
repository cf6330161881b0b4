/*
 * Chooses the folder for the program's settings and, on request, makes it. The environment is read
 * once into a plain struct, and the choice works from that struct plus live checks of the disk, so
 * a caller can pass in values of its own. Choosing creates nothing; preparing is a separate step
 * that takes the chosen path and reports failure as a message.
 */
#include "platform/settings_location.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/version.h"

namespace tarnwick {

namespace {

// A variable set to nothing comes back as an empty string, not as nullopt, so callers test for
// both.
std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Writable as the owner of the folder meant it; see settings_dir.
bool writable_directory(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    // Mode 0555 fails the bit test even for root, to whom access() would grant writing. Mode 0755
    // passes it for everyone, and access() then decides for this user.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

std::string with_delimiter(std::string dir) {
    if (dir.empty() || dir.back() != kPathDelimiter) {
        dir += kPathDelimiter;
    }
    return dir;
}

} // namespace

SettingsEnvironment current_settings_environment() {
    SettingsEnvironment env;
    env.executable_dir = executable_dir();
    env.xdg_config_home = environment_value("XDG_CONFIG_HOME");
    env.home = environment_value("HOME");
    // An empty HOME counts as unset. The account's directory is copied because getpwuid returns
    // storage that a later call may overwrite.
    if (!env.home || env.home->empty()) {
        if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir) {
            env.home = std::string(account->pw_dir);
        }
    }
    return env;
}

bool settings_beside_program(const SettingsEnvironment& env) {
    const std::string installed_entry =
        env.executable_dir + "../share/applications/" + kApplicationId + ".desktop";
    return writable_directory(env.executable_dir) && !exists(installed_entry);
}

std::string settings_dir(const SettingsEnvironment& env) {
    if (settings_beside_program(env)) {
        return env.executable_dir;
    }
    // Relative values are to be ignored, as the base directory rules ask.
    std::string base;
    if (env.xdg_config_home && !env.xdg_config_home->empty() &&
        env.xdg_config_home->front() == kPathDelimiter) {
        base = *env.xdg_config_home;
    } else {
        base = join_path(env.home.value_or(""), ".config");
    }
    return with_delimiter(join_path(base, "tarnwick"));
}

std::string settings_dir() {
    return settings_dir(current_settings_environment());
}

std::optional<std::string> prepare_settings_dir(std::string_view dir) {
    const std::string path(dir);
    // Each missing parent is made in turn, as mkdir -p would, with the permissions a user's
    // configuration folders get.
    int error = 0;
    // `end` runs to path.size() so that a last name without a delimiter is made too. "/a/b" tries
    // "/a" at 2 and "/a/b" at 4.
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != kPathDelimiter) {
            continue;
        }
        const std::string part = path.substr(0, end);
        if (part.empty() || part == "/" || is_directory(part)) {
            continue;
        }
        // EEXIST is let through, since another process may have made the folder after the check.
        // If something other than a folder stands there, the checks after the loop catch it.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            break;
        }
    }
    std::string shown = path;
    while (shown.size() > 1 && shown.back() == kPathDelimiter) {
        shown.pop_back();
    }
    // The first error is kept. An empty path skips the loop and ends here with ENOTDIR.
    if (error == 0 && !is_directory(path)) {
        error = ENOTDIR;
    }
    if (error == 0 && !writable_directory(path)) {
        error = EACCES;
    }
    if (error == 0) {
        return std::nullopt;
    }
    return "The settings folder \"" + escape_controls(shown) + "\" cannot be written (" +
           std::strerror(error) +
           "). The settings and tables of this run will not be saved; what the folder holds is "
           "left as it is";
}

} // namespace tarnwick
