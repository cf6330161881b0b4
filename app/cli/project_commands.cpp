/*
 * Runs the build and check commands over a project file. Each output is parsed into the options of
 * its own command and planned, in one thread, into a Planned that carries the files to make and
 * what its run needs; the plans are then checked against each other before a file is touched.
 * After that run_outputs spreads the outputs over threads, where build writes and tallies files
 * and check compares them and collects lines. The threads share the plans and a locked Lines, but
 * each works on its own plan and its own result slot, so no other lock is needed and reports come
 * out in project order.
 */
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
#include "platform/text.h"
#include "raster/icon_container.h"
#include "tables/default_tables.h"

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;

// The table batch's targets, recorded rather than written: the plan of a table output is what
// the batch itself would write, row by row.
class RecordingWriter final : public TargetWriter {
public:
    // The status callback is empty because a recorded target is not a written one and should not
    // be announced as such.
    explicit RecordingWriter(const TPngImage& source)
        : TargetWriter(source, [](const std::string&) {}) {}
    // Takes a copy, so the recorded rows stay valid after the batch has let go of its own Target.
    void write(const Target& target) override { targets.push_back(target); }
    std::vector<Target> targets;
};

// One output, planned as its command plans it, with what its run needs.
struct Planned {
    // Its `output` points into the ProjectFile the plan was made from, so that project must
    // outlive the plan and its outputs must not be moved meanwhile.
    OutputPlan plan;
    Options options;
    // Replaced in plan_output by the filter option or the command's default, and for a preset once
    // more by the preset's plan.
    ResampleMode mode = ResampleMode::Smooth;
    LoadedSource source; // preset, ico, icns, splash
    // table and dir run over a console host of their own, which holds their source and tables.
    std::unique_ptr<ConsoleOutput> quiet;
    // Built on *quiet and declared after it, so it is destroyed first. Both sit behind pointers,
    // so moving a Planned into the vector of plans leaves the console at the address the host was
    // given.
    std::unique_ptr<ConsoleHost> host;
    RefreshOptions refresh;            // dir
    // Taken while planning and handed to the refresh later, so the build works from the scan its
    // plan was made from.
    ScanSummary scan;                  // dir
    std::vector<std::string> warnings; // preset: its lint, as the command prints it
};

// Every output of one source shares its one decoded picture (copies of a picture share its
// pixels): a project may name one logo for thousands of outputs, and each holding a decoded
// copy of its own would take gigabytes.
class SourceCache {
public:
    // The reference stays valid while more sources are loaded, as a std::map does not move its
    // entries. The key is the path as spelled, so two spellings of one file are decoded
    // separately. If loading throws, nothing is stored. There is no lock: use it only from the
    // planning thread.
    const LoadedSource& load(const std::string& path) {
        auto found = loaded_.find(path);
        if (found == loaded_.end()) {
            found = loaded_.emplace(path, LoadSourceFile(path)).first;
        }
        return found->second;
    }

private:
    std::map<std::string, LoadedSource> loaded_;
};

// For index 3 and kind ico this gives "output 3 (ico)".
std::string label(const ProjectOutput& output) {
    return "output " + std::to_string(output.index) + " (" + output.kind + ")";
}

// A message of the command's own checks, placed at the key whose option it names, else at the
// output.
[[noreturn]] void fail_at(const ProjectOutput& output, const std::string& message) {
    // The first key that fits wins, and the option is looked for anywhere in the text. The message
    // "--logo-scale takes a share of the short side..." therefore lands on the key whose option is
    // --logo-scale, which gives the user the place in the project file instead of an option they
    // never typed.
    for (const ProjectKey& key : output.keys) {
        // The ico command's size check names the size, not its option, and the preset command's
        // name check the preset, which is an argument.
        const bool ico_size = key.key == "sizes" && output.kind == "ico" &&
                              message.find("icon size") != std::string::npos;
        const bool preset_name = key.key == "preset" && message.starts_with("Unknown preset \"");
        // A key without an option must be passed over here, since searching for an empty string
        // succeeds in every message and would pin unrelated errors on that key.
        if (ico_size || preset_name ||
            (!key.option.empty() && message.find(key.option) != std::string::npos)) {
            throw ProjectFileError(escape_controls(key.where + ": " + key.key + ": " + message));
        }
    }
    // No key fits, so the message is placed at the output as a whole, with its number and kind.
    throw ProjectFileError(escape_controls(output.where + ": " + label(output) + ": " + message));
}

