#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "jobs/preset.h"

namespace tarnwick::cli {

class ConsoleOutput;
struct Options;

// One command of tarnwick-batch: its name, what its arguments must be, and a short function over
// jobs/ that runs it. A new command is one row of the table in commands.cpp, its function there,
// and its lines in the usage text.
struct CommandSpec {
    std::string_view name;
    std::size_t arg_count;
    // Asks before it writes: without a terminal to answer on it runs only with --yes.
    bool confirms = false;
    // Draws a progress line when standard error is a terminal.
    bool shows_progress = false;
    // Reads the resize and file-type tables (--resize-table, --file-types).
    bool uses_tables = false;
    // Checks of the arguments beyond their count; raises UsageError. May be null.
    void (*check_args)(const Options& options) = nullptr;
    // Returns the exit status.
    int (*run)(const Options& options, ConsoleOutput& output) = nullptr;
    // The last of the arguments may be left out (init [SRC]).
    bool last_arg_optional = false;
};

std::span<const CommandSpec> commands();
// The command called `name`, or null.
const CommandSpec* find_command(std::string_view name);

// The preset command's plan from its options, which build and check make for a project's preset
// outputs (app/cli/project_commands.h). Raises Error for bad input.
struct PresetCommandPlan {
    Preset preset;
    PresetPlan plan;
};
// `vector_source`: whether SOURCE is an SVG, when the caller knows; else told by its first bytes.
PresetCommandPlan plan_preset_command(const Options& options,
                                      std::optional<bool> vector_source = std::nullopt);
// Called after each file a dir refresh has dealt with. Never set in tarnwick-batch: only the
// test build that kills a refresh half-way sets it (tests/app/killable_batch_main.cpp).
void set_refresh_file_hook(std::function<void()> hook);

inline constexpr int kExitDone = 0;
inline constexpr int kExitJobError = 1;
inline constexpr int kExitUsage = 2;

} // namespace tarnwick::cli
