#include "app/cli/commands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/console_host.h"
#include "app/cli/console_output.h"
#include "app/cli/lint_command.h"
#include "app/cli/project_commands.h"
#include "app/cli/splash_command.h"
#include "jobs/backup.h"
#include "jobs/directory_batch.h"
#include "jobs/path_glob.h"
#include "jobs/preset.h"
#include "jobs/refresh.h"
#include "jobs/source_loader.h"
#include "jobs/table_batch.h"
#include "jobs/target_writer.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings_location.h"
#include "platform/text.h"
#include "raster/icon_container.h"
#include "raster/layer_stack.h"
#include "raster/png_image.h"
#include "raster/source.h"
#include "tables/default_tables.h"

namespace tarnwick::cli {

namespace {

std::function<void()>& refresh_file_hook() {
    static std::function<void()> hook;
    return hook;
}

// A table named on the command line must load; one in the window's settings folder is read when
// it is there, as the window reads it; otherwise the built-in rows stand.
void load_table(MemTable& table, const std::optional<std::string>& named, const char* file_name) {
    // The caller passes a table that already holds the built-in rows, so doing nothing is a valid
    // outcome. A named file returns at once, and the settings folder is then not looked at.
    if (named) {
        table.LoadFromBinaryFile(*named);
        return;
    }
    // Plain concatenation, so it counts on settings_dir() ending with a separator.
    const std::string beside = settings_dir() + file_name;
    std::error_code ignored;
    // The overload with an error code does not throw: a folder that cannot be examined counts as
    // having no file, and the built-in rows stay.
    if (std::filesystem::exists(beside, ignored)) {
        table.LoadFromBinaryFile(beside);
    }
}

// SIGINT and SIGTERM during a refresh only ask it to stop: it ends after the file it is writing,
// so that no temporary is left in the tree or the backup and the journal is closed.
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void ask_to_stop(int signal) {
    g_stop_signal = signal;
}

void stop_on_signals() {
    struct sigaction action {};
    action.sa_handler = ask_to_stop;
    sigemptyset(&action.sa_mask);
    // A second signal ends the program at once, as a user pressing Ctrl-C again expects.
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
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

// Tests the form of the two numbers only, not their sign or size. It is what allows run_render to
// dereference the results of parse_int32 without a test.
void check_render_args(const Options& options) {
    for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
        if (!parse_int32(options.args[i])) {
            throw UsageError((i == 1 ? "WIDTH" : "HEIGHT") +
                             std::string(" must be a whole number, not ") + options.args[i]);
        }
    }
}

// Renders one file without a host: load, set up the writer, announce the size, write. Nothing is
// asked, and a failure to load or write leaves as an exception.
int run_render(const Options& options, ConsoleOutput& output) {
    LoadedSource source = LoadSourceFile(options.args[0]);
    TargetWriter writer(source.picture,
                        [&output](const std::string& text) { output.status(text); });
    // Moved because nothing below reads source.vector again, whereas `source` itself has to stay
    // until the write is done.
    writer.vector = std::move(source.vector);
    writer.options.mode = options.filter.value_or(ResampleMode::Exact);
    const std::int32_t width = *parse_int32(options.args[1]);
    const std::int32_t height = *parse_int32(options.args[2]);
    // begin_run gets a function that lists the sizes to come and must precede the write; here the
    // list holds the one size that the next line writes.
    writer.begin_run([&] { return std::vector<TargetSize>{{width, height}}; });
    writer.write({OutputKind::Png, width, height, options.args[3]});
    return kExitDone;
}

int run_table(const Options& options, ConsoleOutput& output) {
    ConsoleHost host(output, options.yes);
    host.Writer().options.skip_unchanged = options.skip_unchanged;
    auto resize_table = MakeResizeTable();
    auto file_type_table = MakeFileTypeTable();
    load_table(*resize_table, options.resize_table, "resizetable.dat");
    load_table(*file_type_table, options.file_types, "filetypes.dat");
    host.SetTables(std::move(resize_table), std::move(file_type_table));
    host.LoadSource(options.args[0]);
    host.SetOutputDirectory(options.args[1]);
    host.CreateOutputDirectoryWhenMissing();
    host.Writer().options.mode = options.filter.value_or(ResampleMode::Exact);
    run_table_batch(host, host.Writer(), {.refuse_blank_output = true});
    return finish_job(host, output);
}

RefreshOptions refresh_options(const Options& options) {
    RefreshOptions refresh;
    refresh.scan.exclude = ExcludeRules(options.exclude);
    refresh.scan.follow_links = !options.no_follow_links;
    refresh.skip_unchanged = options.skip_unchanged;
    refresh.keep_going = options.keep_going;
    refresh.backup_dir = options.backup;
    refresh.after_file = refresh_file_hook();
    return refresh;
}

// The flush matters when standard output is a pipe or a file, where lines would otherwise be held
// back in a buffer: a reader sees each one as soon as its file is done.
void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// stat follows links, so a link to a folder counts as a folder. A path that does not exist or
// cannot be examined gives false.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void check_dir_args(const Options& options) {
    if (options.backup) {
        const std::string& backup = *options.backup;
        if (path_is_within(backup, options.args[1])) {
            throw UsageError("the backup folder " + escape_controls(backup) + " is inside " +
                             escape_controls(options.args[1]) +
                             ", where the refresh would find its copies; choose a folder "
                             "outside it");
        }
        if (stamp_file(join_path(backup, kManifestName))) {
            throw UsageError("the backup folder " + escape_controls(backup) +
                             " already holds a manifest.json, the undo of an earlier refresh; "
                             "choose another folder");
        }
        try {
            check_backup_folder(backup);
        } catch (const Error& e) {
            throw UsageError(e.what());
        }
    }
}

// A SOURCE or BASE_DIR that is not there leaves verify unable to check, which a script tells
// from its summary and exit status, not from the usage text.
void check_verify_paths(const Options& options) {
    struct stat st {};
    if (::stat(options.args[0].c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        throw Error("verify: SOURCE " + escape_controls(options.args[0]) + " is not a file");
    }
    if (!is_directory(options.args[1])) {
        throw Error("verify: BASE_DIR " + escape_controls(options.args[1]) + " is not a folder");
    }
}

void check_restore_args(const Options& options) {
    if (!stamp_file(join_path(options.args[0], kManifestName))) {
        throw UsageError("restore: " + escape_controls(options.args[0]) + " holds no " +
                         kManifestName);
    }
    if (!is_directory(options.args[1])) {
        throw UsageError("restore: BASE_DIR " + escape_controls(options.args[1]) +
                         " is not a folder");
    }
}

// Lists files without loading a source. The paths are printed after the walk has finished and not
// while it runs, so progress output and results do not mix.
int run_scan(const Options& options, ConsoleOutput& output) {
    ConsoleHost host(output, options.yes);
    host.SetBaseDirectory(options.args[0]);
    const RefreshOptions refresh = refresh_options(options);
    run_directory_scan(host, refresh.scan);
    output.end_line(false);
    for (const std::string& path : host.Files()) {
        // The one shape of every line; a scan reads no file, so it knows no size.
        print_line(options.json
                       ? nlohmann::ordered_json{{"path", path},
                                                {"width", 0},
                                                {"height", 0},
                                                {"action", "found"},
                                                {"message", ""}}
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                       : path);
    }
    return finish_job(host, output);
}

// Without any of the refresh's options, the batch's own run, as the window has it.
bool is_plain_dir(const Options& options) {
    // dry_run and json are tested by hand because refresh_options does not carry them over. --yes,
    // --quiet and --filter do not count, so a run with only those is still plain.
    return !options.dry_run && !options.json && !refresh_options(options).any();
}

// Prints what the refresh would do without calling the refresh itself. The number of excluded
// files is taken from the scan, since they are counted there and not among the plan's entries.
int run_dry(ConsoleHost& host, const Options& options, const RefreshOptions& refresh,
            const ScanSummary& scan, ConsoleOutput& output) {
    output.end_line(false);
    PlanSummary summary;
    summary.excluded = scan.excluded;
    for (const PlanEntry& entry : make_refresh_plan(host, host.Writer(), refresh)) {
        summary.count(entry);
        print_line(options.json ? plan_json(entry) : plan_line(entry));
    }
    print_line(options.json ? summary_json(summary) : summary_line(summary, true));
    // A planned failure sets the status, so a script can try a run first and go on only when this
    // returns 0.
    return summary.fail > 0 ? kExitJobError : kExitDone;
}

int run_dir(const Options& options, ConsoleOutput& output) {
    ConsoleHost host(output, options.yes);
    host.LoadSource(options.args[0]);
    host.SetBaseDirectory(options.args[1]);
    host.Writer().options.mode = options.filter.value_or(ResampleMode::Exact);
    if (is_plain_dir(options)) {
        run_directory_scan(host);
        run_directory_batch(host, host.Writer());
        return finish_job(host, output);
    }
    RefreshOptions refresh = refresh_options(options);
    const ScanSummary scan = run_directory_scan(host, refresh.scan);
    if (options.dry_run) {
        return run_dry(host, options, refresh, scan, output);
    }
    stop_on_signals();
    refresh.stop_requested = [] {
        return g_stop_signal != 0;
    };
    const RefreshReport report =
        run_directory_refresh(host, host.Writer(), refresh, scan, [&](const PlanEntry& entry) {
            if (options.json) {
                print_line(plan_json(entry));
            }
        });
    if (report.cancelled) {
        return finish_job(host, output);
    }
    if (options.json) {
        print_line(summary_json(report.summary));
    }
    if (report.error) {
        std::rethrow_exception(report.error);
    }
    output.finish();
    if (!options.quiet) {
        output.message(summary_line(report.summary, false));
    }
    if (report.stopped) {
        output.message(
            "Stopped by a signal after the file being written" +
            (options.backup ? "; restore " + *options.backup + " undoes the run" : std::string()) +
            ".");
        return 128 + g_stop_signal;
    }
    if (!report.failures.empty()) {
        std::string text = std::to_string(report.failures.size()) +
                           (report.failures.size() == 1 ? " file" : " files") + " failed:";
        for (const PlanEntry& entry : report.failures) {
            text += "\n  " + escape_controls(entry.path) + ": " + with_full_stop(entry.message);
        }
        output.message(text);
        return kExitJobError;
    }
    return kExitDone;
}

int run_verify(const Options& options, ConsoleOutput& output) {
    ConsoleHost host(output, true);
    const RefreshOptions refresh = refresh_options(options);
    // A source that does not load or a tree that cannot be read says nothing about the files:
    // that is "cannot check", apart from "stale", and the summary comes all the same.
    std::optional<std::string> cannot_check;
    ScanSummary scan;
    try {
        check_verify_paths(options);
        host.LoadSource(options.args[0]);
        host.SetBaseDirectory(options.args[1]);
        host.Writer().options.mode = options.filter.value_or(ResampleMode::Exact);
        scan = run_directory_scan(host, refresh.scan);
    } catch (const Error& e) {
        cannot_check = e.what();
    }
    output.end_line(false);
    int counts[4] = {};
    if (!cannot_check) {
        host.Writer().begin_run([&] { return listed_file_sizes(host); });
        for (const std::string& path : host.Files()) {
            const VerifyEntry entry = verify_file(host, host.Writer(), refresh, path);
            ++counts[static_cast<int>(entry.state)];
            if (options.json) {
                print_line(verify_json(entry));
            } else if (entry.state == VerifyState::Stale || entry.state == VerifyState::Fail) {
                print_line(verify_line(entry));
            }
        }
    }
    const int up_to_date = counts[static_cast<int>(VerifyState::UpToDate)];
    const int stale = counts[static_cast<int>(VerifyState::Stale)];
    const int fail = counts[static_cast<int>(VerifyState::Fail)];
    const int skip = counts[static_cast<int>(VerifyState::Skip)];
    if (options.json) {
        print_line(nlohmann::ordered_json{{"action", "summary"},
                                          {"up-to-date", up_to_date},
                                          {"stale", stale},
                                          {"fail", fail},
                                          {"skip", skip},
                                          {"excluded", scan.excluded}}
                       .dump());
    } else {
        print_line(std::to_string(up_to_date) + " up to date, " + std::to_string(stale) +
                   " stale, " + std::to_string(fail) + " not loading, " + std::to_string(skip) +
                   " skipped, " + std::to_string(scan.excluded) + " excluded");
    }
    if (cannot_check) {
        output.message("Cannot check: " + with_full_stop(*cannot_check));
        return kExitUsage;
    }
    return stale + fail > 0 ? kExitJobError : kExitDone;
}

int run_restore(const Options& options, ConsoleOutput& output) {
    const RestoreReport report = restore_backup(options.args[0], options.args[1], options.force);
    for (const std::string& path : report.restored) {
        print_line("restored " + path);
    }
    std::string summary = std::to_string(report.restored.size()) +
                          (report.restored.size() == 1 ? " file" : " files") + " restored";
    if (!report.changed.empty()) {
        summary += ", " + std::to_string(report.changed.size()) +
                   " of them over a file changed since the refresh (--force)";
    }
    print_line(summary);
    if (report.torn_last_entry) {
        output.message("The last entry of the manifest was cut short, as the refresh was stopped "
                       "while writing it, and was left out: its file had not been replaced yet.");
    }
    if (!report.run_complete) {
        output.message("The refresh did not end on its own; every file it had replaced was "
                       "restored.");
    }
    return kExitDone;
}

// Parses the list only to see whether it is valid and drops the result; run_ico parses it again.
// The Error is turned into a UsageError so that a bad list is treated like any other bad argument.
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
        throw Error("The folder \"" + escape_controls(folder.string()) + "\" of " +
                    escape_controls(path) + " does not exist");
    }
}

