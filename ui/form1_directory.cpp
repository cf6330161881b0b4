// The directory batch's additions beside the designed window: the options of Directory > Options
// (exclude patterns, a backup folder) kept in [Directory], the plan the batch's question offers
// and the refresh that the options make of the run. form1.cpp's handlers call them.

#include <QDateTime>

#include "jobs/backup.h"
#include "jobs/directory_batch.h"
#include "jobs/refresh.h"
#include "platform/paths.h"
#include "ui/directory_dialogs.h"
#include "ui/form1.h"

namespace tarnwick {

// Returns false without scanning when no exclude pattern is set, and last_scan_ then keeps
// whatever an earlier scan left in it. Otherwise the new result replaces it, and the later steps
// read its root and its excluded count.
bool TForm1::scan_with_options() {
    const DirectorySettings settings = directory_settings();
    if (settings.exclude.empty()) {
        return false;
    }
    ScanOptions options;
    options.exclude = ExcludeRules(settings.exclude);
    last_scan_ = run_directory_scan(*this, options);
    return true;
}

// Reads the settings afresh and throws when the backup folder is unsuitable, so it has to run
// before any file is touched.
RefreshOptions TForm1::directory_run_options() const {
    const DirectorySettings settings = directory_settings();
    RefreshOptions options;
    options.scan.exclude = ExcludeRules(settings.exclude);
    if (!settings.backup_folder.empty()) {
        // A folder of its own for every run, so that no run's undo replaces another's.
        const std::string stamp =
            QDateTime::currentDateTime().toString("yyyy-MM-dd_HH-mm-ss-zzz").toStdString();
        options.backup_dir = join_path(settings.backup_folder, stamp);
        // Measured against the root of the last scan, so last_scan_ must already describe the
        // directory about to be run. With root /data and backup folder /data/old, the stamped
        // folder lies under /data and the run is refused.
        if (path_is_within(*options.backup_dir, last_scan_.root)) {
            throw Error("The backup folder " + settings.backup_folder + " is inside " +
                        last_scan_.root +
                        ", where the batch would find its copies; choose a folder outside it");
        }
    }
    return options;
}

// The flag is up for exactly this object's lifetime, also when an exception ends the scope. It is
// a plain bool, so offers must not nest: the inner one's end would clear it for the outer.
TForm1::PlanOffer::PlanOffer(TForm1& form) : form_(form) {
    form_.asking_directory_batch_ = true;
}

TForm1::PlanOffer::~PlanOffer() {
    form_.asking_directory_batch_ = false;
}

void TForm1::run_refresh(const RefreshOptions& options) {
    const RefreshReport report = run_directory_refresh(*this, writer_, options, last_scan_);
    // A failure comes back inside the report and is thrown again here, so callers meet it as an
    // ordinary exception.
    if (report.error) {
        std::rethrow_exception(report.error);
    }
}

bool TForm1::confirm_with_plan(const std::string& text) {
    // The plan goes in as a callback, so it is worked out only when the dialog asks for it.
    return ask_confirmation_with_plan(this, QString::fromStdString(text), [this] {
        QStringList lines;
        for (const std::string& line : DirectoryPlanLines()) {
            lines << QString::fromStdString(line);
        }
        return lines;
    });
}

DirectorySettings TForm1::directory_settings() const {
    return read_directory_settings(*JvAppIniFileStorage1);
}

void TForm1::DirectoryOptionsClick() {
    DirectorySettings settings = directory_settings();
    // The dialog edits a local copy; unless it returns true, the stored settings stay as they
    // were.
    if (edit_directory_settings(this, settings)) {
        write_directory_settings(*JvAppIniFileStorage1, settings);
    }
}

std::vector<std::string> TForm1::DirectoryPlanLines() {
    const DirectorySettings settings = directory_settings();
    // backup_dir stays unset, so listing the plan neither makes a stamp nor throws over the backup
    // folder.
    RefreshOptions options;
    options.scan.exclude = ExcludeRules(settings.exclude);
    PlanSummary summary;
    summary.excluded = last_scan_.excluded;
    std::vector<std::string> lines;
    for (const PlanEntry& entry : make_refresh_plan(*this, writer_, options)) {
        summary.count(entry);
        lines.push_back(plan_line(entry));
    }
    // Added after the loop because the summary needs every entry counted; two entries give three
    // lines, and an empty plan still gives one.
    lines.push_back(summary_line(summary, true));
    return lines;
}

} // namespace tarnwick
