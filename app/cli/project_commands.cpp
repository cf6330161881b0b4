#include "app/cli/project_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/console_host.h"
#include "app/cli/console_output.h"
#include "app/cli/lint_command.h"
#include "app/cli/splash_command.h"
#include "jobs/directory_batch.h"
#include "jobs/preset.h"
#include "jobs/project_build.h"
#include "jobs/project_file.h"
#include "jobs/refresh.h"
#include "jobs/source_loader.h"
#include "jobs/table_batch.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "raster/icon_container.h"
#include "tables/default_tables.h"

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;

// The table batch's targets, recorded rather than written: the plan of a table output is what
// the batch itself would write, row by row.
class RecordingWriter final : public TargetWriter {
public:
    explicit RecordingWriter(const TPngImage& source)
        : TargetWriter(source, [](const std::string&) {}) {}
    void write(const Target& target) override { targets.push_back(target); }
    std::vector<Target> targets;
};

// One output, planned as its command plans it, with what its run needs.
struct Planned {
    OutputPlan plan;
    Options options;
    ResampleMode mode = ResampleMode::Smooth;
    LoadedSource source; // preset, ico, icns, splash
    // table and dir run over a console host of their own, which holds their source and tables.
    std::unique_ptr<ConsoleOutput> quiet;
    std::unique_ptr<ConsoleHost> host;
    RefreshOptions refresh;            // dir
    ScanSummary scan;                  // dir
    std::vector<std::string> warnings; // preset: its lint, as the command prints it
};

std::string label(const ProjectOutput& output) {
    return "output " + std::to_string(output.index) + " (" + output.kind + ")";
}