// A link to a folder counts as a folder, because stat follows links. Any failure of stat, such as
// a path that does not exist, gives false.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets up a host as the table command would have it, then runs the real batch against a
// RecordingWriter, so the rows come from the batch's own logic and nothing is written. The host is
// kept in `planned`, and its writer later makes or checks the recorded files. planned.options and
// planned.mode must be set before the call.
void plan_table(Planned& planned, const ProjectOutput& output, SourceCache& sources) {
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
    // The tables, source, folder and mode all have to be in place before run_table_batch, which
    // works from the host.
    host.SetTables(std::move(resize_table), std::move(file_type_table));
    host.UseSource(output.source, sources.load(output.source));
    host.SetOutputDirectory(output.path);
    host.Writer().options.mode = planned.mode;
    static const TPngImage no_picture;
    RecordingWriter recorder(no_picture);
    run_table_batch(host, recorder);
    // The folder is only noted here; build_output makes it, so a check leaves the disk alone.
    planned.plan.make_dir = output.path;
    for (const Target& target : recorder.targets) {
        // A ProjectTarget has either a picture or a text. The empty last field marks this one as a
        // picture.
        planned.plan.files.push_back({target, target.path, {}});
    }
}

void plan_dir(Planned& planned, const ProjectOutput& output, SourceCache& sources) {
    // Checked for a check as well as for a build: the files of a dir output are found by scanning
    // this folder, so without it there is nothing to report as missing.
    if (!is_directory(output.path)) {
        fail_at(output, "dir: BASE_DIR " + output.path + " is not a folder");
    }
    planned.quiet = std::make_unique<ConsoleOutput>(StatusMode::Quiet);
    planned.host = std::make_unique<ConsoleHost>(*planned.quiet, true);
    ConsoleHost& host = *planned.host;
    host.UseSource(output.source, sources.load(output.source));
    host.SetBaseDirectory(output.path);
    host.Writer().options.mode = planned.mode;
    // The rules go into planned.refresh rather than a local, so the scan here and the later
    // refresh or verification follow the same ones.
    planned.refresh.scan.exclude = ExcludeRules(planned.options.exclude);
    planned.refresh.scan.follow_links = !planned.options.no_follow_links;
    planned.refresh.skip_unchanged = true;
    planned.scan = run_directory_scan(host, planned.refresh.scan);
    // Only paths are recorded, in `refreshed` and not in `files`, because what happens to each
    // file is decided by the refresh itself. The scan has to come first, as it fills the host's
    // list.
    planned.plan.refreshed = host.Files();
}

// The preset command's plan, and for a build its checks of the disk and its lint, as the command
// makes them before it writes.
void plan_preset(Planned& planned, bool for_build, SourceCache& sources) {
    // Plans from the options alone first; the source is needed only for the lint and for the run.
    const PresetCommandPlan preset = plan_preset_command(planned.options);
    planned.source = sources.load(planned.plan.output->source);
    // A check skips both steps, so its warnings stay empty and a strict preset cannot stop it.
    if (for_build) {
        planned.warnings =
            lint_warnings(preset.preset, planned.options.args[0], planned.source, planned.options);
        CheckPresetPlanOnDisk(preset.plan, identify_file(planned.plan.output->source));
    }
    // The preset's plan has the last word on the mode and replaces what plan_output chose.
    planned.mode = preset.plan.mode;
    planned.plan.make_dir = preset.plan.out_dir;
    for (const Target& target : preset.plan.pictures) {
        planned.plan.files.push_back({target, target.path, {}});
    }
    for (const auto& [path, text] : preset.plan.texts) {
        // A text file has no picture, and so tell_sizes finds no sizes in it.
        planned.plan.files.push_back({std::nullopt, path, text});
    }
    const auto pattern = [](const std::string& path) {
        constexpr std::string_view kName = "{name}";
        std::string glob;
        for (std::size_t at = 0; at < path.size();) {
            // Near the end of the path compare looks at the shorter rest, so it never reads past
            // the end. An unfinished "{nam" does not match and is copied as it stands.
            if (path.compare(at, kName.size(), kName) == 0) {
                glob += '*';
                at += kName.size();
            } else {
                glob += path[at++];
            }
        }
        return glob;
    };
    // Uses the preset's templates rather than the planned paths, whose names are already filled in
    // and would match only the files the set still writes.
    for (const PresetOutput& file : preset.preset.outputs) {
        planned.plan.set_patterns.push_back(pattern(file.path));
    }
    for (const PresetTextFile& file : preset.preset.files) {
        planned.plan.set_patterns.push_back(pattern(file.path));
    }
}

