#pragma once

// The one walk over the host's file list that writes: the directory batch's run
// (run_directory_batch) and the refresh (run_directory_refresh) are this walk with a step each.
// The walk owns what the window shows and when it pumps; a step owns what is done to one file.

#include <functional>
#include <string>

#include "jobs/job_host.h"
#include "jobs/target_writer.h"

namespace tarnwick {

// The run button's caption after a scan: "Run Resize Batch (directory) - total N images".
std::string directory_total_caption(int count);

// Whether `path` is the file the host's source was loaded from, which no walk writes over.
bool is_source_file(JobHost& host, const std::string& path);

// What a step tells the walk: go on with the next file, or end the walk at this one.
enum class WalkOn { Next, Stop };

using ListedFileStep = std::function<WalkOn(const std::string& path)>;

// Tells the writer the sizes of the run and its forecast, then for each position of the list:
// the "processing" caption, the progress, a pump, the list's length and the entry read again
// (a scan run from the pump may have replaced the list), and `step` with that entry's path;
// after the last position, the "done" caption. A step that stops the walk or throws leaves its
// own "processing" caption. When the host asks for a stop (JobHost::StopRequested, after the
// pump), the walk ends before that entry with the caption "... - stopped" and the status line
// "The run was stopped after N of M files.". True when the walk went to the end of the list.
bool walk_file_list(JobHost& host, TargetWriter& writer, const ListedFileStep& step);

} // namespace tarnwick
