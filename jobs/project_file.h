#pragma once

// The project file, tarnwick.toml: one file in a repository naming every icon set it holds. Each
// `[[output]]` is one run of a tarnwick-batch command (preset, ico, icns, splash, table, dir),
// and the file is read into exactly that command line, so an output makes the files and bytes the
// command makes. Keys at the top are defaults for every output that takes them. Every path is
// relative to the file's folder and must stay inside it. docs/project-file.md has the schema.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

// A mistake in the project file; the message starts with FILE:LINE:COLUMN and names the key.
class ProjectFileError : public Error {
public:
    using Error::Error;
};

inline constexpr const char* kProjectFileName = "tarnwick.toml";
// A project file larger than this is refused unread; a real one is a few KiB.
inline constexpr std::size_t kMaxProjectFileBytes = 1 << 20;

// One key of an output as the reader met it: where it stands, for the messages of the checks that
// come after the reading (the command's own checks of its options).
struct ProjectKey {
    std::string key;
    std::string where; // FILE:LINE:COLUMN
    // The option of the command line that the key became ("--sizes"), empty for a positional.
    std::string option;
};

struct ProjectOutput {
    std::size_t index = 0; // 1-based, in file order
    std::string kind;      // preset, ico, icns, splash, table, dir
    std::string where;     // of its [[output]] header
    std::string path_text; // `path` as written in the file
    std::string path;      // joined to the file's folder
    std::string source;    // the same for `source`
    // The equivalent tarnwick-batch command line: the command, its arguments, its options.
    std::vector<std::string> command_line;
    std::vector<ProjectKey> keys;
};

struct ProjectFile {
    std::string file; // as named, for messages
    std::string dir;  // its folder, which every path of it is joined to ("." for the working one)
    std::vector<ProjectOutput> outputs;
};

// Reads `text` as the project file `file`, whose paths are relative to `dir`. Raises
// ProjectFileError for bad TOML, unknown keys and kinds, a value of the wrong type, a missing
// source or path, and a path that leaves `dir` (written absolute, climbing above it with "..", or
// reaching out through a link on disk). Reads nothing but the links of the paths.
ProjectFile ParseProjectFile(std::string_view text, const std::string& file,
                             const std::string& dir);
// The file at `path`, read and parsed; an unreadable or oversized file is a ProjectFileError.
ProjectFile LoadProjectFile(const std::string& path);

// tarnwick.toml in `start` or the nearest folder above it, as version control tools find their
// own; empty when there is none up to the root.
std::string FindProjectFile(const std::string& start);

// Whether `relative` is written so as to stay inside its folder: not absolute, not empty, and no
// ".." above the top. The message says why not.
std::string project_path_error(std::string_view relative);

// Whether `relative` below `dir`, as far as it exists on disk and followed through its links,
// still lies in `dir`: a link inside a repository that points elsewhere would make a build write
// outside it. A path that cannot be resolved does not stay inside.
bool ProjectPathStaysInside(const std::string& dir, const std::string& relative);

} // namespace tarnwick