// One container file from a source: bad input (a source that does not load, a missing folder)
// is the caller's to fix, so it ends with the usage status before anything is rendered.
int write_container(const Options& options, ConsoleOutput& output, Target target) {
    LoadedSource source;
    try {
        source = LoadSourceFile(options.args[0]);
        check_target_folder(options.args[1]);
    } catch (const Error& e) {
        output.message(with_full_stop(e.what()));
        return kExitUsage;
    }
    TargetWriter writer(source.picture,
                        [&output](const std::string& text) { output.status(text); });
    writer.vector = source.vector;
    writer.source_file = identify_file(options.args[0]);
    writer.options.mode = options.filter.value_or(ResampleMode::Smooth);
    target.path = options.args[1];
    writer.begin_run([&] { return RenderedSizes(target); });
    writer.write(target);
    return kExitDone;
}

int run_ico(const Options& options, ConsoleOutput& output) {
    // Width and height stay 0, as the frames have sizes of their own. The list was already
    // accepted by check_ico_args, so parsing it here is not expected to fail.
    Target target{OutputKind::MultiSizeIcon, 0, 0, {}};
    if (options.sizes) {
        target.sizes = ParseIconSizes(*options.sizes);
    }
    return write_container(options, output, std::move(target));
}

// No list of sizes is passed on: --sizes is refused for icns when the command line is checked.
int run_icns(const Options& options, ConsoleOutput& output) {
    return write_container(options, output, Target{OutputKind::Icns, 0, 0, {}});
}

} // namespace

