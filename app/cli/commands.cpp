#include "app/cli/commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/console_host.h"
#include "app/cli/console_output.h"
#include "app/cli/splash_command.h"
#include "jobs/directory_batch.h"
#include "jobs/source_loader.h"
#include "jobs/table_batch.h"
#include "jobs/target_writer.h"
#include "platform/paths.h"
#include "platform/settings_location.h"
#include "raster/png_image.h"
#include "tables/default_tables.h"

namespace tarnwick::cli {

namespace {

// A table named on the command line must load; one in the window's settings folder is read when
// it is there, as the window reads it; otherwise the built-in rows stand.
void load_table(MemTable& table, const std::optional<std::string>& named, const char* file_name) {
    if (named) {
        table.LoadFromBinaryFile(*named);
        return;
    }
    const std::string beside = settings_dir() + file_name;
    std::error_code ignored;
    if (std::filesystem::exists(beside, ignored)) {
        table.LoadFromBinaryFile(beside);
    }
}

// How a job over the console host ends: a cancelled confirmation is a failure to scripts.
int finish_job(const ConsoleHost& host, ConsoleOutput& output) {
    if (host.Cancelled()) {
        output.message("Cancelled.");
        return kExitJobError;
    }
    output.finish();
    return kExitDone;
}

void check_render_args(const Options& options) {
    for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
        if (!parse_int32(options.args[i])) {
            throw UsageError((i == 1 ? "WIDTH" : "HEIGHT") +
                             std::string(" must be a whole number, not ") + options.args[i]);
        }
    }
}

int run_render(const Options& options, ConsoleOutput& output) {
    LoadedSource source = LoadSourceFile(options.args[0]);
    TargetWriter writer(source.picture,
                        [&output](const std::string& text) { output.status(text); });
    writer.vector = std::move(source.vector);
    writer.options.mode = options.filter.value_or(ResampleMode::Exact);
    const std::int32_t width = *parse_int32(options.args[1]);
    const std::int32_t height = *parse_int32(options.args[2]);
    writer.begin_run([&] { return std::vector<TargetSize>{{width, height}}; });
    writer.write({OutputKind::Png, width, height, options.args[3]});
    return kExitDone;
}

int run_table(const Options& options, ConsoleOutput& output) {
    ConsoleHost host(output, options.yes);
    auto resize_table = MakeResizeTable();
    auto file_type_table = MakeFileTypeTable();
    load_table(*resize_table, options.resize_table, "resizetable.dat");
    load_table(*file_type_table, options.file_types, "filetypes.dat");
    host.SetTables(std::move(resize_table), std::move(file_type_table));
    host.LoadSource(options.args[0]);
    host.SetOutputDirectory(options.args[1]);
    host.CreateOutputDirectoryWhenMissing();
    host.Writer().options.mode = options.filter.value_or(ResampleMode::Exact);
    run_table_batch(host, host.Writer());
    return finish_job(host, output);
}

int run_scan(const Options& options, ConsoleOutput& output) {
    ConsoleHost host(output, options.yes);
    host.SetBaseDirectory(options.args[0]);
    run_directory_scan(host);
    output.end_line(false);
    for (const std::string& path : host.Files()) {
        std::printf("%s\n", path.c_str());
    }
    return finish_job(host, output);
}

int run_dir(const Options& options, ConsoleOutput& output) {
    ConsoleHost host(output, options.yes);
    host.LoadSource(options.args[0]);
    host.SetBaseDirectory(options.args[1]);
    run_directory_scan(host);
    host.Writer().options.mode = options.filter.value_or(ResampleMode::Exact);
    run_directory_batch(host, host.Writer());
    return finish_job(host, output);
}

constexpr CommandSpec kCommands[] = {
    // name     args  confirms shows_progress uses_tables takes_filter check_args    run
    {"render", 4, false, false, false, true, check_render_args, run_render},
    {"table", 2, true, true, true, true, nullptr, run_table},
    {"scan", 1, false, true, false, false, nullptr, run_scan},
    {"dir", 2, true, true, false, true, nullptr, run_dir},
    {"splash", 2, false, false, false, true, check_splash_args, run_splash, true},
};

} // namespace

std::span<const CommandSpec> commands() {
    return kCommands;
}

const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace tarnwick::cli
