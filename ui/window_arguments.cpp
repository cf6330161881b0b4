/*
 * Sorts the command line into flags, one file or an error in a single pass that stops at the first
 * error, and holds the usage text.
 */
#include "ui/window_arguments.h"

namespace tarnwick {

WindowArguments parse_window_arguments(const QStringList& args) {
    WindowArguments result;
    bool options_ended = false;
    for (const QString& arg : args) {
        if (!options_ended && arg == "--") {
            options_ended = true;
        } else if (!options_ended && arg == "--version") {
            result.version = true;
        } else if (!options_ended && arg == "--help") {
            result.help = true;
        } else if (!options_ended && arg.size() > 1 && arg.startsWith('-')) {
            // A lone "-" is too short to count as an option and is taken as the file; after "--",
            // so is "-a.png". Flags seen before the error stay set.
            result.error = "unknown option " + arg;
            return result;
        } else if (result.file) {
            result.error = "only one FILE can be opened";
            return result;
        } else if (arg.isEmpty()) {
            result.error = "FILE must not be empty";
            return result;
        } else {
            result.file = arg;
        }
    }
    return result;
}

const char* window_usage_text() {
    return R"(Usage: tarnwick [--version] [--help] [--] [FILE]

Starts the Tarnwick window. FILE, a PNG, JPEG, WebP or SVG picture, is loaded as the source
as if it had been dropped on the window.

Exit status: 0, or 2 for bad arguments.
)";
}

} // namespace tarnwick
