#include "jobs/file_walk.h"

#include <cstdint>
#include <optional>

#include "jobs/directory_batch.h"
#include "jobs/forecast.h"

namespace tarnwick {

std::string directory_total_caption(int count) {
    return "Run Resize Batch (directory) - total " + std::to_string(count) + " images";
}

bool is_source_file(JobHost& host, const std::string& path) {
    const std::optional<FileIdentity> source = host.SourceFileIdentity();
    return source && identify_file(path) == source;
}

bool walk_file_list(JobHost& host, TargetWriter& writer, const ListedFileStep& step) {
    writer.begin_run([&] { return listed_file_sizes(host); });
    Forecast forecast(writer, read_target_size);
    ListAsTold told;
    if (host.FileCount() > 0) {
        // The first forecast is always due.
        tell_list_from(forecast, told, host, 0);
    }
    // The list's length and each entry are read again at every step: a scan run from one of the
    // pumps below replaces the list, and the run goes on with whatever it then holds.
    for (std::int32_t counter = 1; counter <= host.FileCount(); ++counter) {
        host.SetRunButtonCaption(directory_total_caption(host.FileCount()) + " - processing " +
                                 std::to_string(counter));
        host.Progress(counter, host.FileCount());
        host.ProcessMessages();
        if (counter > host.FileCount()) {
            break; // the pump left a shorter list: this position is past its end
        }
        // The pump is where a stop is asked for; this file is not touched yet, and every file
        // before it was written whole.
        if (host.StopRequested()) {
            host.SetRunButtonCaption(directory_total_caption(host.FileCount()) + " - stopped");
            host.LogStatus("The run was stopped after " + std::to_string(counter - 1) + " of " +
                           std::to_string(host.FileCount()) + " files.");
            return false;
        }
        const std::string path = host.FileAt(counter - 1);
        if (forecast.due(told.matches(host, counter - 1, path))) {
            tell_list_from(forecast, told, host, counter - 1);
        }
        if (step(path) == WalkOn::Stop) {
            return false;
        }
    }
    host.SetRunButtonCaption(directory_total_caption(host.FileCount()) + " - done");
    return true;
}

} // namespace tarnwick
