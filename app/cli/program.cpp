/*
 * Turns the program's arguments into one command's run and an exit code. run_program answers
 * --version itself and hands everything else to run, which parses, deals with help and
 * confirmation, picks how status is shown and then calls the command. What a command throws as a
 * standard exception becomes a message and an exit code here, while an allocation failure during
 * parsing passes through to the caller.
 */
#include "app/cli/program.h"

#include <cstdio>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/console_host.h"
#include "app/cli/console_output.h"
#include "platform/error.h"
#include "platform/version.h"

namespace tarnwick::cli {

namespace {

int run(const std::vector<std::string>& args) {
    Options options;
    try {
        options = parse_command_line(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tarnwick-batch: %s\n\n%s", e.what(), usage_text());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(usage_text(), stdout);
        return kExitDone;
    }
    const CommandSpec& command = *options.command;

    // A dry run asks nothing: it writes nothing.
    if (command.confirms && !options.yes && !options.dry_run && ::isatty(STDIN_FILENO) == 0) {
        // Refused before anything is read, so a script learns of it at once and nothing changes.
        std::fprintf(stderr,
                     "tarnwick-batch: the %s command asks before it writes, and standard input "
                     "is not a terminal to answer on; pass --yes to answer OK.\n",
                     std::string(command.name).c_str());
        return kExitUsage;
    }

    // Quiet wins over the rest. The bar needs a command that shows progress and a terminal on
    // standard error, so redirecting that to a log gives plain lines.
    StatusMode mode = StatusMode::Lines;
    if (options.quiet) {
        mode = StatusMode::Quiet;
    } else if (command.shows_progress && ::isatty(STDERR_FILENO) != 0) {
        mode = StatusMode::Bar;
    }
    ConsoleOutput output(mode);

    // Handlers are tried in order: std::bad_alloc is itself a std::exception, so it must stay
    // above the general one.
    try {
        return command.run(options, output);
    } catch (const NoTerminal& e) {
        output.message(std::string("tarnwick-batch: ") + e.what() + ".");
        return kExitUsage;
    } catch (const SilentAbort&) {
        // Prints no text, but an open progress line is ended so the shell prompt starts on its own
        // line.
        output.end_line(true);
        return kExitJobError;
    } catch (const std::bad_alloc&) {
        output.message("Out of memory.");
        return kExitJobError;
    } catch (const std::exception& e) {
        output.message(with_full_stop(e.what()));
        return kExitJobError;
    }
}

} // namespace

int run_program(int argc, char** argv) {
    // Skips the program name; an argc of 0 gives an empty list.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // --version answers wherever it stands among the options, before anything else is checked.
    for (const std::string& arg : args) {
        // After "--" a "--version" is an operand, left for the parser.
        if (arg == "--") {
            break;
        }
        if (arg == "--version") {
            std::printf("tarnwick-batch %s\n", kVersion);
            return 0;
        }
    }
    return run(args);
}

} // namespace tarnwick::cli
