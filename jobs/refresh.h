#pragma once

// A directory refresh users can check before and after: the directory batch's walk over the
// file list (jobs/file_walk.h) with a step that adds a plan, a backup, skipping and excluding.
// The plan is data, an ordered list of what the run does to each listed file; a dry run lists
// it, the run does it and reports the same entries, verify compares instead of writing. The
// window's own run, with none of the options, is the same walk with the batch's plain step
// (run_directory_batch).

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jobs/directory_batch.h"
#include "jobs/job_host.h"
#include "jobs/target_writer.h"

namespace tarnwick {

struct RefreshOptions {
    ScanOptions
        scan; // also: a file reached through a link is not written when links are not followed
    // Leave alone a file whose new bytes equal its bytes on disk, with its modification time.
    bool skip_unchanged = false;
    // Go on past a file that does not load or cannot be written; without it the run stops there.
    bool keep_going = false;
    // Keep the old bytes of every replaced file here, with a manifest (jobs/backup.h).
    std::optional<std::string> backup_dir;
    // Called after each file of a run has been dealt with; a seam for the tests that stop a run
    // half-way.
    std::function<void()> after_file;
    // Asked after each file: true ends the run there, the file written whole (a signal's way
    // of stopping a run without leaving a temporary behind).
    std::function<bool()> stop_requested;

    // Whether any of the above differs from the window's own run.
    bool any() const {
        return !scan.exclude.empty() || !scan.follow_links || skip_unchanged || keep_going ||
               backup_dir.has_value();
    }
};

enum class PlanAction {
    Refresh, // replaced by the source rendered at its own size
    Skip,    // left alone; the message says why
    Fail,    // does not load, or cannot be written; the run goes on (keep_going)
    Stop,    // the same, and the run ends here
};

struct PlanEntry {
    std::string path;
    std::int32_t width = 0; // 0 when the size was not learnt (a skipped or failing file)
    std::int32_t height = 0;
    PlanAction action = PlanAction::Refresh;
    std::string message;
};

struct PlanSummary {
    int refresh = 0;
    int skip = 0;
    int fail = 0; // Fail and Stop
    int excluded = 0;

    void count(const PlanEntry& entry);
};

const char* action_name(PlanAction action);
// One entry as a line for people, and as one JSON object on one line for scripts.
std::string plan_line(const PlanEntry& entry);
std::string plan_json(const PlanEntry& entry);
std::string summary_line(const PlanSummary& summary, bool dry_run);
std::string summary_json(const PlanSummary& summary);

using PlanEntryFn = std::function<void(const PlanEntry& entry)>;

// The plan of refreshing the host's file list: each entry in list order as the run would deal
// with it, ending at the first Stop. Writes nothing, shows nothing, asks nothing; the list, the
// captions and every file stay as they are.
std::vector<PlanEntry> make_refresh_plan(JobHost& host, TargetWriter& writer,
                                         const RefreshOptions& options);

// The confirmation question of a refresh: the directory batch's own, and a line each for what
// the options change.
std::string refresh_question(JobHost& host, const RefreshOptions& options, const ScanSummary& scan);

struct RefreshReport {
    bool cancelled = false;
    bool stopped = false; // stop_requested ended the run after a file
    PlanSummary summary;
    std::vector<PlanEntry> failures; // Fail and Stop entries, in order
    // Why the run stopped, when it did: raise it once the report is shown.
    std::exception_ptr error;
};

// The directory batch's walk with `options`: after the confirmation, each listed file in turn as
// the plan says, with the walk's captions and pumps. `on_entry` hears every entry once the file
// is dealt with. A failure without keep_going ends the run at that file, as the batch's run does,
// with the "processing" caption left; the failure is in the report.
RefreshReport run_directory_refresh(JobHost& host, TargetWriter& writer,
                                    const RefreshOptions& options, const ScanSummary& scan,
                                    const PlanEntryFn& on_entry = {});

enum class VerifyState { UpToDate, Stale, Fail, Skip };

struct VerifyEntry {
    std::string path;
    std::int32_t width = 0;
    std::int32_t height = 0;
    VerifyState state = VerifyState::UpToDate;
    std::string message;
};

const char* verify_state_name(VerifyState state);
std::string verify_line(const VerifyEntry& entry);
std::string verify_json(const VerifyEntry& entry);

// Whether the listed file at `path` holds the source rendered at its own size, pixel for pixel,
// with the writer's options (the resampling). Renders in memory; writes nothing.
VerifyEntry verify_file(JobHost& host, TargetWriter& writer, const RefreshOptions& options,
                        const std::string& path);

// `path` below `root`, as the scan joined it ("" when it is not below).
std::string relative_to_root(const std::string& root, const std::string& path);

} // namespace tarnwick