namespace {

// The layers given a picture of their own, each with its file.
std::vector<std::pair<std::string, std::string>> layer_sources(const Options& options) {
    std::vector<std::pair<std::string, std::string>> layers;
    for (const auto& [layer, file] :
         {std::pair{"foreground", &options.foreground},
          std::pair{"background", &options.background_image},
          std::pair{"monochrome", &options.monochrome}, std::pair{"dark", &options.dark},
          std::pair{"tinted", &options.tinted}}) {
        if (*file) {
            layers.emplace_back(layer, **file);
        }
    }
    return layers;
}

// Whether SOURCE is an SVG by its first bytes, as OpenSource tells; a file that cannot be read is
// none here and fails when it is loaded.
bool looks_like_svg(const std::string& path) {
    std::vector<std::uint8_t> head(4096);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    return SniffSource(head) == SourceKind::Svg;
}

} // namespace

PresetCommandPlan plan_preset_command(const Options& options, std::optional<bool> vector_source) {
    PresetCommandPlan planned;
    planned.preset = options.preset_file ? LoadPresetFile(*options.preset_file)
                                         : LoadBuiltInPreset(options.args[0]);
    PresetRunOptions run;
    run.icon_name = options.icon_name.value_or("");
    run.background = options.background.value_or("#FFFFFF");
    run.legacy = options.legacy;
    run.mode = options.filter.value_or(ResampleMode::Smooth);
    run.app_name = options.app_name;
    run.short_name = options.short_name;
    run.theme_color = options.theme_color;
    run.start_url = options.start_url;
    run.base_path = options.base_path;
    run.source_path = options.args[1];
    for (const auto& [layer, file] : layer_sources(options)) {
        run.layers.insert(layer);
    }
    run.vector_source = vector_source.value_or(looks_like_svg(options.args[1]));
    planned.plan = PlanPreset(planned.preset, run, options.args[2]);
    // After the plan, whose own checks name what a "/" in the name would do (a file outside
    // OUTDIR, an empty folder name); one that only makes folders is refused here too, since
    // --name names the files, as the window's export has it.
    if (options.icon_name && options.icon_name->find('/') != std::string::npos) {
        throw Error("--name takes a file name without \"/\", not \"" +
                    escape_controls(*options.icon_name) + "\"");
    }
    return planned;
}