// A message of the command's own checks, placed at the key whose option it names, else at the
// output.
[[noreturn]] void fail_at(const ProjectOutput& output, const std::string& message) {
    for (const ProjectKey& key : output.keys) {
        // The ico command's size check names the size, not its option.
        const bool ico_size = key.key == "sizes" && output.kind == "ico" &&
                              message.find("icon size") != std::string::npos;
        if (ico_size || (!key.option.empty() && message.find(key.option) != std::string::npos)) {
            throw ProjectFileError(key.where + ": " + key.key + ": " + message);
        }
    }
    throw ProjectFileError(output.where + ": " + label(output) + ": " + message);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void plan_table(Planned& planned, const ProjectOutput& output) {
    planned.quiet = std::make_unique<ConsoleOutput>(StatusMode::Quiet);
    planned.host = std::make_unique<ConsoleHost>(*planned.quiet, true);
    ConsoleHost& host = *planned.host;
    // The project's own tables, or the built-in ones: never the window's settings folder, so a
    // build does not depend on the machine it runs on.
    auto resize_table = MakeResizeTable();
    auto file_type_table = MakeFileTypeTable();
    if (planned.options.resize_table) {
        resize_table->LoadFromBinaryFile(*planned.options.resize_table);
    }
    if (planned.options.file_types) {
        file_type_table->LoadFromBinaryFile(*planned.options.file_types);
    }
    host.SetTables(std::move(resize_table), std::move(file_type_table));
    host.LoadSource(output.source);
    host.SetOutputDirectory(output.path);
    host.Writer().options.mode = planned.mode;
    static const TPngImage no_picture;
    RecordingWriter recorder(no_picture);
    run_table_batch(host, recorder);
    planned.plan.make_dir = output.path;
    for (const Target& target : recorder.targets) {
        planned.plan.files.push_back({target, target.path, {}});
    }
}

void plan_dir(Planned& planned, const ProjectOutput& output) {
    if (!is_directory(output.path)) {
        fail_at(output, "dir: BASE_DIR " + output.path + " is not a folder");
    }
    planned.quiet = std::make_unique<ConsoleOutput>(StatusMode::Quiet);
    planned.host = std::make_unique<ConsoleHost>(*planned.quiet, true);
    ConsoleHost& host = *planned.host;
    host.LoadSource(output.source);
    host.SetBaseDirectory(output.path);
    host.Writer().options.mode = planned.mode;
    planned.refresh.scan.exclude = ExcludeRules(planned.options.exclude);
    planned.refresh.scan.follow_links = !planned.options.no_follow_links;
    planned.refresh.skip_unchanged = true;
    planned.scan = run_directory_scan(host, planned.refresh.scan);
    planned.plan.refreshed = host.Files();
}

// The preset command's plan, and for a build its checks of the disk and its lint, as the command
// makes them before it writes.
void plan_preset(Planned& planned, bool for_build) {
    const PresetCommandPlan preset = plan_preset_command(planned.options);
    planned.source = LoadSourceFile(planned.plan.output->source);
    if (for_build) {
        planned.warnings =
            lint_warnings(preset.preset, planned.options.args[0], planned.source, planned.options);
        CheckPresetPlanOnDisk(preset.plan, identify_file(planned.plan.output->source));
    }
    planned.mode = preset.plan.mode;
    planned.plan.make_dir = preset.plan.out_dir;
    for (const Target& target : preset.plan.pictures) {
        planned.plan.files.push_back({target, target.path, {}});
    }
    for (const auto& [path, text] : preset.plan.texts) {
        planned.plan.files.push_back({std::nullopt, path, text});
    }
    const auto pattern = [](const std::string& path) {
        constexpr std::string_view kName = "{name}";
        std::string glob;
        for (std::size_t at = 0; at < path.size();) {
            if (path.compare(at, kName.size(), kName) == 0) {
                glob += '*';
                at += kName.size();
            } else {
                glob += path[at++];
            }
        }
        return glob;
    };
    for (const PresetOutput& file : preset.preset.outputs) {
        planned.plan.set_patterns.push_back(pattern(file.path));
    }
    for (const PresetTextFile& file : preset.preset.files) {
        planned.plan.set_patterns.push_back(pattern(file.path));
    }
}

// `for_build`: the checks a command makes of the folders it writes into, which a check, writing
// nothing, reports as missing files instead.
Planned plan_output(const ProjectOutput& output, bool for_build) {
    Planned planned;
    planned.plan.output = &output;
    try {
        planned.options = parse_command_line(output.command_line);
    } catch (const UsageError& e) {
        fail_at(output, e.what());
    }
    const Options& options = planned.options;
    const bool batch = output.kind == "table" || output.kind == "dir";
    planned.mode = options.filter.value_or(batch ? ResampleMode::Exact : ResampleMode::Smooth);
    try {
        if (output.kind == "preset") {
            plan_preset(planned, for_build);
        } else if (output.kind == "ico" || output.kind == "icns") {
            Target target{output.kind == "ico" ? OutputKind::MultiSizeIcon : OutputKind::Icns, 0, 0,
                          output.path};
            if (options.sizes) {
                target.sizes = ParseIconSizes(*options.sizes);
            }
            const fs::path folder = fs::path(output.path).parent_path();
            if (for_build && !folder.empty() && !is_directory(folder.string())) {
                throw Error("The folder \"" + folder.string() + "\" of " + output.path +
                            " does not exist");
            }
            planned.plan.files.push_back({target, target.path, {}});
        } else if (output.kind == "splash") {
            planned.plan.make_dir = output.path;
            for (const Target& target :
                 splash_targets(parse_splash_request(options), output.path)) {
                planned.plan.files.push_back({target, target.path, {}});
            }
        } else if (output.kind == "table") {
            plan_table(planned, output);
        } else {
            plan_dir(planned, output);
        }
        if (!batch && output.kind != "preset") {
            planned.source = LoadSourceFile(output.source);
        }
    } catch (const ProjectFileError&) {
        throw;
    } catch (const UsageError& e) {
        fail_at(output, e.what());
    } catch (const Error& e) {
        fail_at(output, e.what());
    }
    return planned;
}

ProjectFile load_project(const Options& options) {
    std::string file = options.config.value_or("");
    if (file.empty()) {
        file = FindProjectFile(".");
        if (file.empty()) {
            throw ProjectFileError(std::string("no ") + kProjectFileName +
                                   " in this folder or any folder above it; write one with "
                                   "tarnwick-batch init, or name one with --config");
        }
    }
    return LoadProjectFile(file);
}

// The outputs --only names, by number or by path (as the file writes it, or naming the same file).
std::vector<std::size_t> selected_outputs(const ProjectFile& project, const Options& options) {
    std::vector<std::size_t> selected;
    if (options.only.empty()) {
        for (std::size_t i = 0; i < project.outputs.size(); ++i) {
            selected.push_back(i);
        }
        return selected;
    }
    for (const std::string& only : options.only) {
        std::optional<std::size_t> found;
        if (const std::optional<int> index = parse_int32(only)) {
            if (*index >= 1 && static_cast<std::size_t>(*index) <= project.outputs.size()) {
                found = static_cast<std::size_t>(*index) - 1;
            }
        } else {
            std::error_code error;
            const fs::path wanted = fs::weakly_canonical(fs::absolute(only), error);
            for (std::size_t i = 0; i < project.outputs.size() && !found; ++i) {
                const ProjectOutput& output = project.outputs[i];
                const fs::path path = fs::weakly_canonical(fs::absolute(output.path), error);
                if (only == output.path_text || (!error && path == wanted)) {
                    found = i;
                }
            }
        }
        if (!found) {
            throw ProjectFileError("--only " + only + ": " + project.file +
                                   " has no output of that number or path (it has " +
                                   std::to_string(project.outputs.size()) + ")");
        }
        if (std::find(selected.begin(), selected.end(), *found) == selected.end()) {
            selected.push_back(*found);
        }
    }
    std::sort(selected.begin(), selected.end());
    return selected;
}

// Every output planned, and the plans checked against each other, before anything is written.
std::vector<Planned> plan_project(const ProjectFile& project, bool for_build) {
    std::vector<Planned> plans;
    for (const ProjectOutput& output : project.outputs) {
        plans.push_back(plan_output(output, for_build));
    }
    std::vector<OutputPlan> all;
    for (const Planned& planned : plans) {
        all.push_back(planned.plan);
    }
    CheckProjectPlans(project, all);
    return plans;
}

bool draws_a_vector(const Planned& planned) {
    return planned.host ? planned.host->Writer().vector != nullptr
                        : planned.source.vector != nullptr;
}

// The outputs of `chosen` (indexes into `plans`) run as lanes on threads of their own, each lane
// its outputs in turn: every output with an SVG source shares one lane. librsvg draws each
// document under its own lock, but ThreadSanitizer reports writes of two documents drawn at once
// racing inside the library, so two drawings are never left to overlap.
void run_outputs(const std::vector<Planned>& plans, const std::vector<std::size_t>& chosen,
                 const std::function<void(std::size_t)>& work) {
    std::vector<std::vector<std::size_t>> lanes;
    std::vector<std::size_t> vector_lane;
    for (std::size_t n = 0; n < chosen.size(); ++n) {
        if (draws_a_vector(plans[chosen[n]])) {
            vector_lane.push_back(n);
        } else {
            lanes.push_back({n});
        }
    }
    if (!vector_lane.empty()) {
        lanes.insert(lanes.begin(), vector_lane);
    }
    RunInParallel(lanes.size(), std::max(1u, std::thread::hardware_concurrency()),
                  [&](std::size_t lane) {
                      for (const std::size_t n : lanes[lane]) {
                          work(n);
                      }
                  });
}

// What the runs on several threads tell, one whole line at a time.
class Lines {
public:
    explicit Lines(ConsoleOutput& output) : output_(output) {}
    void status(const std::string& text) {
        const std::lock_guard lock(mutex_);
        output_.status(text);
    }
    void print(const std::string& text) {
        const std::lock_guard lock(mutex_);
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }

private:
    ConsoleOutput& output_;
    std::mutex mutex_;
};

struct Tally {
    std::map<FileState, int> files;
    std::vector<std::string> failures;
};

std::unique_ptr<TargetWriter> writer_for(Planned& planned) {
    auto writer = std::make_unique<TargetWriter>(planned.source.picture, [](const std::string&) {});
    writer->vector = planned.source.vector;
    writer->source_file = identify_file(planned.plan.output->source);
    writer->options.mode = planned.mode;
    return writer;
}

void tell_sizes(TargetWriter& writer, const OutputPlan& plan) {
    writer.begin_run([&] {
        std::vector<TargetSize> sizes;
        for (const ProjectTarget& file : plan.files) {
            if (file.picture) {
                const std::vector<TargetSize> rendered = RenderedSizes(*file.picture);
                sizes.insert(sizes.end(), rendered.begin(), rendered.end());
            }
        }
        return sizes;
    });
}

void build_refresh(Planned& planned, Lines& lines, Tally& tally) {
    ConsoleHost& host = *planned.host;
    const RefreshReport report = run_directory_refresh(
        host, host.Writer(), planned.refresh, planned.scan, [&](const PlanEntry& entry) {
            if (entry.action == PlanAction::Refresh) {
                ++tally.files[FileState::Written];
                lines.status("Writing " + entry.path);
            } else if (entry.action == PlanAction::Skip) {
                ++tally.files[FileState::Unchanged];
            }
        });
    for (const PlanEntry& entry : report.failures) {
        tally.failures.push_back(entry.path + ": " + with_full_stop(entry.message));
    }
    if (report.error && report.failures.empty()) {
        std::rethrow_exception(report.error);
    }
}

void build_output(Planned& planned, Lines& lines, Tally& tally) {
    const OutputPlan& plan = planned.plan;
    if (planned.plan.output->kind == "dir") {
        build_refresh(planned, lines, tally);
        return;
    }
    TargetWriter* writer = nullptr;
    std::unique_ptr<TargetWriter> own;
    if (planned.host) {
        writer = &planned.host->Writer();
    } else {
        own = writer_for(planned);
        writer = own.get();
    }
    tell_sizes(*writer, plan);
    if (!plan.make_dir.empty()) {
        // One level only, as the commands make their output folder: a mistyped parent stays an
        // error rather than a new tree.
        static_cast<void>(::mkdir(plan.make_dir.c_str(), 0777));
    }
    for (const ProjectTarget& file : plan.files) {
        try {
            const FileState state = BuildProjectFile(*writer, file);
            ++tally.files[state];
            if (state == FileState::Written) {
                lines.status("Writing " + file.path);
            }
        } catch (const std::exception& e) {
            // The command stops at its first failure; so does its output here, and the others
            // go on.
            tally.failures.push_back(file.path + ": " + with_full_stop(e.what()));
            return;
        }
    }
}

struct CheckLine {
    std::size_t output = 0;
    std::string path;
    FileState state = FileState::UpToDate;
    std::string message;
};

std::vector<CheckLine> check_output(Planned& planned) {
    std::vector<CheckLine> lines;
    const OutputPlan& plan = planned.plan;
    const std::size_t index = plan.output->index;
    if (plan.output->kind == "dir") {
        ConsoleHost& host = *planned.host;
        host.Writer().begin_run([&] { return listed_file_sizes(host); });
        for (const std::string& path : host.Files()) {
            const VerifyEntry entry = verify_file(host, host.Writer(), planned.refresh, path);
            if (entry.state == VerifyState::Skip) {
                continue;
            }
            lines.push_back(
                {index, path,
                 entry.state == VerifyState::UpToDate ? FileState::UpToDate : FileState::Stale,
                 entry.state == VerifyState::Fail ? entry.message : ""});
        }
        return lines;
    }
    TargetWriter* writer = nullptr;
    std::unique_ptr<TargetWriter> own;
    if (planned.host) {
        writer = &planned.host->Writer();
    } else {
        own = writer_for(planned);
        writer = own.get();
    }
    tell_sizes(*writer, plan);
    for (const ProjectTarget& file : plan.files) {
        const FileState state = CheckProjectFile(*writer, file);
        lines.push_back(
            {index, file.path, state, state == FileState::Stale ? "differs from the source" : ""});
    }
    for (const std::string& path : UnusedSetFiles(plan)) {
        lines.push_back({index, path, FileState::Unused,
                         "a file of the set's names that the set no longer writes"});
    }
    return lines;
}

int project_error(ConsoleOutput& output, const std::exception& e) {
    output.message(with_full_stop(e.what()));
    return kExitUsage;
}

} // namespace