// `for_build`: the checks a command makes of the folders it writes into, which a check, writing
// nothing, reports as missing files instead.
Planned plan_output(const ProjectOutput& output, bool for_build, SourceCache& sources) {
    Planned planned;
    // A borrowed pointer, not a copy: the caller's output has to stay where it is for as long as
    // the plan is used.
    planned.plan.output = &output;
    try {
        planned.options = parse_command_line(output.command_line);
    } catch (const UsageError& e) {
        fail_at(output, e.what());
    }
    // The files an output reads besides its source. They are recorded before planning goes on, so
    // that CheckProjectPlans sees them beside the files the outputs write.
    for (const auto& file :
         {planned.options.preset_file, planned.options.resize_table, planned.options.file_types}) {
        if (file) {
            planned.plan.inputs.push_back(*file);
        }
    }
    const Options& options = planned.options;
    const bool batch = output.kind == "table" || output.kind == "dir";
    // The filter option wins if given. Without it, table and dir use Exact and the single-file
    // kinds and splash use Smooth.
    planned.mode = options.filter.value_or(batch ? ResampleMode::Exact : ResampleMode::Smooth);
    try {
        if (output.kind == "preset") {
            plan_preset(planned, for_build, sources);
        } else if (output.kind == "ico" || output.kind == "icns") {
            // Width and height stay 0, as one icon file holds several sizes. Without a sizes
            // option target.sizes keeps its default.
            Target target{output.kind == "ico" ? OutputKind::MultiSizeIcon : OutputKind::Icns, 0, 0,
                          output.path};
            if (options.sizes) {
                target.sizes = ParseIconSizes(*options.sizes);
            }
            // For "out/app.ico" the folder "out" must exist before a build. A bare "app.ico" has
            // an empty parent, meaning the current folder, and needs no test.
            const fs::path folder = fs::path(output.path).parent_path();
            if (for_build && !folder.empty() && !is_directory(folder.string())) {
                throw Error("The folder \"" + escape_controls(folder.string()) + "\" of " +
                            escape_controls(output.path) + " does not exist");
            }
            planned.plan.files.push_back({target, target.path, {}});
        } else if (output.kind == "splash") {
            // Uses the splash command's own parser and target list, so names, order and limits are
            // the same as on its command line.
            planned.plan.make_dir = output.path;
            for (const Target& target :
                 splash_targets(parse_splash_request(options), output.path)) {
                planned.plan.files.push_back({target, target.path, {}});
            }
        } else if (output.kind == "table") {
            plan_table(planned, output, sources);
        } else {
            plan_dir(planned, output, sources);
        }
        // The ico, icns and splash kinds get their source here. A preset has loaded its own, and
        // table and dir gave theirs to their host.
        if (!batch && output.kind != "preset") {
            planned.source = sources.load(output.source);
        }
    } catch (const ProjectFileError&) {
        // This message already carries its place in the project file, from fail_at in plan_dir for
        // example, so it goes on unchanged instead of getting a second prefix.
        throw;
    } catch (const UsageError& e) {
        fail_at(output, e.what());
    } catch (const Error& e) {
        fail_at(output, e.what());
    }
    return planned;
}

