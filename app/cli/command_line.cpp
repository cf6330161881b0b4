/*
 * Turns the arguments of tarnwick-batch into a checked Options value and holds the usage text.
 * CLI11 first sorts the arguments into flags, option values and plain words; flags and repeatable
 * options go straight into Options, while the other values land in locals and are copied over when
 * CLI11 counted the option as given. The first word then picks a CommandSpec, and the argument
 * count, the owners of the options and the command's own check follow in that order, because later
 * checks index arguments the earlier ones have counted. A mistake found here leaves as a
 * UsageError, so the first one met is the one reported.
 */
#include "app/cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>

#include "app/cli/commands.h"
#include "jobs/path_glob.h"
#include "platform/text.h"

namespace tarnwick::cli {

// Accepts what std::from_chars reads in base 10 and nothing around it: "-5" gives -5, while "+5",
// " 5" and "12px" give nothing. The sign is not judged here, so a caller that needs a positive
// number must check that itself.
std::optional<int> parse_int32(const std::string& text) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // The three tests cover different inputs: no text at all, no number or one out of range
    // ("2147483648" is one above the largest int), and text left over after the digits, where end
    // stops short of last.
    if (text.empty() || error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

namespace {

// Text options kept as given, for the command that reads them.
struct TextOptions {
    // The name under which the option is registered and later counted, dashes included; both uses
    // must see the same spelling.
    const char* name;
    // Where the value goes in Options once the option is known to have been given; a pointer to
    // member, so one loop can serve all the rows.
    std::optional<std::string> Options::*field;
    // CLI11 keeps a reference to this string and writes to it during the parse, so the element
    // must stay at its address from add_options until the parse is over.
    std::string value;
};

// The options of every command. A new option is one line here and its field in Options; a
// check below when it belongs to some commands only.

void add_options(CLI::App& app, Options& options, std::vector<std::string>& words,
                 std::string& resize_table, std::string& file_types, std::string& filter,
                 std::string& backup, std::string& sizes, std::string& icon_name,
                 std::string& background, std::string& preset_file,
                 std::vector<TextOptions>& texts) {
    // This has to come before "--help" is added, because CLI11 refuses a second option of the same
    // name. It also takes away the built-in -h, which then ends up among the unknown options.
    app.set_help_flag(); // ours prints the usage text below
    // The flags are bound to the fields themselves: one that is not given keeps the false that
    // Options starts with.
    app.add_flag("--help", options.help);
    app.add_flag("--yes", options.yes);
    app.add_flag("--quiet", options.quiet);
    // Single values are bound to plain strings rather than to the optional fields, and the string
    // alone cannot tell an absent option from an empty value. parse_command_line asks app.count
    // for that after the parse.
    app.add_option("--resize-table", resize_table);
    app.add_option("--file-types", file_types);
    app.add_option("--filter", filter);
    app.add_flag("--dry-run", options.dry_run);
    app.add_option("--backup", backup);
    app.add_flag("--force", options.force);
    app.add_flag("--skip-unchanged", options.skip_unchanged);
    // One pattern each time it is given, so that "--exclude a DIR" leaves DIR a word.
    app.add_option("--exclude", options.exclude)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--keep-going", options.keep_going);
    app.add_flag("--json", options.json);
    app.add_flag("--no-follow-links", options.no_follow_links);
    app.add_option("--sizes", sizes);
    app.add_option("--name", icon_name);
    app.add_option("--background", background);
    app.add_option("--preset-file", preset_file);
    app.add_flag("--legacy", options.legacy);
    // Repeatable like --exclude: "--only 1 --only out/b.png" collects both values in the order
    // given, and a word after either value stays a word.
    app.add_option("--only", options.only)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--list", options.list);
    // The limit of one value matters for lint, whose SOURCE may follow: in "lint --preset web
    // logo.png" the vector takes "web" and logo.png is left for words. Without it the option would
    // take both.
    app.add_option("--preset", options.presets)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--strict", options.strict);
    // By reference, since a copy of the row would be gone before CLI11 writes to its value.
    for (TextOptions& text : texts) {
        app.add_option(text.name, text.value);
    }
    // The command and its arguments, in order, wherever the options stand between them.
    app.add_option("words", words);
}

// A file option given must name a file: an empty name is far more likely an unset variable.
std::optional<std::string> file_option(const CLI::App& app, const char* name,
                                       const std::string& value) {
    // Absent and empty are kept apart here: an absent option yields nothing and leaves the command
    // to its default, while an empty value is an error.
    if (app.count(name) == 0) {
        return std::nullopt;
    }
    if (value.empty()) {
        throw UsageError(std::string(name) + " needs a file name");
    }
    return value;
}

// What an option with a value is missing, in the words of its value.
std::string missing_value(const std::string& name) {
    // The name comes out of CLI11's message, so these comparisons must match the names registered
    // in add_options letter for letter.
    if (name == "--exclude") {
        return name + " needs a pattern";
    }
    if (name == "--only") {
        return name + " needs an output's number or path";
    }
    if (name == "--backup") {
        return name + " needs a folder name";
    }
    if (name == "--filter") {
        return name + " needs exact or smooth";
    }
    if (name == "--sizes") {
        return name + " needs a list of sizes";
    }
    if (name == "--preset") {
        return name + " needs a preset name";
    }
    if (name == "--name" || name == "--app-name" || name == "--short-name") {
        return name + " needs a name";
    }
    if (name == "--start-url") {
        return name + " needs a URL such as /";
    }
    if (name == "--base-path") {
        return name + " needs a path such as /app/";
    }
    if (name == "--dark-background" || name == "--logo-scale") {
        return name + " needs a value";
    }
    if (name == "--background" || name == "--theme-color") {
        return name + " needs a colour such as #FFFFFF";
    }
    // What is left are the options that take a file, such as --resize-table, --config and
    // --foreground. A new option whose value is something else needs its own branch above, or its
    // message will ask for a file name.
    return name + " needs a file name";
}

// Options that belong to some commands only: given to another, they are refused rather than
// ignored, since a script that passes one expects it to act.
struct OptionOwners {
    // Used for the message only; whether the option is present is decided by the next field.
    const char* option;
    // Whether the row applies: the option was given and the command is not one of those exempted
    // by name. For an exempted command it is false, so the option passes without the command
    // appearing in the message.
    bool given;
    // An initializer_list does not own its strings' array. The array lives as long as the table
    // because the rows are initialised as plain aggregates in place; giving this struct a
    // constructor, or keeping a copy of a row beyond the table, would leave the list dangling.
    std::initializer_list<std::string_view> commands;
};

// Needs options.command to be set, so it must not run for a bare --help. The rows are tried in
// order and the first misplaced option throws, which makes the order of the table decide what is
// reported when several are wrong.
void check_option_owners(const Options& options) {
    const std::string_view command = options.command->name;
    // splash shares --filter, --sizes and --background with the commands that had them first;
    // their rows name those commands as they always did.
    const bool splash = command == "splash";
    // check shares --json with the refresh's commands in the same way.
    const bool check = command == "check";
    // lint shares --background and --legacy with preset, whose run it checks, in the same way.
    const bool lint = command == "lint";
    // For "lint --background #000000" the --background row is not given, as lint is exempt, and it
    // passes. For "scan --background #000000" the row is given and scan is not in its list, so the
    // message is "--background belongs to the preset command". --yes, --quiet and --help have no
    // row and are accepted with every command; --resize-table and --file-types are judged in
    // parse_command_line by uses_tables.
    const OptionOwners owners[] = {
        {"--filter",
         options.filter.has_value() && !splash,
         {"render", "table", "dir", "verify", "ico", "icns", "preset"}},
        {"--dark-background", options.dark_background.has_value(), {"splash"}},
        {"--logo-scale", options.logo_scale.has_value(), {"splash"}},
        {"--dry-run", options.dry_run, {"dir"}},
        {"--backup", options.backup.has_value(), {"dir"}},
        {"--force", options.force, {"restore"}},
        {"--skip-unchanged", options.skip_unchanged, {"dir", "table"}},
        {"--exclude", !options.exclude.empty(), {"scan", "dir", "verify"}},
        {"--keep-going", options.keep_going, {"dir"}},
        {"--json", options.json && !check, {"scan", "dir", "verify"}},
        {"--no-follow-links", options.no_follow_links, {"scan", "dir", "verify"}},
        {"--sizes", options.sizes.has_value() && !splash, {"ico"}},
        {"--name", options.icon_name.has_value() && !lint, {"preset"}},
        {"--background", options.background.has_value() && !splash && !lint, {"preset"}},
        {"--preset-file", options.preset_file.has_value(), {"preset"}},
        {"--legacy", options.legacy && !lint, {"preset"}},
        {"--preset", !options.presets.empty(), {"lint"}},
        {"--strict", options.strict, {"lint", "preset"}},
        {"--app-name", options.app_name.has_value(), {"preset"}},
        {"--short-name", options.short_name.has_value(), {"preset"}},
        {"--theme-color", options.theme_color.has_value(), {"preset"}},
        {"--start-url", options.start_url.has_value(), {"preset"}},
        {"--base-path", options.base_path.has_value(), {"preset"}},
        {"--foreground", options.foreground.has_value(), {"preset"}},
        {"--background-image", options.background_image.has_value(), {"preset"}},
        {"--monochrome", options.monochrome.has_value(), {"preset"}},
        {"--dark", options.dark.has_value(), {"preset"}},
        {"--tinted", options.tinted.has_value(), {"preset"}},
        {"--config", options.config.has_value(), {"build", "check"}},
        {"--only", !options.only.empty(), {"build"}},
        {"--list", options.list, {"build"}},
    };
    for (const OptionOwners& o : owners) {
        if (!o.given) {
            continue;
        }
        // One pass does two jobs, looking for the command and joining the names for the message,
        // so it runs to the end of the list even after a match.
        bool owned = false;
        std::string names;
        std::size_t i = 0;
        for (std::string_view name : o.commands) {
            owned = owned || name == command;
            if (i > 0) {
                // The separator goes before every name but the first, and the last one gets " and
                // ": for three names i is 1 and then 2, and 2 + 1 equals the size, which gives
                // "scan, dir and verify". Two names give "dir and table".
                names += i + 1 == o.commands.size() ? " and " : ", ";
            }
            names += name;
            ++i;
        }
        if (!owned) {
            throw UsageError(std::string(o.option) + " belongs to the " + names +
                             (o.commands.size() == 1 ? " command" : " commands"));
        }
    }
    // Both options are owned by dir alone, so past the loop above this can only be a dir run; with
    // another command the ownership message has already been thrown.
    if (options.dry_run && options.backup) {
        throw UsageError("--dry-run writes nothing, so there is nothing for --backup to keep");
    }
    // A malformed pattern is refused here, as a usage error, before refresh_options builds its
    // ExcludeRules from the same strings. The error text is put behind the option's name because
    // glob_error is handed the pattern alone.
    for (const std::string& pattern : options.exclude) {
        if (const std::optional<std::string> error = glob_error(pattern)) {
            throw UsageError("--exclude: " + *error);
        }
    }
}

} // namespace

// Takes the arguments without the program's name. The result does not depend on argv afterwards:
// its texts are copies and its command points into the static table of commands. Unless help is
// set, a returned Options has a command, an accepted number of non-empty arguments and no option
// that belongs to another command.
Options parse_command_line(const std::vector<std::string>& argv) {
    Options options;
    std::vector<std::string> words;
    std::string resize_table;
    std::string file_types;
    std::string filter;
    std::string backup;
    std::string sizes;
    std::string icon_name;
    std::string background;
    std::string preset_file;
    // The vector must be complete before add_options binds the values inside it: adding a row
    // later could move the strings and leave CLI11 writing to their old place. A new row also
    // needs its line in check_option_owners if the option is not for every command.
    std::vector<TextOptions> text_options = {
        {"--dark-background", &Options::dark_background, {}},
        {"--logo-scale", &Options::logo_scale, {}},
        {"--config", &Options::config, {}},
        {"--app-name", &Options::app_name, {}},
        {"--short-name", &Options::short_name, {}},
        {"--theme-color", &Options::theme_color, {}},
        {"--start-url", &Options::start_url, {}},
        {"--base-path", &Options::base_path, {}},
        {"--foreground", &Options::foreground, {}},
        {"--background-image", &Options::background_image, {}},
        {"--monochrome", &Options::monochrome, {}},
        {"--dark", &Options::dark, {}},
        {"--tinted", &Options::tinted, {}},
    };
    CLI::App app("tarnwick-batch");
    // Unknown options are collected rather than refused, to be named as before.
    app.allow_extras();
    // After this call the app holds references to options and to the locals above, so all of them
    // have to outlive the parse.
    add_options(app, options, words, resize_table, file_types, filter, backup, sizes, icon_name,
                background, preset_file, text_options);
    // CLI11 takes slot 0 as the program's name and does not parse it; without this entry the
    // command word itself would be lost. The other pointers borrow from argv, which is not changed
    // while they are in use.
    std::vector<const char*> c_argv{"tarnwick-batch"};
    for (const std::string& arg : argv) {
        c_argv.push_back(arg.c_str());
    }
    // ArgumentMismatch derives from ParseError, so its handler has to stand first; the other way
    // round the general one would catch it and the friendlier wording would not be used.
    try {
        app.parse(static_cast<int>(c_argv.size()), c_argv.data());
    } catch (const CLI::ArgumentMismatch& e) {
        // "NAME: 1 required TEXT missing".
        const std::string message = e.what();
        // The text before the first colon is the option's name: "--backup: 1 required TEXT
        // missing" is cut to "--backup" and becomes "--backup needs a folder name". This relies on
        // the way CLI11 words its message.
        throw UsageError(missing_value(message.substr(0, message.find(':'))));
    } catch (const CLI::ParseError& e) {
        // Other parse errors keep CLI11's own text but change type, so that callers have one
        // exception to handle for bad arguments.
        throw UsageError(e.what());
    }
    // The extras are the unknown options and the "--" that ended the options.
    for (const std::string& extra : app.remaining()) {
        // This comes before the arguments are counted, since the value after an unknown option is
        // taken as a word. In "scan DIR --foo x" the x would make two arguments, and the user
        // would read about their number instead of about --foo.
        if (extra != "--") {
            throw UsageError("unknown option " + escape_controls(extra));
        }
    }
    // Left empty when not given, which sends load_table to the window's settings folder and then
    // to the built-in rows; a file named here has to load.
    options.resize_table = file_option(app, "--resize-table", resize_table);
    options.file_types = file_option(app, "--file-types", file_types);
    if (app.count("--filter") != 0) {
        options.filter = ParseResampleMode(filter);
        // An unknown mode must be caught at once, because an empty filter later means "not given"
        // and each command would quietly use its own default: exact for render, smooth for ico.
        if (!options.filter) {
            throw UsageError("--filter takes exact or smooth, not \"" + escape_controls(filter) +
                             "\"");
        }
    }
    if (app.count("--backup") != 0) {
        // The same rule as in file_option, written out because the value is a folder and the
        // message says so.
        if (backup.empty()) {
            throw UsageError("--backup needs a folder name");
        }
        options.backup = backup;
    }
    options.preset_file = file_option(app, "--preset-file", preset_file);
    // The characters are compared as unsigned char so that names beyond ASCII pass: the first byte
    // of a UTF-8 "é" is 0xC3, which is -61 in a signed char and would count as below 0x20. 0x7F is
    // tested separately, as it lies above that range.
    if (app.count("--name") != 0) {
        if (icon_name.empty()) {
            throw UsageError("--name needs a name");
        }
        // The name becomes part of every file name of the set, and a control character makes a
        // name no one can type or see (a "/" is refused once the set is planned).
        if (std::any_of(icon_name.begin(), icon_name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
            throw UsageError("--name takes a file name without control characters, not \"" +
                             escape_controls(icon_name) + "\"");
        }
        options.icon_name = icon_name;
    }
    // Kept as text without a look at it. An empty value still sets the field, so it counts as
    // given for check_option_owners and does not turn into the default colour.
    if (app.count("--background") != 0) {
        options.background = background;
    }
    // Not parsed here because the form depends on the command: ico takes numbers such as 16,32 and
    // splash takes pairs such as 1242x2688. check_ico_args parses it for ico.
    if (app.count("--sizes") != 0) {
        options.sizes = sizes;
    }
    // Fields whose option was not given are left without a value, so a command can still tell "not
    // given" from "given as empty".
    for (const TextOptions& text : text_options) {
        if (app.count(text.name) != 0) {
            // The dot binds tighter than the pointer-to-member operator, so this reads as
            // options.*(text.field).
            options.*text.field = text.value;
        }
    }
    // The loop above has already stored --config as given; this second step adds the check for an
    // empty name and so must follow it. The "" stands in only when the option is absent, and
    // file_option then returns before it looks at the value.
    options.config = file_option(app, "--config", options.config.value_or(""));
    // These fields hold files too and get the check for an empty name that file_option makes,
    // working from the fields because the loop has filled them already.
    for (const auto field : {&Options::foreground, &Options::background_image, &Options::monochrome,
                             &Options::dark, &Options::tinted}) {
        if (options.*field && (options.*field)->empty()) {
            // Named as the option the field belongs to.
            const auto it = std::find_if(text_options.begin(), text_options.end(),
                                         [&](const TextOptions& t) { return t.field == field; });
            // The iterator is used without a test against the end, which holds because the five
            // fields listed above all have a row in text_options. A field added to that list needs
            // a row there as well.
            throw UsageError(std::string(it->name) + " needs a file name");
        }
    }
    // Help needs no command, so this returns with command null and args empty; the caller has to
    // test help before it touches either. The option values have been checked by now, so "--help
    // --filter foo" is still an error.
    if (options.help) {
        return options;
    }
    // Must come before words.front() below, which has no meaning on an empty vector.
    if (words.empty()) {
        throw UsageError("no command given");
    }

    // Points into the static command table, so the pointer stays valid for the whole run of the
    // program.
    const CommandSpec* command = find_command(words.front());
    if (command == nullptr) {
        throw UsageError("unknown command " + escape_controls(words.front()));
    }
    options.command = command;
    const std::string name(command->name);
    // The command word is dropped, so indexes start at its first argument: for "render logo.png 64
    // 32 out.png", args[0] is logo.png and args[3] is out.png.
    options.args.assign(words.begin() + 1, words.end());
    // init has a count of 1 with its last argument optional: "init" alone has 0 + 1 == 1 and is
    // accepted, while "init a b" has 2 and is refused. Adding on the left avoids taking 1 from a
    // count of 0, as presets has.
    const bool optional_arg_left_out =
        command->last_arg_optional && options.args.size() + 1 == command->arg_count;
    // The commands index options.args without testing its size, as run_render does with args[3],
    // and this is the check that permits it. A command with an optional last argument has to look
    // at the size itself.
    if (options.args.size() != command->arg_count && !optional_arg_left_out) {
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
    // Runs before the command's own check, so a misplaced option is reported before that check
    // looks at values or, as for dir, at folders on disk.
    check_option_owners(options);
    // Null for commands with nothing more to check up front. The checks index the arguments
    // directly, check_render_args up to args[2] and check_dir_args args[1], so they depend on the
    // count having been verified above.
    if (command->check_args != nullptr) {
        command->check_args(options);
    }
    // Decided by the command's uses_tables flag instead of a row in check_option_owners. The
    // message names the table command, the one entry of kCommands with that flag set; setting it
    // for another command means changing this text too.
    if ((options.resize_table || options.file_types) && !command->uses_tables) {
        throw UsageError("--resize-table and --file-types belong to the table command");
    }
    return options;
}

// Returns a string literal, so the pointer is valid for the whole program and must not be freed.
// Nothing builds this text from add_options or the command table: a changed option, default or
// exit status has to be changed here by hand.
const char* usage_text() {
    // A raw string: line breaks and indentation are printed as they stand, so the text starts
    // right after the parenthesis and its lines are not indented with the code. A closing
    // parenthesis directly followed by a double quote inside the text would end the literal early.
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
  verify SOURCE BASE_DIR
        Render SOURCE in memory at the size of every .png file under BASE_DIR and compare
        the pixels with the file; print the stale ones. Writes nothing. Exit status 0 when
        all are up to date, 1 when some are stale or do not load, 2 when it cannot check
        (the source does not load, a folder is missing or unreadable) or on bad arguments.
  restore BACKUP_DIR BASE_DIR
        Put back every file a dir --backup BACKUP_DIR run replaced, byte for byte, with
        its mode and modification time. Refuses, and restores nothing, when a file has
        changed since that run, unless --force is given.
  ico SOURCE OUTPUT.ico [--sizes LIST] [--filter exact|smooth]
        Write one Windows icon with a frame per size, each rendered from SOURCE at that
        size. LIST is a comma list of sizes from 1 to 256 (default 16,20,24,32,40,48,64,256).
  icns SOURCE OUTPUT.icns [--filter exact|smooth]
        Write one macOS icon file with every size from 16 to 1024 pixels.
  preset NAME SOURCE OUTPUT_DIR [--name ICON] [--background #RRGGBB] [--legacy]
                                [--filter exact|smooth] [--preset-file FILE] [--strict]
                                [--app-name NAME] [--short-name NAME] [--theme-color #RRGGBB]
                                [--start-url URL] [--base-path PATH] [--foreground FILE]
                                [--background-image FILE] [--monochrome FILE] [--dark FILE]
                                [--tinted FILE]
        Write the icon set one platform wants into OUTPUT_DIR (made when it does not
        exist): android, ios, macos, web, web-minimal, windows, msix or linux. With
        --preset-file the set comes from FILE and NAME only labels the run. OUTPUT_DIR is,
        for android, the module's src/main folder (res/ inside it, the store icon beside
        res/; a folder named res is taken as that res/); for macos, the folder that holds
        the asset catalog Assets.xcassets (the .icns beside it); for web and web-minimal,
        the folder the site serves at its root or at --base-path, with an installable
        manifest and head.html, whose links start at the site's root; for linux,
        $XDG_DATA_HOME/icons (it needs no icon cache) or /usr/share/icons.
  presets
        List the built-in presets, one a line with what each makes.
  lint SOURCE [--preset NAME]... [--background #RRGGBB] [--legacy] [--strict]
        Measure SOURCE against the rules of each named built-in preset (every one when
        none is named) and print one warning a line, with the numbers: a logo outside a
        safe zone or mask, a source smaller than its largest picture, not square, covering
        little of its canvas, or transparent where a picture is flattened. preset prints
        the same warnings to standard error before it writes. Exit status 0, also with
        warnings; with --strict 1 when there is any; 2 on bad arguments or a bad source.
  splash SOURCE OUTPUT_DIR --sizes WxH,...
        Write a splash screen of every size into OUTPUT_DIR (made when it does not exist):
        SOURCE fitted into a square of --logo-scale times the short side, centred on the
        --background colour, as splash-WxH.png; with --dark-background also on that colour
        as splash-WxH-dark.png. Every file is opaque.
  build [--config FILE] [--only OUTPUT]... [--list]
        Make every output of the project file, tarnwick.toml (docs/project-file.md): each
        is one run of the preset, ico, icns, splash, table or dir command, planned with
        that command's checks before anything is written. A file whose bytes would not
        change is left alone, so a second build writes nothing.
  check [--config FILE] [--json]
        Render every output of the project file in memory and compare it with the disk;
        print each stale, missing or unused file. Writes nothing. Exit status 0 when all
        are up to date, 1 when some are stale or missing, 2 when it cannot check.
  init [SRC]
        Write a commented tarnwick.toml in the working folder with SRC as the source and
        an output for each icon set found under the folder (an Android res/ with mipmap-*
        folders, an .xcassets with an AppIcon.appiconset, a web manifest, an .ico). Never
        replaces a tarnwick.toml.

SOURCE is a PNG, JPEG, WebP or SVG file, told apart by its content. An SVG is drawn from
the vector at each target's size with --filter smooth; with exact it is drawn once (at its
own size, or at the largest fitted target size when it has none) and then resampled.

Options:
  --resize-table FILE  read the resize table from FILE (table command)
  --file-types FILE    read the file-type table from FILE (table command)
  --filter MODE        how the source is resampled (render, table, dir, verify: default
                       exact; ico, icns, preset, splash: default smooth):
                         exact   bilinear from the 2 x 2 nearest source pixels, the bytes
                                 the window has always written
                         smooth  every source pixel counted by its coverage, on
                                 premultiplied colour: smooth, halo-free small icons
  --dry-run            dir: print the plan (each file, its size and what the run would
                       do, then a summary) and write nothing; no question is asked
  --backup DIR         dir: copy each file to DIR before it is replaced, and record it in
                       DIR/manifest.json for restore; DIR must be outside BASE_DIR and
                       must not hold a manifest yet
  --skip-unchanged     dir, table: leave alone a file whose new bytes equal its bytes
                       on disk, so its modification time stays
  --exclude GLOB       scan, dir, verify: leave out the files whose path below BASE_DIR,
                       or one of whose folders, matches GLOB (* and ? within a name,
                       [...] one of a set, ** any number of folders; repeatable)
  --keep-going         dir: go on past files that do not load or cannot be written, and
                       list them all at the end (exit status 1)
  --json               scan, dir, verify: one JSON object a line on standard output
                       (path, width, height, action, message), then a summary object
                       (scan: action found, and no summary); check: one object a file
                       (output, kind, path, state, message), then a summary object
  --no-follow-links    scan, dir, verify: do not walk folders reached through a link,
                       and leave alone files that are links
  --force              restore: overwrite files changed since the refresh
  --sizes LIST         ico: the frame sizes; splash: the splash sizes, WxH,... such as
                       1242x2688,2048x2732
  --name ICON          preset, lint: the name of the files (default ic_launcher on
                       Android, icon elsewhere); web: the app's name, unless --app-name
  --background COLOUR  preset, lint: the colour behind flattened and adaptive icons; splash: the
                       background; #RRGGBB (default #FFFFFF, white)
  --dark-background COLOUR
                       splash: a second splash of every size on this colour, named -dark
  --logo-scale S       splash: the logo's square as a share of the short side, above 0
                       and at most 1 (default 0.25)
  --legacy             preset ios: every iPhone and iPad size as well (lint: checked too)
  --preset-file FILE   preset: run the preset of FILE instead of a built-in one
  --app-name NAME      preset web: the app's name in the manifest (default --name, else
                       SOURCE's file name without its extension)
  --short-name NAME    preset web: the app's short name (default its name)
  --theme-color COLOUR preset web: the manifest's theme_color, #RRGGBB (default --background)
  --start-url URL      preset web: the manifest's start_url and id (default the base path)
  --base-path PATH     preset web: where the site serves OUTPUT_DIR, such as /app/ (default
                       /): the start of head.html's links; it starts and ends with /
  --preset NAME        lint: check against the rules of this built-in preset (repeatable)
  --strict             lint: exit with 1 when there is a warning; preset: stop before
                       anything is written when there is a warning
  --foreground FILE    preset: the adaptive icon's foreground (android) and the maskable
                       icon (web, web-minimal) drawn from FILE instead of SOURCE; with it
                       or --background-image, the legacy and round icons (android) are
                       that layer over the background
  --background-image FILE
                       preset: the adaptive icon's background layer (android) drawn from
                       FILE instead of the --background colour, and the maskable icon
                       (web, web-minimal) the foreground over it
  --monochrome FILE    preset: the themed icon's monochrome layer (android) and the
                       monochrome icon (web, web-minimal) drawn from FILE
  --dark FILE          preset ios: the dark app icon drawn from FILE
  --tinted FILE        preset ios: the tinted app icon drawn from FILE (in greys)
  --config FILE        build, check: the project file (default: tarnwick.toml in the
                       working folder or the nearest folder above it)
  --only OUTPUT        build: only this output, by its number (1 for the first) or its
                       path; repeatable
  --list               build: print the files the build reads (input PATH) and writes
                       (output PATH), and write nothing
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

The table and dir commands render ahead on one worker thread per core, and the ico, icns
and preset commands render their frames and pictures on as many; the environment variable
TARNWICK_WORKERS=N sets the number (0 renders each target only when its turn comes). The
files written are the same whatever the number. TARNWICK_SVG_DRAW_SECONDS=S sets the longest
one draw of an SVG source may take (default 30) before it fails.

A dry run exits with 1 when the plan holds a file that would fail. The plan's actions are
refresh, skip (the source image, a link not followed, unchanged) and fail; stop is a failure
at which the run would end (no --keep-going).

Exit status: 0 done, 1 an error or a cancelled job, 2 bad arguments, bad input of the ico,
icns and preset commands (a source that does not load, a missing folder, a bad preset file)
or no way to confirm; build and check end with 2 for a project file with a mistake (named
FILE:LINE:COLUMN with its key) before anything is written.
)";
}

} // namespace tarnwick::cli
