#pragma once

// The backup of a directory refresh: before a file is replaced, its old bytes are copied to
// <backup folder>/<path relative to the base>, and <backup folder>/manifest.json records the
// file. The manifest is a journal, one line a file, appended and flushed to disk before that file
// is replaced, so that whenever a run is stopped the journal names every file the run may have
// touched, and each of those files holds either its old bytes or the new ones the journal names.
// Restore also reads the whole-file manifest that earlier versions wrote. docs/file-formats.md
// describes both.
//
// The backup folder may lie where others can write (a shared temporary folder), so the run
// claims it first: it must be new, or empty and the caller's, and the journal is created there
// exclusively before anything else. Every copy is then made below the folder's descriptor, never
// following a link and never replacing a file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace tarnwick {

struct ManifestEntry {
    std::string path; // relative to the base, "/" between folders; the name's bytes as they are
    std::int64_t size = 0;
    std::string old_sha256;
    std::string new_sha256;
    std::uint32_t mode = 0; // the permission bits, 07777 at most (restore takes 0777 only)
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;
};

struct Manifest {
    std::string root; // the base as the refresh was given it, for the reader's information
    std::vector<ManifestEntry> files;
    // A journal: whether its run ended on its own (its last line says so); a whole-file manifest
    // is always complete.
    bool complete = true;
    // A journal whose last line was cut short (the run was killed while appending it). That entry
    // is left out: its file was not replaced yet.
    bool torn_last_entry = false;
    // Whether the refresh followed links (a journal says so when it did not; a whole-file
    // manifest comes from a run that did). A restore of a run that did not follow links writes
    // through none either.
    bool links_followed = true;
};

inline constexpr const char* kManifestName = "manifest.json";

// The whole-file form (version 1) that earlier versions wrote; kept for reading them and for
// the tests of that reader.
std::string manifest_to_json(const Manifest& manifest);
// The journal form: its first line, one line an entry, and the closing line when `complete`.
std::string manifest_to_journal(const Manifest& manifest);
std::string journal_header_line(const std::string& root, bool links_followed = true);
std::string journal_entry_line(const ManifestEntry& entry);
std::string journal_end_line(std::size_t files);
// Reads either form; raises Error on anything that is not a manifest this program wrote: bad
// JSON, missing or mistyped fields, a path that is absolute, empty, or leaves its folder (".."),
// a line other than the last that does not read.
Manifest parse_manifest(std::string_view text);

// Whether `relative` may be joined under a folder: not empty, not absolute, no "." / ".." or
// empty segment, no NUL.
bool is_safe_relative_path(std::string_view relative);

// Raises the Error a Backup of `dir` would raise before it writes anything: an existing `dir`
// that is a link, not a folder, another user's, writable by every user (without the sticky bit)
// or not empty. A missing one is fine.
void check_backup_folder(const std::string& dir);

// The backup folder of one run.
class Backup {
public:
    // Claims `dir`: makes it (and its parents) when missing; an existing folder must be empty
    // and the caller's. A folder that already holds a manifest, a link, a folder of another user
    // or one with anything in it is refused, and so is a second run that claims it at the same
    // moment (the journal is created exclusively).
    // `links_followed`: whether the refresh follows links, which the journal records for the
    // restore.
    Backup(std::string dir, std::string root, bool links_followed = true);
    // Closes the journal with its last line, when finish() did not.
    ~Backup();
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    // Keeps the file at `path` (known as `relative`) before it is replaced by `new_bytes`: its
    // bytes go to the backup folder and its entry to the journal, both on disk when this
    // returns. Raises Error when either cannot be written; the file must then not be replaced.
    void keep(const std::string& path, const std::string& relative,
              const std::vector<std::uint8_t>& new_bytes);
    // keep() in two halves, so that the copies of a group of files cost one flush: stage()
    // writes the copy (not yet flushed) and gives its entry; record() flushes every copy staged
    // so far (sync_copies()) unless that was done, then appends the entry to the journal and
    // flushes it. A file may be replaced once its entry is recorded. The journal's flush stays
    // one a file, so that whenever a run stops it names no file the run had not reached.
    ManifestEntry stage(const std::string& path, const std::string& relative,
                        const std::vector<std::uint8_t>& new_bytes);
    void sync_copies();
    void record(const ManifestEntry& entry);
    // Appends the line that says the run ended; raises Error when it cannot be written.
    void finish();

    const std::string& dir() const { return dir_; }
    std::size_t count() const { return count_; } // entries on disk

private:
    void append(const std::string& line);

    std::string dir_;
    UniqueFd dir_fd_;
    UniqueFd journal_fd_;
    std::size_t journal_size_ = 0; // what is on disk; a failed append is cut back to it
    std::size_t count_ = 0;        // entries on disk
    bool copies_to_sync_ = false;
    bool finished_ = false;
};

// Whether `inner` lies in `outer` or is it, as the disk sees them (links resolved; a path that
// does not exist yet counts from its nearest existing folder).
bool path_is_within(const std::string& inner, const std::string& outer);

// What a restore did, or would refuse.
struct RestoreReport {
    std::vector<std::string> restored; // relative paths, in the order they were put back
    std::vector<std::string> changed;  // changed since the refresh (restored only with force)
    bool run_complete = true;          // the journal's run ended on its own
    bool torn_last_entry = false;      // its last entry was cut short and left out
};

// Puts every file of the backup in `dir` back under `root`, byte for byte, with its permission
// bits and modification time. Every file is checked first, and nothing is written when the
// folder or its manifest belongs to another user, an entry asks for setuid, setgid or sticky
// bits, a backup copy does not match its entry, a file's place under `root` is now a folder,
// a folder on the way or the file's place is a link now while the refresh followed none,
// or, without `force`, when a file under `root` holds neither the bytes the refresh found nor
// those it wrote (edited or removed since): Error names them. Files are put back in the reverse
// order of the manifest; `restored` lists them in that order.
RestoreReport restore_backup(const std::string& dir, const std::string& root, bool force);

} // namespace tarnwick
