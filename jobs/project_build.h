#pragma once

// Building and checking the outputs of a project file (jobs/project_file.h). Each output is
// planned first as its command plans it (tarnwick-batch turns it into its command's options and
// makes the plan with the command's own steps); this file holds what comes after: the checks
// across outputs, and writing or comparing each planned file. A build writes a file only when its
// bytes would change, so a second build writes nothing and every modification time stays.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jobs/project_file.h"
#include "jobs/target_writer.h"

namespace tarnwick {

// One file an output makes: a picture rendered through the target writer, or a text's bytes.
struct ProjectTarget {
    std::optional<Target> picture;
    std::string path; // the picture's path, or the text's
    std::string text;
};

// An output as its command would run it.
struct OutputPlan {
    const ProjectOutput* output = nullptr;
    // The folder the command makes, one level, before its first file (empty: none).
    std::string make_dir;
    // In the command's order: an Icon target writes the picture of the PNG target before it.
    std::vector<ProjectTarget> files;
    // The files a directory refresh lists; it writes them through its own run instead.
    std::vector<std::string> refreshed;
    // The files it reads besides its source: a preset file, the tables.
    std::vector<std::string> inputs;
    // A preset: what its files may be called with any icon name ("{name}" as "*"), below
    // `make_dir`, to find the files a set wrote once and no longer writes.
    std::vector<std::string> set_patterns;
};

// The checks that need every plan: no two outputs write one file, nor one where another needs a
// folder, no output writes the project file or a file any output reads, and no planned file lies
// behind a link leading out of the project's folder. Raises ProjectFileError naming both outputs.
void CheckProjectPlans(const ProjectFile& project, const std::vector<OutputPlan>& plans);

enum class FileState {
    Written,   // build: new bytes stored
    Unchanged, // build: the bytes on disk were already these
    UpToDate,  // check: the same bytes, or the same pixels
    Stale,     // check: pixels (or, for containers and texts, bytes) differ
    Missing,   // check: not on disk
    Unused,    // check: a file of the set's names that the set no longer writes
};

const char* file_state_name(FileState state);

// Writes `file` unless the file at its path already holds its bytes. Makes the folders below the
// plan's out folder that the file needs, as the preset command does. Raises Error on a failure.
FileState BuildProjectFile(TargetWriter& writer, const ProjectTarget& file);
// Compares `file` with the disk and writes nothing.
FileState CheckProjectFile(TargetWriter& writer, const ProjectTarget& file);

// The files under the plan's folder that match its set patterns and that it does not write,
// sorted.
std::vector<std::string> UnusedSetFiles(const OutputPlan& plan);

// Runs `work(i)` for every i below `count` on up to `threads` threads, the outputs of a project in
// parallel: the checks above have made sure they share no file.
void RunInParallel(std::size_t count, unsigned threads,
                   const std::function<void(std::size_t)>& work);

} // namespace tarnwick