int run_build(const Options& options, ConsoleOutput& output) {
    ProjectFile project;
    std::vector<Planned> plans;
    std::vector<std::size_t> selected;
    try {
        project = load_project(options);
        selected = selected_outputs(project, options);
        plans = plan_project(project, true);
    } catch (const Error& e) {
        return project_error(output, e);
    }
    if (options.list) {
        // What a build system needs to know: the files a build reads and those it writes.
        std::set<std::string> inputs;
        for (const std::size_t i : selected) {
            const Planned& planned = plans[i];
            inputs.insert(planned.plan.output->source);
            for (const auto& file : {planned.options.preset_file, planned.options.resize_table,
                                     planned.options.file_types}) {
                if (file) {
                    inputs.insert(*file);
                }
            }
        }
        for (const std::string& input : inputs) {
            std::printf("input %s\n", input.c_str());
        }
        for (const std::size_t i : selected) {
            for (const std::string& path : plans[i].plan.refreshed) {
                std::printf("output %s\n", path.c_str());
            }
            for (const ProjectTarget& file : plans[i].plan.files) {
                std::printf("output %s\n", file.path.c_str());
            }
        }
        return kExitDone;
    }
    bool stop = false;
    for (const std::size_t i : selected) {
        for (const std::string& warning : plans[i].warnings) {
            output.message(plans[i].plan.output->where + ": warning: " + warning);
        }
        stop = stop || (plans[i].options.strict && !plans[i].warnings.empty());
    }
    if (stop) {
        output.message("strict: stopped before writing anything.");
        return kExitJobError;
    }
    Lines lines(output);
    std::vector<Tally> tallies(selected.size());
    run_outputs(plans, selected, [&](std::size_t n) {
        try {
            build_output(plans[selected[n]], lines, tallies[n]);
        } catch (const std::exception& e) {
            tallies[n].failures.push_back(label(*plans[selected[n]].plan.output) + ": " +
                                          with_full_stop(e.what()));
        }
    });
    int written = 0;
    int unchanged = 0;
    std::vector<std::string> failures;
    for (const Tally& tally : tallies) {
        written += tally.files.count(FileState::Written) ? tally.files.at(FileState::Written) : 0;
        unchanged +=
            tally.files.count(FileState::Unchanged) ? tally.files.at(FileState::Unchanged) : 0;
        failures.insert(failures.end(), tally.failures.begin(), tally.failures.end());
    }
    output.end_line(false);
    if (!options.quiet) {
        output.message(std::to_string(written) + (written == 1 ? " file" : " files") +
                       " written, " + std::to_string(unchanged) + " unchanged, in " +
                       std::to_string(selected.size()) +
                       (selected.size() == 1 ? " output" : " outputs"));
    }
    if (!failures.empty()) {
        std::string text = std::to_string(failures.size()) +
                           (failures.size() == 1 ? " file" : " files") + " failed:";
        for (const std::string& failure : failures) {
            text += "\n  " + failure;
        }
        output.message(text);
        return kExitJobError;
    }
    return kExitDone;
}

