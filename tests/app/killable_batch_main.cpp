// tarnwick-batch with one fault for the tests: TARNWICK_KILL_AFTER_FILES=N kills the process,
// as a crash or a power cut would, right after the Nth file a dir refresh has dealt with. Built
// for the tests only and never installed, so the shipped tool has no such way to end.

#include <csignal>
#include <cstdlib>
#include <optional>

#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/program.h"

int main(int argc, char** argv) {
    if (const char* after = std::getenv("TARNWICK_KILL_AFTER_FILES")) {
        const std::optional<int> limit = tarnwick::cli::parse_int32(after);
        if (limit && *limit > 0) {
            tarnwick::cli::set_refresh_file_hook([limit = *limit, done = 0]() mutable {
                if (++done == limit) {
                    std::raise(SIGKILL);
                }
            });
        }
    }
    return tarnwick::cli::run_program(argc, argv);
}
