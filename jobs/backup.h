#pragma once

// The backup of a directory refresh: before a file is replaced, its old bytes are copied to
// <backup folder>/<path relative to the base>, and <backup folder>/manifest.json records the
// file. The manifest is rewritten as a whole (atomically, flushed to disk) before each file is
// replaced, so that whenever a run is stopped the manifest names every file the run may have
// touched, and each of those files holds either its old bytes or the new ones the manifest names.
// docs/file-formats.md describes the manifest.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct ManifestEntry {
    std::string path; // relative to the base, "/" between folders
    std::int64_t size = 0;
    std::string old_sha256;
    std::string new_sha256;
    std::uint32_t mode = 0; // the permission bits, 07777 at most
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;
};

struct Manifest {
    std::string root; // the base as the refresh was given it, for the reader's information
    std::vector<ManifestEntry> files;
};

inline constexpr const char* kManifestName = "manifest.json";

std::string manifest_to_json(const Manifest& manifest);
// Reads a manifest; raises Error on anything that is not a manifest this program wrote: bad
// JSON, missing or mistyped fields, a path that is absolute, empty, or leaves its folder ("..").
Manifest parse_manifest(std::string_view text);

// Whether `relative` may be joined under a folder: not empty, not absolute, no "." / ".." or
// empty segment, no NUL.
bool is_safe_relative_path(std::string_view relative);

// The backup folder of one run.
class Backup {
public:
    // Makes `dir` (and its parents) when missing. A folder that already holds a manifest is
    // refused, since that is the undo of an earlier run.
    Backup(std::string dir, std::string root);

    // Keeps the file at `path` (known as `relative`) before it is replaced by `new_bytes`: its
    // bytes go to the backup folder and its entry to the manifest. Raises Error when either
    // cannot be written; the file must then not be replaced.
    void keep(const std::string& path, const std::string& relative,
              const std::vector<std::uint8_t>& new_bytes);

    const std::string& dir() const { return dir_; }
    std::size_t count() const { return manifest_.files.size(); }

private:
    std::string dir_;
    Manifest manifest_;
};

// Whether `inner` lies in `outer` or is it, as the disk sees them (links resolved; a path that
// does not exist yet counts from its nearest existing folder).
bool path_is_within(const std::string& inner, const std::string& outer);

// What a restore did, or would refuse.
struct RestoreReport {
    std::vector<std::string> restored; // relative paths, in manifest order
    std::vector<std::string> changed;  // changed since the refresh (restored only with force)
};

// Puts every file of the backup in `dir` back under `root`, byte for byte, with its mode and
// modification time. Every file is checked first, and nothing is written when a backup copy does
// not match its manifest, or, without `force`, when a file under `root` holds neither the bytes
// the refresh found nor those it wrote (edited or removed since): Error names them. Files are put
// back in the reverse order of the manifest; `restored` lists them in that order.
RestoreReport restore_backup(const std::string& dir, const std::string& root, bool force);

} // namespace tarnwick