int run_check(const Options& options, ConsoleOutput& output) {
    ProjectFile project;
    std::vector<Planned> plans;
    try {
        project = load_project(options);
        plans = plan_project(project, false);
    } catch (const Error& e) {
        return project_error(output, e);
    }
    std::vector<std::vector<CheckLine>> results(plans.size());
    std::vector<std::size_t> every(plans.size());
    for (std::size_t i = 0; i < every.size(); ++i) {
        every[i] = i;
    }
    try {
        run_outputs(plans, every, [&](std::size_t i) { results[i] = check_output(plans[i]); });
    } catch (const Error& e) {
        return project_error(output, e);
    }
    std::map<FileState, int> counts;
    Lines lines(output);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        for (const CheckLine& line : results[i]) {
            ++counts[line.state];
            if (options.json) {
                lines.print(nlohmann::ordered_json{{"output", line.output},
                                                   {"kind", plans[i].plan.output->kind},
                                                   {"path", line.path},
                                                   {"state", file_state_name(line.state)},
                                                   {"message", line.message}}
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            } else if (line.state != FileState::UpToDate) {
                lines.print(std::string(file_state_name(line.state)) + " " + line.path +
                            (line.message.empty() ? "" : " (" + line.message + ")"));
            }
        }
    }
    const int up_to_date = counts[FileState::UpToDate];
    const int stale = counts[FileState::Stale];
    const int missing = counts[FileState::Missing];
    const int unused = counts[FileState::Unused];
    if (options.json) {
        lines.print(nlohmann::ordered_json{
            {"action", "summary"},
            {"up-to-date", up_to_date},
            {"stale", stale},
            {"missing", missing},
            {"unused",
             unused}}.dump());
    } else {
        lines.print(std::to_string(up_to_date) + " up to date, " + std::to_string(stale) +
                    " stale, " + std::to_string(missing) + " missing, " + std::to_string(unused) +
                    " unused");
    }
    return stale + missing > 0 ? kExitJobError : kExitDone;
}

} // namespace tarnwick::cli

