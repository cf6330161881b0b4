#include "jobs/refresh.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "jobs/backup.h"
#include "jobs/directory_batch.h"
#include "jobs/file_walk.h"
#include "jobs/forecast.h"
#include "platform/error.h"
#include "raster/png_image.h"

namespace tarnwick {

namespace {

using json = nlohmann::ordered_json;

// The dash needs both sides to be zero, the value an entry keeps when no size was learnt.
std::string size_text(std::int32_t width, std::int32_t height) {
    if (width == 0 && height == 0) {
        return "-";
    }
    return std::to_string(width) + "x" + std::to_string(height);
}

// One blank is added after the padding, so a text that fills or exceeds its column still stays
// apart from the next: "skip" at width 7 gives 8 characters, "10000x10000" at width 11 gives 12.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text + ' ';
}

// Library dumps with replacement characters, so a file name that is not UTF-8 still gives a line.
std::string one_line(const json& object) {
    // The indent of -1 keeps the object on one line, and ordered_json keeps the keys in the order
    // they are listed.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// lstat examines the link itself where stat would follow it. A path that cannot be examined counts
// as no link and goes on to the later steps.
bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Why a listed file is not looked at, before anything is read: the run must never write over
// the source, nor through a link it was told not to follow.
std::optional<std::string> skip_before_reading(JobHost& host, const RefreshOptions& options,
                                               const std::string& path) {
    // Tested first, so a link that is also identified as the source is reported as the source
    // image.
    if (is_source_file(host, path)) {
        return "the source image";
    }
    if (!options.scan.follow_links && is_link(path)) {
        return "a link, not followed";
    }
    return std::nullopt;
}

// Ordinary failures take their action from here; a failed backup does not, and is a Stop even with
// keep_going.
PlanAction failing(const RefreshOptions& options) {
    return options.keep_going ? PlanAction::Fail : PlanAction::Stop;
}

// One file of the plan, dry or for real. The same steps in the same order in both, so that the
// plan says what the run does: the checks, the size, then (for real) the render and the write.
// A dry step renders only when the plan depends on the bytes (skip_unchanged).
struct Step {
    JobHost& host;
    TargetWriter& writer;
    const RefreshOptions& options;
    const std::string& root;
    Backup* backup = nullptr; // for real with a backup
    bool for_real = false;
    std::exception_ptr error; // of the last Stop entry
    // With a backup the file is not written at once: its copy is staged and its bytes wait
    // here, for store() once the group's backup is on disk.
    bool pending = false;
    std::vector<std::uint8_t> pending_bytes;
    ManifestEntry pending_entry;

    PlanEntry operator()(const std::string& path) {
        PlanEntry entry;
        entry.path = path;
        error = nullptr;
        pending = false;
        if (const std::optional<std::string> reason = skip_before_reading(host, options, path)) {
            if (for_real && *reason == "the source image") {
                host.LogStatus("Skipping source image: " + path);
            }
            entry.action = PlanAction::Skip;
            entry.message = *reason;
            return entry;
        }
        std::vector<std::uint8_t> bytes;
        try {
            // A size read ahead counts only for the very file still there.
            const std::optional<TargetSize> known =
                for_real ? writer.forecast_size(path) : std::optional<TargetSize>();
            const TargetSize size = known ? *known : read_target_size(path);
            entry.width = size.width;
            entry.height = size.height;
            const Target target{OutputKind::Png, size.width, size.height, path};
            if (for_real) {
                bytes = writer.prepare(target);
            } else if (!writer.has_source()) {
                throw Error("There is no source image"); // as the writer would fail it
            } else if (options.skip_unchanged) {
                bytes = writer.render(target);
            }
        } catch (const Error& e) {
            return fail(entry, e.what());
        }
        if (options.skip_unchanged && TargetWriter::same_as_on_disk(path, bytes)) {
            entry.action = PlanAction::Skip;
            entry.message = "unchanged";
            return entry;
        }
        if (!for_real) {
            return entry;
        }
        if (backup != nullptr) {
            try {
                pending_entry = backup->stage(path, relative_to_root(root, path), bytes);
            } catch (const Error& e) {
                // Without its copy the file must not be replaced, and the rest would be no
                // safer: the run stops here even when it would go on past other failures.
                entry.action = PlanAction::Stop;
                entry.message = e.what();
                error = std::current_exception();
                return entry;
            }
            pending = true;
            pending_bytes = std::move(bytes);
            return entry;
        }
        store(entry, bytes);
        return entry;
    }

    void store(PlanEntry& entry, const std::vector<std::uint8_t>& bytes) {
        error = nullptr;
        try {
            writer.store(entry.path, bytes);
        } catch (const Error& e) {
            fail(entry, e.what());
        }
    }

    // Call this only from inside a catch block: elsewhere std::current_exception gives null, and a
    // Stop would reach the report without its cause.
    PlanEntry& fail(PlanEntry& entry, const std::string& message) {
        entry.action = failing(options);
        entry.message = message;
        if (entry.action == PlanAction::Stop) {
            error = std::current_exception();
        }
        return entry;
    }
};

} // namespace

// Fail and Stop share one counter. The excluded count is not touched here; the run copies it from
// the scan.
void PlanSummary::count(const PlanEntry& entry) {
    switch (entry.action) {
    case PlanAction::Refresh:
        ++refresh;
        break;
    case PlanAction::Skip:
        ++skip;
        break;
    case PlanAction::Fail:
    case PlanAction::Stop:
        ++fail;
        break;
    }
}

const char* action_name(PlanAction action) {
    switch (action) {
    case PlanAction::Refresh:
        return "refresh";
    case PlanAction::Skip:
        return "skip";
    case PlanAction::Fail:
        return "fail";
    case PlanAction::Stop:
        return "stop";
    }
    return "?";
}

// The padded columns take 8 and 12 characters, so the path starts at character 21 unless the size
// is longer than 11. A skip's message goes in brackets, a failure's after a colon.
std::string plan_line(const PlanEntry& entry) {
    std::string line = padded(action_name(entry.action), 7) +
                       padded(size_text(entry.width, entry.height), 11) + entry.path;
    if (!entry.message.empty()) {
        line +=
            entry.action == PlanAction::Skip ? " (" + entry.message + ")" : ": " + entry.message;
    }
    return line;
}

// A size not learnt is written as 0 and 0, not as a dash, and an empty message is kept, so every
// entry has the same keys.
std::string plan_json(const PlanEntry& entry) {
    return one_line({{"path", entry.path},
                     {"width", entry.width},
                     {"height", entry.height},
                     {"action", action_name(entry.action)},
                     {"message", entry.message}});
}

// With 3 to refresh, 1 skipped, 1 failed and 0 excluded, a dry run gives "3 to refresh, 1 skipped,
// 1 failure, 0 excluded".
std::string summary_line(const PlanSummary& s, bool dry_run) {
    return std::to_string(s.refresh) + (dry_run ? " to refresh, " : " refreshed, ") +
           std::to_string(s.skip) + " skipped, " + std::to_string(s.fail) +
           (s.fail == 1 ? " failure, " : " failures, ") + std::to_string(s.excluded) + " excluded";
}

std::string summary_json(const PlanSummary& s) {
    return one_line({{"action", "summary"},
                     {"refresh", s.refresh},
                     {"skip", s.skip},
                     {"fail", s.fail},
                     {"excluded", s.excluded}});
}

// Compares plain text and resolves nothing, so both must be spelled alike: "/a/icons" and
// "/a/icons//x/1.png" give "x/1.png". A path equal to the root gives an empty text.
std::string relative_to_root(const std::string& root, const std::string& path) {
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
        return {};
    }
    std::string relative = path.substr(root.size());
    while (!relative.empty() && relative.front() == '/') {
        relative.erase(0, 1);
    }
    return relative;
}

