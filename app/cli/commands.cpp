#include "app/cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/command_line.h"
#include "app/cli/console_host.h"
#include "app/cli/console_output.h"
#include "jobs/directory_batch.h"
#include "jobs/preset.h"
#include "jobs/table_batch.h"
#include "jobs/target_writer.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/settings_location.h"
#include "raster/icon_container.h"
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
    TPngImage source;
    source.LoadFromFile(options.args[0]);
    TargetWriter writer(source, [&output](const std::string& text) { output.status(text); });
    writer.options.mode = options.filter.value_or(ResampleMode::Exact);
    writer.write({OutputKind::Png, *parse_int32(options.args[1]), *parse_int32(options.args[2]),
                  options.args[3]});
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

void check_ico_args(const Options& options) {
    if (options.sizes) {
        try {
            ParseIconSizes(*options.sizes);
        } catch (const Error& e) {
            throw UsageError(e.what());
        }
    }
}

// The folder a new file goes into must be there: a command that writes one file never makes
// folders, so a mistyped path fails before any work rather than after it.
void check_target_folder(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        throw Error("The folder \"" + folder.string() + "\" of " + path + " does not exist");
    }
}

// One container file from a source: bad input (a source that does not load, a missing folder)
// is the caller's to fix, so it ends with the usage status before anything is rendered.
int write_container(const Options& options, ConsoleOutput& output, Target target) {
    TPngImage source;
    try {
        source.LoadFromFile(options.args[0]);
        check_target_folder(options.args[1]);
    } catch (const Error& e) {
        output.message(with_full_stop(e.what()));
        return kExitUsage;
    }
    TargetWriter writer(source, [&output](const std::string& text) { output.status(text); });
    writer.options.mode = options.filter.value_or(ResampleMode::Smooth);
    target.path = options.args[1];
    writer.write(target);
    return kExitDone;
}

int run_ico(const Options& options, ConsoleOutput& output) {
    Target target{OutputKind::MultiSizeIcon, 0, 0, {}};
    if (options.sizes) {
        target.sizes = ParseIconSizes(*options.sizes);
    }
    return write_container(options, output, std::move(target));
}

int run_icns(const Options& options, ConsoleOutput& output) {
    return write_container(options, output, Target{OutputKind::Icns, 0, 0, {}});
}

// A preset run is planned whole, and the source loaded, before anything is written: every
// mistake of the input ends with the usage status and leaves OUTDIR as it was.
int run_preset(const Options& options, ConsoleOutput& output) {
    PresetPlan plan;
    TPngImage source;
    try {
        const Preset preset = options.preset_file ? LoadPresetFile(*options.preset_file)
                                                  : LoadBuiltInPreset(options.args[0]);
        PresetRunOptions run;
        run.icon_name = options.icon_name.value_or("");
        run.background = options.background.value_or("#FFFFFF");
        run.legacy = options.legacy;
        run.mode = options.filter.value_or(ResampleMode::Smooth);
        plan = PlanPreset(preset, run, options.args[2]);
        source.LoadFromFile(options.args[1]);
    } catch (const Error& e) {
        output.message(with_full_stop(e.what()));
        return kExitUsage;
    }
    // The run tells one line a file; the writer's own lines (one a frame) would only repeat it.
    TargetWriter writer(source, [](const std::string&) {});
    RunPresetPlan(plan, writer, [&output](const std::string& text) { output.status(text); });
    return kExitDone;
}

int run_presets(const Options&, ConsoleOutput&) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t widest = 0;
    for (const std::string& name : BuiltInPresetNames()) {
        rows.emplace_back(name, LoadBuiltInPreset(name).description);
        widest = std::max(widest, name.size());
    }
    for (const auto& [name, description] : rows) {
        std::printf("%-*s  %s\n", static_cast<int>(widest), name.c_str(), description.c_str());
    }
    return kExitDone;
}

constexpr CommandSpec kCommands[] = {
    // name     args  confirms shows_progress uses_tables takes_filter check_args    run
    {"render", 4, false, false, false, true, check_render_args, run_render},
    {"table", 2, true, true, true, true, nullptr, run_table},
    {"scan", 1, false, true, false, false, nullptr, run_scan},
    {"dir", 2, true, true, false, true, nullptr, run_dir},
    {"ico", 2, false, false, false, true, check_ico_args, run_ico},
    {"icns", 2, false, false, false, true, nullptr, run_icns},
    {"preset", 3, false, false, false, true, nullptr, run_preset},
    {"presets", 0, false, false, false, false, nullptr, run_presets},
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