namespace tarnwick::cli {

namespace {

// A set init recognised, as the [[output]] that remakes it.
struct FoundSet {
    std::string what; // why it was recognised, for the comment above it
    std::string kind;
    std::string preset;
    std::string path;
    std::string name;
    // The set's text files already in its folder, which a build replaces with the set's own.
    std::vector<std::string> replaced = {};
};

// The text files of `set`'s preset (a web manifest, Android's XML) that are there already: the
// user's own, perhaps, so the starter file says a build would replace them.
std::vector<std::string> replaced_texts(const FoundSet& set) {
    std::vector<std::string> found;
    try {
        const Preset preset = LoadBuiltInPreset(set.preset);
        const std::string name = set.name.empty() ? preset.default_name : set.name;
        for (const PresetTextFile& file : preset.files) {
            std::string path = file.path;
            for (std::size_t at = path.find("{name}"); at != std::string::npos;
                 at = path.find("{name}", at + name.size())) {
                path = path.substr(0, at) + name + path.substr(at + 6);
            }
            struct stat st {};
            if (::lstat(join_path(set.path, path).c_str(), &st) == 0) {
                found.push_back(path);
            }
        }
    } catch (const Error&) {
        // No built-in presets to read (a tool without its data): nothing to say.
    }
    return found;
}

// TOML's basic string: quotes, backslashes and control characters escaped.
std::string toml_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

bool starts_with(const std::string& text, std::string_view head) {
    return text.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Folders that hold what a build made or fetched, never a set of the project's own.
bool skipped_folder(const std::string& name) {
    return starts_with(name, ".") || name == "node_modules" || starts_with(name, "build") ||
           name == "intermediates" || name == "Pods" || name == "DerivedData";
}

// A small text file's first bytes, for telling a web manifest from another manifest.json.
std::string head_of(const fs::path& path) {
    try {
        const std::vector<std::uint8_t> bytes = read_whole_file(path.string(), 64 * 1024);
        return {bytes.begin(), bytes.end()};
    } catch (const Error&) {
        return {}; // larger than a manifest, or unreadable: not one
    }
}

// The icon name an Android res/ folder uses: its launcher PNG in the first mipmap folder, without
// the suffixes of the round and adaptive layers.
std::string android_icon_name(const fs::path& res) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& folder : fs::directory_iterator(res, error)) {
        if (!starts_with(folder.path().filename().string(), "mipmap-")) {
            continue;
        }
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path(), error)) {
            if (file.path().extension() == ".png") {
                names.push_back(file.path().stem().string());
            }
        }
    }
    std::sort(names.begin(), names.end());
    for (std::string name : names) {
        for (const char* suffix : {"_round", "_foreground", "_background"}) {
            if (ends_with(name, suffix)) {
                name.resize(name.size() - std::string_view(suffix).size());
            }
        }
        const bool valid = !name.empty() && name[0] >= 'a' && name[0] <= 'z' &&
                           std::all_of(name.begin(), name.end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                           });
        if (valid) {
            return name;
        }
    }
    return "ic_launcher";
}