// A config option wins. Without one, or with an empty one, the search starts in the current
// folder.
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
    // No --only means the whole project.
    if (options.only.empty()) {
        for (std::size_t i = 0; i < project.outputs.size(); ++i) {
            selected.push_back(i);
        }
        return selected;
    }
    for (const std::string& only : options.only) {
        std::optional<std::size_t> found;
        // Text that reads as a number is taken as a number only, counted from 1: "3" is position
        // 2, and "0" or a number past the end is an error rather than a path. An output file that
        // is itself named 3 can be given as "./3".
        if (const std::optional<int> index = parse_int32(only)) {
            if (*index >= 1 && static_cast<std::size_t>(*index) <= project.outputs.size()) {
                found = static_cast<std::size_t>(*index) - 1;
            }
        } else {
            std::error_code error;
            // Both sides are made absolute and canonical, so "./out/../out/a.ico" finds
            // "out/a.ico". The weak form also works for a file that has not been built yet.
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
            throw ProjectFileError("--only " + escape_controls(only) + ": " +
                                   escape_controls(project.file) +
                                   " has no output of that number or path (it has " +
                                   std::to_string(project.outputs.size()) + ")");
        }
        // An output named twice, say by number and by path, is kept once. Otherwise two threads
        // could run the same Planned at the same time.
        if (std::find(selected.begin(), selected.end(), *found) == selected.end()) {
            selected.push_back(*found);
        }
    }
    // Back to project order, whatever the order of the options: --only 3 --only 1 gives positions
    // 0 and 2.
    std::sort(selected.begin(), selected.end());
    return selected;
}

// Every output planned, and the plans checked against each other, before anything is written.
std::vector<Planned> plan_project(const ProjectFile& project, bool for_build) {
    // Plans all outputs, even when --only picks a few, so a mistake in an unselected output still
    // stops a build. plans[i] belongs to project.outputs[i], and callers index it that way.
    std::vector<Planned> plans;
    SourceCache sources;
    for (const ProjectOutput& output : project.outputs) {
        plans.push_back(plan_output(output, for_build, sources));
    }
    std::vector<OutputPlan> all;
    for (const Planned& planned : plans) {
        all.push_back(planned.plan);
    }
    CheckProjectPlans(project, all);
    return plans;
}

// Table and dir outputs keep their source in the host and leave planned.source empty, so the
// host's writer has to be asked. Otherwise an SVG table would land in a lane of its own and could
// be drawn at the same time as another SVG.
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
    // Lanes hold positions in `chosen`, not plan indexes, and `work` receives such a position.
    // With chosen {0, 2, 5}, where plans 2 and 5 draw an SVG, the lanes are {1, 2} and {0}.
    std::vector<std::vector<std::size_t>> lanes;
    std::vector<std::size_t> vector_lane;
    for (std::size_t n = 0; n < chosen.size(); ++n) {
        if (draws_a_vector(plans[chosen[n]])) {
            vector_lane.push_back(n);
        } else {
            lanes.push_back({n});
        }
    }
    // Without SVG outputs no lane is added, so each lane that is handed out has work in it.
    if (!vector_lane.empty()) {
        lanes.insert(lanes.begin(), vector_lane);
    }
    // hardware_concurrency may return 0 when the count is unknown; max turns that into one thread.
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
        // Flushed after each line, so a program reading through a pipe gets it at once and not
        // when a buffer fills.
        std::fflush(stdout);
    }

private:
    ConsoleOutput& output_;
    // One lock for both kinds of output, so a status line and a printed line cannot run into each
    // other.
    std::mutex mutex_;
};

// What became of one output. Each tally is filled by the one thread that runs its output and read
// only after all have finished, so it needs no lock.
struct Tally {
    std::map<FileState, int> files;
    std::vector<std::string> failures;
};

// Sets up the writer as run_splash does, except that its status callback is empty: build_output
// reports through Lines, which is locked, and check should not announce writes.
std::unique_ptr<TargetWriter> writer_for(Planned& planned) {
    auto writer = std::make_unique<TargetWriter>(planned.source.picture, [](const std::string&) {});
    writer->vector = planned.source.vector;
    writer->source_file = identify_file(planned.plan.output->source);
    writer->options.mode = planned.mode;
    return writer;
}

// The writer an output goes through: its host's when it has one, else one of its own, kept in
// `own`.
TargetWriter& writer_of(Planned& planned, std::unique_ptr<TargetWriter>& own) {
    // The returned reference may point into `own`, so the caller has to keep `own` alive for as
    // long as it uses the writer.
    if (planned.host) {
        return planned.host->Writer();
    }
    own = writer_for(planned);
    return *own;
}

// Tells the writer the picture sizes of the whole output before its first file is built or
// checked. Text files add nothing, and a size used by several files is listed once for each.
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
            // Entries with another action are not counted here; failures are taken from the report
            // below.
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
    // An error with no failed entry to explain it would be lost, so it is thrown on and run_build
    // records it under the output's label. When entries did fail, they already tell the story.
    if (report.error && report.failures.empty()) {
        std::rethrow_exception(report.error);
    }
}

