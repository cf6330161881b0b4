#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "raster/resample_mode.h"

namespace tarnwick::cli {

// Bad arguments: the tool prints the message and its usage text and exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandSpec;

struct Options {
    bool help = false;
    const CommandSpec* command = nullptr; // set unless `help`
    std::vector<std::string> args;        // the command's own arguments, in order
    std::optional<std::string> resize_table;
    std::optional<std::string> file_types;
    bool yes = false;
    bool quiet = false;
    // --filter: how the source is resampled, for the commands that take it; each command has its
    // own default when it is not given.
    std::optional<ResampleMode> filter;
    // The directory refresh (dir, scan, verify, restore; usage_text says which takes which).
    bool dry_run = false;
    std::optional<std::string> backup;
    bool force = false;
    bool skip_unchanged = false;
    std::vector<std::string> exclude;
    bool keep_going = false;
    bool json = false;
    bool no_follow_links = false;
    std::optional<std::string> sizes;       // --sizes LIST (ico), WxH,... (splash)
    std::optional<std::string> icon_name;   // --name (preset)
    std::optional<std::string> background;  // --background #RRGGBB (preset, splash)
    std::optional<std::string> preset_file; // --preset-file (preset)
    bool legacy = false;                    // --legacy (preset)
    std::vector<std::string> presets;       // --preset NAME, repeatable (lint)
    bool strict = false;                    // --strict (lint, preset)
    // What a preset's templates say of the app (preset web): --app-name, --short-name,
    // --theme-color, --start-url, --base-path, as given; PresetRunOptions checks them.
    std::optional<std::string> app_name;
    std::optional<std::string> short_name;
    std::optional<std::string> theme_color;
    std::optional<std::string> start_url;
    std::optional<std::string> base_path;
    // A layer's own picture (preset): --foreground, --background-image, --monochrome, --dark,
    // --tinted FILE.
    std::optional<std::string> foreground;
    std::optional<std::string> background_image;
    std::optional<std::string> monochrome;
    std::optional<std::string> dark;
    std::optional<std::string> tinted;
    // The splash command's own, as given; app/cli/splash_command.h reads them.
    std::optional<std::string> dark_background; // --dark-background #RRGGBB
    std::optional<std::string> logo_scale;      // --logo-scale S
    // The project file's commands (build, check), app/cli/project_commands.h.
    std::optional<std::string> config; // --config FILE; else tarnwick.toml found upwards
    std::vector<std::string> only;     // --only INDEX|PATH, repeatable (build)
    bool list = false;                 // --list (build): name the inputs and files, write nothing
};

// Options may stand before or after the command and its arguments; "--" ends them. The command
// must be one of commands() (app/cli/commands.h) with its number of arguments.
Options parse_command_line(const std::vector<std::string>& argv);

// The whole decimal text of a 32-bit signed integer, or nothing.
std::optional<int> parse_int32(const std::string& text);

const char* usage_text();

} // namespace tarnwick::cli