bool has_folder_starting(const fs::path& dir, std::string_view head) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        if (entry.is_directory(error) && starts_with(entry.path().filename().string(), head)) {
            return true;
        }
    }
    return false;
}

std::vector<FoundSet> find_sets(const fs::path& root) {
    // Enough for any source tree, and a bound on a walk that would otherwise never end on a
    // folder the size of a file system.
    constexpr int kMaxDepth = 8;
    constexpr std::size_t kMaxEntries = 200000;
    std::vector<FoundSet> sets;
    std::vector<fs::path> icos;
    std::error_code error;
    // Links are not followed: a set reached through one is not the project's own.
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
                                          error);
    std::size_t entries = 0;
    for (const fs::recursive_directory_iterator end;
         !error && walk != end && ++entries < kMaxEntries; walk.increment(error)) {
        const fs::path& path = walk->path();
        const std::string name = path.filename().string();
        const std::string relative = path.lexically_relative(root).generic_string();
        if (walk->is_directory(error) && !walk->is_symlink(error)) {
            if (skipped_folder(name) || walk.depth() >= kMaxDepth) {
                walk.disable_recursion_pending();
                continue;
            }
            if (name == "res" && has_folder_starting(path, "mipmap-")) {
                // The set's own folder is the module's (src/main), which holds res/ and the
                // store icon beside it.
                std::string module = path.parent_path().lexically_relative(root).generic_string();
                if (module.empty()) {
                    module = ".";
                }
                sets.push_back({"an Android res/ folder with mipmap-* folders", "preset", "android",
                                module, android_icon_name(path)});
                walk.disable_recursion_pending();
            } else if (ends_with(name, ".xcassets") &&
                       fs::is_directory(path / "AppIcon.appiconset", error)) {
                const bool mac =
                    head_of(path / "AppIcon.appiconset" / "Contents.json").find("\"mac\"") !=
                    std::string::npos;
                sets.push_back({"an asset catalog with an AppIcon.appiconset",
                                "preset",
                                mac ? "macos" : "ios",
                                relative,
                                {}});
                walk.disable_recursion_pending();
            }
            continue;
        }
        if (!walk->is_regular_file(error) || walk->is_symlink(error)) {
            continue;
        }
        const bool manifest =
            ends_with(name, ".webmanifest") ||
            (name == "manifest.json" && head_of(path).find("start_url") != std::string::npos);
        if (manifest) {
            std::string folder = path.parent_path().lexically_relative(root).generic_string();
            if (folder.empty()) {
                folder = ".";
            }
            const bool known = std::any_of(sets.begin(), sets.end(), [&](const FoundSet& set) {
                return set.preset == "web" && set.path == folder;
            });
            if (!known) {
                sets.push_back({"a web manifest, " + relative, "preset", "web", folder, {}});
            }
        } else if (ends_with(name, ".ico")) {
            icos.push_back(path.lexically_relative(root));
        }
    }
    // The favicon.ico of a web set found above is that set's own.
    for (const fs::path& ico : icos) {
        const std::string relative = ico.generic_string();
        const std::string folder = ico.has_parent_path() ? ico.parent_path().generic_string() : ".";
        const bool in_set = ico.filename() == "favicon.ico" &&
                            std::any_of(sets.begin(), sets.end(), [&](const FoundSet& set) {
                                return set.preset == "web" && set.path == folder;
                            });
        if (!in_set) {
            sets.push_back({"a Windows icon", "ico", {}, relative, {}});
        }
    }
    std::sort(sets.begin(), sets.end(),
              [](const FoundSet& a, const FoundSet& b) { return a.path < b.path; });
    for (FoundSet& set : sets) {
        if (set.kind == "preset") {
            set.replaced = replaced_texts(set);
        }
    }
    return sets;
}