std::vector<PlanEntry> make_refresh_plan(JobHost& host, TargetWriter& writer,
                                         const RefreshOptions& options) {
    const std::string root = host.BaseDirectoryText();
    writer.begin_run([&] { return listed_file_sizes(host); });
    Step step{host, writer, options, root, nullptr, false, nullptr, false, {}, {}};
    std::vector<PlanEntry> plan;
    for (int i = 0; i < host.FileCount(); ++i) {
        plan.push_back(step(host.FileAt(i)));
        if (plan.back().action == PlanAction::Stop) {
            break;
        }
    }
    return plan;
}

std::string refresh_question(JobHost& host, const RefreshOptions& options,
                             const ScanSummary& scan) {
    std::string question = directory_batch_question(host);
    if (scan.excluded > 0) {
        question += "\r\n(" + std::to_string(scan.excluded) +
                    (scan.excluded == 1 ? " file" : " files") +
                    " left out by the exclude patterns)";
    }
    if (options.backup_dir) {
        question += "\r\nThe old files are kept in: " + *options.backup_dir;
    }
    return question;
}

RefreshReport run_directory_refresh(JobHost& host, TargetWriter& writer,
                                    const RefreshOptions& options, const ScanSummary& scan,
                                    const PlanEntryFn& on_entry) {
    RefreshReport report;
    report.summary.excluded = scan.excluded;
    if (!host.Confirm(refresh_question(host, options, scan))) {
        report.cancelled = true;
        return report;
    }
    std::optional<Backup> backup;
    if (options.backup_dir) {
        backup.emplace(*options.backup_dir, scan.root, options.scan.follow_links);
    }
    Step step{host, writer,  options, scan.root, backup ? &*backup : nullptr,
              true, nullptr, false,   {},        {}};

    // Whether the run goes on after `entry`, which has been dealt with.
    const auto dealt_with = [&](const PlanEntry& entry, const std::exception_ptr& error) {
        report.summary.count(entry);
        if (entry.action == PlanAction::Fail || entry.action == PlanAction::Stop) {
            report.failures.push_back(entry);
        }
        if (on_entry) {
            on_entry(entry);
        }
        if (entry.action == PlanAction::Stop) {
            report.error = error;
            return false;
        }
        if (options.after_file) {
            options.after_file();
        }
        return true;
    };

    // With a backup, files are replaced in groups: each file's copy is staged as the walk comes
    // to it, the group's copies are flushed together, and then, file by file in list order, its
    // journal line is appended and flushed and the file written. So a file is replaced only after
    // its copy and entry are on disk, and the journal never names a file the run has not dealt
    // with, but the copies cost one flush a group. Entries are reported in list order, each once
    // its file is dealt with.
    struct Queued {
        PlanEntry entry;
        std::vector<std::uint8_t> bytes;
        ManifestEntry kept;
        bool pending;
        std::exception_ptr error;
    };
    constexpr std::size_t kGroupFiles = 64;
    constexpr std::size_t kGroupBytes = std::size_t{16} << 20;
    std::vector<Queued> queue;
    std::size_t queued_bytes = 0;
    const auto flush = [&] {
        bool go_on = true;
        for (Queued& q : queue) {
            if (q.pending) {
                try {
                    backup->record(q.kept);
                    step.store(q.entry, q.bytes);
                    q.error = step.error;
                } catch (const Error& e) {
                    // Its copy or entry is not on disk: neither this file nor any after it is
                    // replaced.
                    q.entry.action = PlanAction::Stop;
                    q.entry.message = e.what();
                    q.error = std::current_exception();
                }
            }
            if (!dealt_with(q.entry, q.error)) {
                go_on = false;
                break;
            }
        }
        queue.clear();
        queued_bytes = 0;
        return go_on;
    };
    int walked = 0;
    walk_file_list(host, writer, [&](const std::string& path) {
        ++walked;
        PlanEntry entry = step(path);
        const bool stop = entry.action == PlanAction::Stop;
        queued_bytes += step.pending_bytes.size();
        queue.push_back({std::move(entry), std::move(step.pending_bytes),
                         std::move(step.pending_entry), step.pending, step.error});
        step.pending_bytes.clear();
        const bool asked_to_stop = options.stop_requested && options.stop_requested();
        if (!backup || stop || asked_to_stop || queue.size() >= kGroupFiles ||
            queued_bytes >= kGroupBytes || walked >= host.FileCount()) {
            if (!flush()) {
                return WalkOn::Stop;
            }
        }
        if (asked_to_stop) {
            report.stopped = true;
            return WalkOn::Stop;
        }
        return WalkOn::Next;
    });
    // The walk may also end because a scan from its pump shortened the list.
    flush();
    return report;
}

