#include "app/cli/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>

#include "app/cli/commands.h"

namespace tarnwick::cli {

std::optional<int> parse_int32(const std::string& text) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

namespace {

// The options of every command. A new option is one line here and its field in Options; a
// check below when it belongs to some commands only.
// The text options of one command, each kept only when given.
struct TextOptions {
    const char* name;
    std::optional<std::string> Options::*field;
    std::string value;
};

void add_options(CLI::App& app, Options& options, std::vector<std::string>& words,
                 std::string& resize_table, std::string& file_types, std::string& filter,
                 std::vector<TextOptions>& texts) {
    app.set_help_flag(); // ours prints the usage text below
    app.add_flag("--help", options.help);
    app.add_flag("--yes", options.yes);
    app.add_flag("--quiet", options.quiet);
    app.add_option("--resize-table", resize_table);
    app.add_option("--file-types", file_types);
    app.add_option("--filter", filter);
    for (TextOptions& text : texts) {
        app.add_option(text.name, text.value);
    }
    // The command and its arguments, in order, wherever the options stand between them.
    app.add_option("words", words);
}

// A file option given must name a file: an empty name is far more likely an unset variable.
std::optional<std::string> file_option(const CLI::App& app, const char* name,
                                       const std::string& value) {
    if (app.count(name) == 0) {
        return std::nullopt;
    }
    if (value.empty()) {
        throw UsageError(std::string(name) + " needs a file name");
    }
    return value;
}

} // namespace

Options parse_command_line(const std::vector<std::string>& argv) {
    Options options;
    std::vector<std::string> words;
    std::string resize_table;
    std::string file_types;
    std::string filter;
    std::vector<TextOptions> splash_options = {
        {"--sizes", &Options::sizes, {}},
        {"--background", &Options::background, {}},
        {"--dark-background", &Options::dark_background, {}},
        {"--logo-scale", &Options::logo_scale, {}},
    };
    CLI::App app("tarnwick-batch");
    // Unknown options are collected rather than refused, to be named as before.
    app.allow_extras();
    add_options(app, options, words, resize_table, file_types, filter, splash_options);
    std::vector<const char*> c_argv{"tarnwick-batch"};
    for (const std::string& arg : argv) {
        c_argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(c_argv.size()), c_argv.data());
    } catch (const CLI::ArgumentMismatch& e) {
        // "NAME: 1 required TEXT missing".
        const std::string message = e.what();
        const std::string name = message.substr(0, message.find(':'));
        const bool file = name == "--resize-table" || name == "--file-types";
        throw UsageError(name + (name == "--filter" ? " needs exact or smooth"
                                 : file             ? " needs a file name"
                                                    : " needs a value"));
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    // The extras are the unknown options and the "--" that ended the options.
    for (const std::string& extra : app.remaining()) {
        if (extra != "--") {
            throw UsageError("unknown option " + extra);
        }
    }
    options.resize_table = file_option(app, "--resize-table", resize_table);
    options.file_types = file_option(app, "--file-types", file_types);
    if (app.count("--filter") != 0) {
        options.filter = ParseResampleMode(filter);
        if (!options.filter) {
            throw UsageError("--filter takes exact or smooth, not \"" + filter + "\"");
        }
    }
    for (const TextOptions& text : splash_options) {
        if (app.count(text.name) != 0) {
            options.*text.field = text.value;
        }
    }
    if (options.help) {
        return options;
    }
    if (words.empty()) {
        throw UsageError("no command given");
    }

    const CommandSpec* command = find_command(words.front());
    if (command == nullptr) {
        throw UsageError("unknown command " + words.front());
    }
    options.command = command;
    const std::string name(command->name);
    options.args.assign(words.begin() + 1, words.end());
    if (options.args.size() != command->arg_count) {
        throw UsageError(name + " takes " + std::to_string(command->arg_count) +
                         (command->arg_count == 1 ? " argument" : " arguments"));
    }
    for (const std::string& arg : options.args) {
        // An empty directory text would mean the root directory to the jobs; on a command line
        // it is far more likely an unset variable.
        if (arg.empty()) {
            throw UsageError(name + " needs non-empty arguments");
        }
    }
    if (command->check_args != nullptr) {
        command->check_args(options);
    }
    if ((options.resize_table || options.file_types) && !command->uses_tables) {
        throw UsageError("--resize-table and --file-types belong to the table command");
    }
    if ((options.sizes || options.background || options.dark_background || options.logo_scale) &&
        !command->takes_splash_options) {
        throw UsageError("--sizes, --background, --dark-background and --logo-scale belong to "
                         "the splash command");
    }
    if (options.filter && !command->takes_filter) {
        throw UsageError("--filter does not belong to the " + name + " command");
    }
    return options;
}

const char* usage_text() {
    return R"(Usage: tarnwick-batch [OPTIONS] COMMAND ARGUMENTS

Commands:
  render SOURCE WIDTH HEIGHT OUTPUT.png
        Render SOURCE into exactly WIDTH x HEIGHT pixels and write OUTPUT.png.
  table SOURCE OUTPUT_DIR
        Render SOURCE once for every row of the resize table into OUTPUT_DIR (made when
        it does not exist), plus an .ico for every row of type 2.
  scan BASE_DIR
        Print every .png file under BASE_DIR, one path a line.
  dir SOURCE BASE_DIR
        Overwrite every .png file under BASE_DIR with SOURCE rendered at that file's own
        size. The file SOURCE itself is never overwritten.
  splash SOURCE OUTPUT_DIR --sizes WxH,...
        Write a splash screen of every size into OUTPUT_DIR (made when it does not exist):
        SOURCE fitted into a square of --logo-scale times the short side, centred on the
        --background colour, as splash-WxH.png; with --dark-background also on that colour
        as splash-WxH-dark.png. Every file is opaque.

SOURCE is a PNG, JPEG, WebP or SVG file, told apart by its content. An SVG is drawn from
the vector at each target's size with --filter smooth; with exact it is drawn once (at its
own size, or at the largest fitted target size when it has none) and then resampled.

Options:
  --resize-table FILE  read the resize table from FILE (table command)
  --file-types FILE    read the file-type table from FILE (table command)
  --filter MODE        how the source is resampled (render, table, dir: default exact;
                       splash: default smooth):
                         exact   bilinear from the 2 x 2 nearest source pixels, the bytes
                                 the window has always written
                         smooth  every source pixel counted by its coverage, on
                                 premultiplied colour: smooth, halo-free small icons
  --sizes WxH,...      the splash sizes, such as 1242x2688,2048x2732 (splash command)
  --background #RRGGBB the splash background (default #FFFFFF)
  --dark-background #RRGGBB
                       a second splash of every size on this colour, named -dark
  --logo-scale S       the logo's square as a share of the short side, above 0 and at
                       most 1 (default 0.25)
  --yes                answer OK to the confirmation question without asking
  --quiet              print nothing but errors
  --help               print this text
  --version            print the version

Without --resize-table and --file-types, the table command reads resizetable.dat and
filetypes.dat from the window's settings folder (beside this program, or
$XDG_CONFIG_HOME/tarnwick when it is installed) when they exist, else it uses the built-in
tables. The tool never writes those files.

table and dir ask before they write: press Enter (or answer y) for OK; an answer starting
with n, or the end of input, cancels and nothing is written. Without a terminal to ask on,
they run only with --yes.

Status lines go to standard error; on a terminal a progress line replaces them.

The table and dir commands render ahead on one worker thread per core; the environment
variable TARNWICK_WORKERS=N sets the number (0 renders each target only when its turn
comes). The files written are the same whatever the number.

Exit status: 0 done, 1 an error or a cancelled job, 2 bad arguments or no way to confirm.
)";
}

} // namespace tarnwick::cli