std::string starter_text(const std::string& source, bool source_given,
                         const std::vector<FoundSet>& sets) {
    std::string text =
        "# tarnwick.toml: every icon set of this project, made from one source picture.\n"
        "#   tarnwick-batch build   writes the outputs below (only the files whose bytes "
        "change)\n"
        "#   tarnwick-batch check   exits 1 when a file is stale or missing: a CI job\n"
        "# Paths are relative to this file's folder and may not leave it. The keys at the top "
        "are\n"
        "# defaults for every output that takes them; an output may set its own. The manual\n"
        "# page (man tarnwick-batch) lists every key of every kind.\n\n";
    text += "source = " + toml_string(source) +
            (source_given ? "\n" : "   # the picture every output is made from: name yours\n");
    text += "# filter = \"smooth\"        # exact | smooth; each kind has its command's default\n"
            "# background = \"#FFFFFF\"   # behind flattened and adaptive icons, and splash "
            "screens\n";
    for (const FoundSet& set : sets) {
        text += "\n[[output]]   # found: " + set.what + "\n";
        text += "kind = " + toml_string(set.kind) + "\n";
        if (!set.preset.empty()) {
            text += "preset = " + toml_string(set.preset) + "\n";
        }
        text += "path = " + toml_string(set.path) + "\n";
        if (!set.name.empty()) {
            text += "name = " + toml_string(set.name) + "\n";
        }
        if (set.kind == "ico") {
            text += "# sizes = [16, 24, 32, 48, 256]\n";
        }
        for (const std::string& file : set.replaced) {
            text += "# note: a build replaces " + file + ", there now, with the set's own\n";
        }
    }
    text += "\n# More outputs, one of each kind:\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"preset\"            # android, ios, macos, web, windows or linux\n"
            "# preset = \"web\"             # or preset_file = \"my-preset.json\"\n"
            "# path = \"public\"\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"ico\"\n"
            "# path = \"windows/app.ico\"\n"
            "# sizes = [16, 24, 32, 48, 256]\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"icns\"\n"
            "# path = \"macos/app.icns\"\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"splash\"\n"
            "# path = \"splash\"\n"
            "# sizes = [\"1242x2688\", \"2048x2732\"]\n"
            "# dark_background = \"#101418\"\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"table\"             # the resize table's sizes\n"
            "# path = \"res\"\n"
            "# resize_table = \"tables/resizetable.dat\"\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"dir\"               # every PNG under path, each at its own size\n"
            "# path = \"legacy/icons\"\n"
            "# exclude = [\"vendor/**\"]\n";
    return text;
}

