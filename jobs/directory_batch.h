#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job_host.h"
#include "jobs/path_glob.h"
#include "jobs/target_writer.h"

namespace tarnwick {

// Button2Click's scan: fills the file list with every .png file under the base source directory
// and shows the list panel with the new count. A failing scan keeps the entries found so far and
// leaves the panel and the caption as they were.
void run_directory_scan(JobHost& host);

// What a refresh's scan leaves out (tarnwick-batch's --exclude and --no-follow-links, the
// window's directory options).
struct ScanOptions {
    ExcludeRules exclude;
    // False: folders reached through a link are not walked.
    bool follow_links = true;
};

struct ScanSummary {
    std::string root; // the base directory text the scan walked
    int excluded = 0; // .png files the patterns left out
};

// The same scan, leaving out what `options` say; the list, the panel and the caption as above.
ScanSummary run_directory_scan(JobHost& host, const ScanOptions& options);

// Appends every .png file under `dir` to the file list: a directory's own files first, then
// the whole subtree of each subdirectory in turn, in the order the system lists them. Links to
// directories are followed, except to a directory already on the path being walked.
void ScanDirectory(JobHost& host, const std::string& dir);

// Button3Click's run: after the confirmation, overwrites each listed file with the source
// rendered at that file's own size. Never writes over the file the source was loaded from. The
// walk over the list is jobs/file_walk.h's; this is its plain step.
void run_directory_batch(JobHost& host, TargetWriter& writer);

// The run's confirmation question, for the list and the directory box as they are now.
std::string directory_batch_question(JobHost& host);

// The sizes of the listed files that load, in list order: the targets of a run over the list
// (TargetWriter::begin_run).
std::vector<TargetSize> listed_file_sizes(JobHost& host);

// The extension of `path`: the text from its last '.', unless a delimiter follows that '.';
// otherwise empty.
std::string_view extract_file_ext(std::string_view path);
// Whether the scan lists `path`: its extension is ".png" in any ASCII letter case.
bool has_png_extension(std::string_view path);

} // namespace tarnwick
