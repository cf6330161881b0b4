#include "app/cli/command_line.h"

#include <charconv>

namespace tarnwick::cli {

namespace {

struct CommandInfo {
    const char* name;
    Command command;
    std::size_t arg_count;
};

constexpr CommandInfo kCommands[] = {
    {"render", Command::Render, 4},
    {"table", Command::Table, 2},
    {"scan", Command::Scan, 1},
    {"dir", Command::Dir, 2},
};

} // namespace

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

Options parse_command_line(const std::vector<std::string>& argv) {
    Options options;
    std::vector<std::string> words;
    bool options_ended = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (options_ended || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const bool takes_file = name == "--resize-table" || name == "--file-types";
        if (takes_file) {
            if (!value) {
                if (i + 1 >= argv.size()) {
                    throw UsageError(name + " needs a file name");
                }
                value = argv[++i];
            }
            if (value->empty()) {
                throw UsageError(name + " needs a file name");
            }
            (name == "--resize-table" ? options.resize_table : options.file_types) = *value;
            continue;
        }
        if (value) {
            throw UsageError(name + " takes no value");
        }
        if (name == "--help") {
            options.help = true;
        } else if (name == "--yes") {
            options.yes = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    if (options.help) {
        return options;
    }
    if (words.empty()) {
        throw UsageError("no command given");
    }

    const CommandInfo* info = nullptr;
    for (const CommandInfo& candidate : kCommands) {
        if (words.front() == candidate.name) {
            info = &candidate;
        }
    }
    if (info == nullptr) {
        throw UsageError("unknown command " + words.front());
    }
    options.command = info->command;
    options.args.assign(words.begin() + 1, words.end());
    if (options.args.size() != info->arg_count) {
        throw UsageError(std::string(info->name) + " takes " + std::to_string(info->arg_count) +
                         (info->arg_count == 1 ? " argument" : " arguments"));
    }
    for (const std::string& arg : options.args) {
        // An empty directory text would mean the root directory to the jobs; on a command line
        // it is far more likely an unset variable.
        if (arg.empty()) {
            throw UsageError(std::string(info->name) + " needs non-empty arguments");
        }
    }
    if (options.command == Command::Render) {
        for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
            if (!parse_int32(options.args[i])) {
                throw UsageError((i == 1 ? "WIDTH" : "HEIGHT") +
                                 std::string(" must be a whole number, not ") + options.args[i]);
            }
        }
    }
    if ((options.resize_table || options.file_types) && options.command != Command::Table) {
        throw UsageError("--resize-table and --file-types belong to the table command");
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

Options:
  --resize-table FILE  read the resize table from FILE (table command)
  --file-types FILE    read the file-type table from FILE (table command)
  --yes                answer OK to the confirmation question without asking
  --quiet              print nothing but errors
  --help               print this text

Without --resize-table and --file-types, the table command reads resizetable.dat and
filetypes.dat beside this program when they exist, else it uses the built-in tables. The
tool never writes those files.

table and dir ask before they write: press Enter (or answer y) for OK; an answer starting
with n, or the end of input, cancels and nothing is written. Without a terminal to ask on,
they run only with --yes.

Status lines go to standard error; on a terminal a progress line replaces them.

Exit status: 0 done, 1 an error or a cancelled job, 2 bad arguments or no way to confirm.
)";
}

} // namespace tarnwick::cli