// SRC as the starter file names it: relative to the working folder, inside it.
std::string source_in_project(const std::string& source) {
    std::string relative = source;
    std::error_code error;
    if (!source.empty() && source.front() == '/') {
        const fs::path here = fs::weakly_canonical(fs::current_path(error), error);
        const fs::path there = fs::weakly_canonical(source, error);
        relative = there.lexically_relative(here).generic_string();
        if (relative.empty() || starts_with(relative, "..")) {
            throw Error("init: SRC " + source + " lies outside this folder, and the project " +
                        "file's paths may not leave its folder");
        }
    }
    if (const std::string why = project_path_error(relative); !why.empty()) {
        throw Error("init: SRC " + source + " " + why);
    }
    struct stat st {};
    if (::stat(relative.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw Error("init: SRC " + source + " is not a file");
    }
    return relative;
}

} // namespace

int run_init(const Options& options, ConsoleOutput& output) {
    std::string source = "logo.svg";
    try {
        if (!options.args.empty()) {
            source = source_in_project(options.args[0]);
        }
    } catch (const Error& e) {
        output.message(with_full_stop(e.what()));
        return kExitUsage;
    }
    const std::vector<FoundSet> sets = find_sets(".");
    const std::string text = starter_text(source, !options.args.empty(), sets);
    // Created new or not at all: a project file already there is the user's, never replaced,
    // and a link in its place is not written through.
    const int fd =
        ::open(kProjectFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        output.message(error == EEXIST
                           ? std::string(kProjectFileName) +
                                 " already exists here; init never replaces it."
                           : with_full_stop(cannot_create_error(kProjectFileName, error).what()));
        return kExitUsage;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(kProjectFileName); // ours: made above
            output.message(with_full_stop(cannot_create_error(kProjectFileName, error).what()));
            return kExitJobError;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(kProjectFileName);
        output.message(with_full_stop(cannot_create_error(kProjectFileName, error).what()));
        return kExitJobError;
    }
    if (!options.quiet) {
        std::string message = std::string("Wrote ") + kProjectFileName + " with " +
                              std::to_string(sets.size()) +
                              (sets.size() == 1 ? " output" : " outputs");
        for (const FoundSet& set : sets) {
            message += "\n  " + (set.preset.empty() ? set.kind : set.preset) + "  " + set.path;
            for (const std::string& file : set.replaced) {
                message += "\n    a build replaces " +
                           (set.path == "." ? file : join_path(set.path, file)) +
                           ", there now, with the set's own";
            }
        }
        if (sets.empty()) {
            message += "; no icon set was found here: add an [[output]] (the file ends with "
                       "one of each kind)";
        }
        output.message(message);
    }
    return kExitDone;
}

} // namespace tarnwick::cli