void build_output(Planned& planned, Lines& lines, Tally& tally) {
    const OutputPlan& plan = planned.plan;
    // A dir output has no plan.files; its files go through the refresh.
    if (planned.plan.output->kind == "dir") {
        build_refresh(planned, lines, tally);
        return;
    }
    std::unique_ptr<TargetWriter> own;
    TargetWriter& writer = writer_of(planned, own);
    tell_sizes(writer, plan);
    // The result of mkdir is dropped: the folder usually exists already, and if it could not be
    // made, writing the first file into it fails and that is tallied.
    if (!plan.make_dir.empty()) {
        // One level only, as the commands make their output folder: a mistyped parent stays an
        // error rather than a new tree.
        static_cast<void>(::mkdir(plan.make_dir.c_str(), 0777));
    }
    for (const ProjectTarget& file : plan.files) {
        try {
            // Both results are counted, but only a written file is announced, so a build with
            // nothing to do stays silent until its summary.
            const FileState state = BuildProjectFile(writer, file);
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

// The verdict on one file. An empty message means the state says it all.
struct CheckLine {
    std::size_t output = 0;
    std::string path;
    FileState state = FileState::UpToDate;
    std::string message;
};

// Catches nothing, unlike build_output: an error here means the output cannot be judged, and
// run_check then gives up the whole check.
std::vector<CheckLine> check_output(Planned& planned) {
    std::vector<CheckLine> lines;
    const OutputPlan& plan = planned.plan;
    const std::size_t index = plan.output->index;
    if (plan.output->kind == "dir") {
        ConsoleHost& host = *planned.host;
        host.Writer().begin_run([&] { return listed_file_sizes(host); });
        for (const std::string& path : host.Files()) {
            const VerifyEntry entry = verify_file(host, host.Writer(), planned.refresh, path);
            // A skipped file yields no line and so appears in no count.
            if (entry.state == VerifyState::Skip) {
                continue;
            }
            // A file that fails to verify counts as stale and keeps its reason. Missing cannot
            // occur for a dir output, as its list comes from files found by the scan.
            lines.push_back(
                {index, path,
                 entry.state == VerifyState::UpToDate ? FileState::UpToDate : FileState::Stale,
                 entry.state == VerifyState::Fail ? entry.message : ""});
        }
        return lines;
    }
    std::unique_ptr<TargetWriter> own;
    TargetWriter& writer = writer_of(planned, own);
    tell_sizes(writer, plan);
    for (const ProjectTarget& file : plan.files) {
        const FileState state = CheckProjectFile(writer, file);
        lines.push_back(
            {index, file.path, state, state == FileState::Stale ? "differs from the source" : ""});
    }
    // Covers files on disk that are not in the plan, which the loop above cannot see. Only preset
    // plans carry set patterns.
    for (const std::string& path : UnusedSetFiles(plan)) {
        lines.push_back({index, path, FileState::Unused,
                         "a file of the set's names that the set no longer writes"});
    }
    return lines;
}

// Reports a problem that kept the command from doing its work and returns the status for it, for
// build and check alike.
int project_error(ConsoleOutput& output, const std::exception& e) {
    output.message(with_full_stop(e.what()));
    return kExitUsage;
}

} // namespace

// Everything that can be refused is refused first: load, select, plan, then lint. Writing starts
// only at run_outputs.
int run_build(const Options& options, ConsoleOutput& output) {
    ProjectFile project;
    std::vector<Planned> plans;
    std::vector<std::size_t> selected;
    try {
        project = load_project(options);
        // Comes before planning, so a wrong --only is reported without decoding a single source.
        selected = selected_outputs(project, options);
        plans = plan_project(project, true);
    } catch (const Error& e) {
        return project_error(output, e);
    }
    // The list comes after full planning, so a project that could not be built gives an error here
    // and not a partial list.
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
        // The set has merged repeats, so a logo used by many outputs is listed once.
        for (const std::string& input : inputs) {
            std::printf("input %s\n", input.c_str());
        }
        for (const std::size_t i : selected) {
            // An output fills either `refreshed` (dir) or `files` (the other kinds), so no path is
            // printed twice by these two loops.
            for (const std::string& path : plans[i].plan.refreshed) {
                std::printf("output %s\n", path.c_str());
            }
            for (const ProjectTarget& file : plans[i].plan.files) {
                std::printf("output %s\n", file.path.c_str());
            }
        }
        return kExitDone;
    }
    // All warnings are shown before stopping, not just those of the first output. `strict` is read
    // from each output's own options, and one strict output with a warning holds back the whole
    // build.
    bool stop = false;
    for (const std::size_t i : selected) {
        for (const std::string& warning : plans[i].warnings) {
            output.message(escape_controls(plans[i].plan.output->where + ": warning: " + warning));
        }
        stop = stop || (plans[i].options.strict && !plans[i].warnings.empty());
    }
    if (stop) {
        output.message("strict: stopped before writing anything.");
        return kExitJobError;
    }
    Lines lines(output);
    // Sized before the threads start and never resized while they run, so each can fill its own
    // element.
    std::vector<Tally> tallies(selected.size());
    run_outputs(plans, selected, [&](std::size_t n) {
        // Caught here so that a failing output neither ends its lane nor hides the results of the
        // others.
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
        // The tally is const, so operator[] is not available; count guards at(), which throws for
        // a state that did not occur.
        written += tally.files.count(FileState::Written) ? tally.files.at(FileState::Written) : 0;
        unchanged +=
            tally.files.count(FileState::Unchanged) ? tally.files.at(FileState::Unchanged) : 0;
        failures.insert(failures.end(), tally.failures.begin(), tally.failures.end());
    }
    output.end_line(false);
    if (!options.quiet) {
        // For example "1 file written, 12 unchanged, in 2 outputs".
        output.message(std::to_string(written) + (written == 1 ? " file" : " files") +
                       " written, " + std::to_string(unchanged) + " unchanged, in " +
                       std::to_string(selected.size()) +
                       (selected.size() == 1 ? " output" : " outputs"));
    }
    // Failures are printed even when quiet is set, in project order, and make the exit status
    // kExitJobError although other files were written.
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
    // A project file with a mistake or a source that does not load says nothing about the files:
    // "cannot check" (exit 2), and the summary comes all the same, with nothing counted, so that
    // a script reading it tells that apart from a check that found nothing wrong only by the
    // status.
    std::optional<std::string> cannot_check;
    ProjectFile project;
    std::vector<Planned> plans;
    try {
        project = load_project(options);
        plans = plan_project(project, false);
    } catch (const Error& e) {
        cannot_check = e.what();
        // With no plans the loops below have nothing to do, and the summary shows zeros.
        plans.clear();
    }
    std::vector<std::vector<CheckLine>> results(plans.size());
    // Holds 0, 1, 2 and so on, so the position run_outputs passes on is also the plan's index.
    std::vector<std::size_t> every(plans.size());
    for (std::size_t i = 0; i < every.size(); ++i) {
        every[i] = i;
    }
    try {
        run_outputs(plans, every, [&](std::size_t i) { results[i] = check_output(plans[i]); });
    } catch (const Error& e) {
        cannot_check = e.what();
        // Drops what the other outputs found too, because the counts of half a check would look
        // like those of a whole one.
        results.assign(plans.size(), {});
    }
    std::map<FileState, int> counts;
    Lines lines(output);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        for (const CheckLine& line : results[i]) {
            ++counts[line.state];
            // JSON gets a line for each checked file, including those up to date; the text form
            // names only files that need attention.
            if (options.json) {
                // A path need not be valid UTF-8, and dump would throw on one that is not. The
                // replace handler puts a replacement character there instead. ordered_json keeps
                // the keys in the order written here.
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
    // operator[] yields 0 for a state that no file had.
    const int up_to_date = counts[FileState::UpToDate];
    const int stale = counts[FileState::Stale];
    const int missing = counts[FileState::Missing];
    const int unused = counts[FileState::Unused];
    if (options.json) {
        // The last JSON line. Its "action" key, which the file lines lack, tells a reader that
        // this is the summary.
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
    if (cannot_check) {
        return project_error(output, Error(*cannot_check));
    }
    // Unused files are reported but do not fail the check: 0 stale, 0 missing and 3 unused still
    // gives kExitDone.
    return stale + missing > 0 ? kExitJobError : kExitDone;
}

} // namespace tarnwick::cli
