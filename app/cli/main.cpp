// tarnwick-batch: the two batch jobs and a single render, without the window, for scripts and
// continuous integration. The commands are the table in commands.cpp.

#include <cstdio>
#include <new>

#include "app/cli/commands.h"
#include "app/cli/program.h"

int main(int argc, char** argv) {
    // The commands report a failed allocation themselves; this catches one while the arguments
    // are read or a message is made, which would otherwise end the program with an abort. The
    // text is a literal, so printing it allocates nothing.
    try {
        return tarnwick::cli::run_program(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("Out of memory.\n", stderr);
        return tarnwick::cli::kExitJobError;
    }
}