namespace {

// A preset run is planned whole, and the source loaded, before anything is written: every
// mistake of the input ends with the usage status and leaves OUTDIR as it was.
int run_preset(const Options& options, ConsoleOutput& output) {
    PresetPlan plan;
    LoadedSource source;
    std::map<std::string, LoadedSource> layers; // --foreground, --monochrome, ...
    std::vector<std::string> warnings;
    try {
        PresetCommandPlan planned = plan_preset_command(options);
        source = LoadSourceFile(options.args[1]);
        // An SVG whose prolog hides it from the first bytes is known once it has loaded.
        if ((source.vector != nullptr) != looks_like_svg(options.args[1])) {
            planned = plan_preset_command(options, source.vector != nullptr);
        }
        plan = planned.plan;
        CheckPresetPlanOnDisk(plan, identify_file(options.args[1]));
        for (const auto& [layer, file] : layer_sources(options)) {
            layers.emplace(layer, LoadSourceFile(file));
            CheckPresetPlanOnDisk(plan, identify_file(file));
        }
        warnings = lint_warnings(planned.preset, options.args[0], source, options, layers);
    } catch (const PresetReplacesSource&) {
        throw;
    } catch (const Error& e) {
        output.message(with_full_stop(e.what()));
        return kExitUsage;
    }
    for (const std::string& warning : warnings) {
        output.message("warning: " + warning);
    }
    if (options.strict && !warnings.empty()) {
        output.message("--strict: stopped before writing anything.");
        return kExitJobError;
    }
    // The run tells one line a file; the writer's own lines (one a frame) would only repeat it.
    TargetWriter writer(source.picture, [](const std::string&) {});
    writer.vector = source.vector;
    writer.source_file = identify_file(options.args[1]);
    // Before the writers, which may still read it as they end.
    std::unique_ptr<TPngImage> stacked;
    std::map<std::string, std::unique_ptr<TargetWriter>> layer_writers;
    std::map<std::string, TargetWriter*> by_layer;
    for (const auto& [layer, file] : layer_sources(options)) {
        auto& layer_writer = layer_writers[layer];
        layer_writer =
            std::make_unique<TargetWriter>(layers.at(layer).picture, [](const std::string&) {});
        layer_writer->vector = layers.at(layer).vector;
        layer_writer->source_file = identify_file(file);
        by_layer[layer] = layer_writer.get();
    }
    // The stacked pictures are drawn from one picture of the layers at the largest size any of
    // them has, so that the largest is drawn from it at its own size.
    std::int32_t stacked_side = 0;
    for (std::size_t i = 0; i < plan.pictures.size(); ++i) {
        if (plan.picture_layers[i] == kStackedLayers) {
            stacked_side =
                std::max({stacked_side, plan.pictures[i].width, plan.pictures[i].height});
        }
    }
    if (stacked_side > 0 && plan.layer_stack) {
        const auto layer_of = [&](const char* layer) {
            const auto it = layers.find(layer);
            return it != layers.end() ? StackLayer{&it->second.picture, it->second.vector.get()}
                                      : StackLayer{};
        };
        StackLayer foreground = layer_of("foreground");
        if (!foreground.given()) {
            foreground = StackLayer{&source.picture, source.vector.get()};
        }
        // Made before the first file, so that a picture the stack cannot fit leaves OUTDIR as it
        // was; the message names the layers' pictures, since the files come later.
        try {
            stacked = ComposeLayerStack(foreground, layer_of("background"),
                                        *ParseHexColour(options.background.value_or("#FFFFFF")),
                                        *plan.layer_stack, stacked_side, plan.mode);
        } catch (const Error& e) {
            std::string pictures = escape_controls(options.foreground.value_or(options.args[1]));
            if (options.background_image) {
                pictures += " over " + escape_controls(*options.background_image);
            }
            throw Error("Cannot stack the layers (" + pictures +
                        "), nothing was written: " + e.what());
        }
        auto& stack_writer = layer_writers[std::string(kStackedLayers)];
        stack_writer = std::make_unique<TargetWriter>(*stacked, [](const std::string&) {});
        by_layer[std::string(kStackedLayers)] = stack_writer.get();
    }
    RunPresetPlan(plan, writer, by_layer,
                  [&output](const std::string& text) { output.status(text); });
    return kExitDone;
}

// Goes over the presets twice, since the column width is known only after the last name. If the
// longest name has 7 letters, "ios" is padded with 4 blanks, and two more separate it from its
// description.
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
    // name     args  confirms shows_progress uses_tables check_args         run
    {"render", 4, false, false, false, check_render_args, run_render},
    {"table", 2, true, true, true, nullptr, run_table},
    {"scan", 1, false, true, false, nullptr, run_scan},
    {"dir", 2, true, true, false, check_dir_args, run_dir},
    {"verify", 2, false, true, false, nullptr, run_verify},
    {"restore", 2, false, false, false, check_restore_args, run_restore},
    {"ico", 2, false, false, false, check_ico_args, run_ico},
    {"icns", 2, false, false, false, nullptr, run_icns},
    {"preset", 3, false, false, false, nullptr, run_preset},
    {"presets", 0, false, false, false, nullptr, run_presets},
    {"splash", 2, false, false, false, check_splash_args, run_splash},
    {"lint", 1, false, false, false, nullptr, run_lint},
    {"build", 0, false, false, false, nullptr, run_build},
    {"check", 0, false, false, false, nullptr, run_check},
    {"init", 1, false, false, false, nullptr, run_init, true},
};

} // namespace

void set_refresh_file_hook(std::function<void()> hook) {
    refresh_file_hook() = std::move(hook);
}

// A view of the static table and not a copy, valid for as long as the program runs.
std::span<const CommandSpec> commands() {
    return kCommands;
}

// The name must match exactly, including its case; there are no abbreviations. Returns null when
// nothing matches, which parse_command_line turns into "unknown command".
const CommandSpec* find_command(std::string_view name) {
    // By reference, because the address of the element is returned: the address of a loop copy
    // would dangle once the function ends.
    for (const CommandSpec& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace tarnwick::cli
