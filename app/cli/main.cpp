// tarnwick-batch: the two batch jobs and a single render, without the window, for scripts and
// continuous integration. The commands are the table in commands.cpp.

#include "app/cli/program.h"

int main(int argc, char** argv) {
    return tarnwick::cli::run_program(argc, argv);
}