const char* verify_state_name(VerifyState state) {
    switch (state) {
    case VerifyState::UpToDate:
        return "up-to-date";
    case VerifyState::Stale:
        return "stale";
    case VerifyState::Fail:
        return "fail";
    case VerifyState::Skip:
        return "skip";
    }
    return "?";
}

// The first column is 10 wide to fit "up-to-date", the longest state name.
std::string verify_line(const VerifyEntry& entry) {
    std::string line = padded(verify_state_name(entry.state), 10) +
                       padded(size_text(entry.width, entry.height), 11) + entry.path;
    if (!entry.message.empty()) {
        line +=
            entry.state == VerifyState::Skip ? " (" + entry.message + ")" : ": " + entry.message;
    }
    return line;
}

// The state goes under "action", the key plan_json uses, so a script can read both kinds of line
// alike.
std::string verify_json(const VerifyEntry& entry) {
    return one_line({{"path", entry.path},
                     {"width", entry.width},
                     {"height", entry.height},
                     {"action", verify_state_name(entry.state)},
                     {"message", entry.message}});
}

VerifyEntry verify_file(JobHost& host, TargetWriter& writer, const RefreshOptions& options,
                        const std::string& path) {
    VerifyEntry entry;
    entry.path = path;
    if (const std::optional<std::string> reason = skip_before_reading(host, options, path)) {
        entry.state = VerifyState::Skip;
        entry.message = *reason;
        return entry;
    }
    TPngImage on_disk;
    try {
        on_disk.LoadFromFile(path);
        entry.width = on_disk.Width();
        entry.height = on_disk.Height();
        // The returned bytes are dropped; the comparison below takes the rendered picture from
        // writer.Dest, so no other render may come between.
        writer.render({OutputKind::Png, entry.width, entry.height, path});
    } catch (const Error& e) {
        entry.state = VerifyState::Fail;
        entry.message = e.what();
        return entry;
    }
    // Pixels, not bytes: a file another encoder wrote with the same picture is up to date.
    if (!writer.Dest || writer.Dest->ToRgba() != on_disk.ToRgba()) {
        entry.state = VerifyState::Stale;
        entry.message = "differs from the source";
    }
    return entry;
}

} // namespace tarnwick
