#pragma once

// The commands of the project file (jobs/project_file.h):
//   build [--config FILE] [--only INDEX|PATH]... [--list]
//   check [--config FILE] [--json]
//   init [SRC]
// Every output is turned into its command's options by the command line's own parser and planned
// by the command's own steps, so it makes the files and bytes that command line makes. build and
// check are in project_commands.cpp, init in init_command.cpp.

namespace tarnwick::cli {

class ConsoleOutput;
struct Options;

int run_build(const Options& options, ConsoleOutput& output);
int run_check(const Options& options, ConsoleOutput& output);
int run_init(const Options& options, ConsoleOutput& output);

} // namespace tarnwick::cli
