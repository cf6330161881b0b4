#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

// "Cannot open file "%s". %s" and "Cannot create file "%s". %s", with the expanded path and the
// system's text for `errnum`.
Error cannot_open_error(std::string_view path, int errnum);
Error cannot_create_error(std::string_view path, int errnum);

// Identifies a file on disk independently of the path that names it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A file as a reader sees it change: replaced (its identity) or rewritten in place (its size or
// modification time).
struct FileStamp {
    FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& status);
// The stamp of the file or directory that `path` names, links followed; nothing when it cannot be
// reached.
std::optional<FileStamp> stamp_file(const std::string& path);
// Its identity alone.
std::optional<FileIdentity> identify_file(const std::string& path);

// Owns an open file descriptor and closes it at the end of its life.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// Opens a file for reading. Failures raise cannot_open_error with the system's reason; a
// directory, which the system would open, is refused with EISDIR. `status`, when given, receives
// what fstat says of the opened file.
UniqueFd open_for_reading(const std::string& path, struct stat* status = nullptr);

// Reads a whole regular file. A missing file, a directory or any read failure raises
// cannot_open_error. Files larger than `max_bytes` are refused with EFBIG before reading.
std::vector<std::uint8_t> read_whole_file(const std::string& path,
                                          std::size_t max_bytes = SIZE_MAX);

// Where bytes are written. Writers produce their output into a sink so that the same code can
// fill memory, a file, or a failing sink in the tests.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

class MemorySink final : public ByteSink {
public:
    void write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Output pictures can be made again, so they skip the cost of fsync; the tables and the settings
// hold the user's own work and are flushed to disk before they replace the old file.
enum class Durability { Fast, Durable };

// Writes a file as a whole or not at all: the bytes go to a temporary file beside the target,
// which replaces the target only at commit(). The target keeps its permission bits (a new file
// gets 0666 less the umask). A target that is a symbolic link is written where the link points,
// so the link itself survives. If commit() is not reached, the temporary is removed and the
// target is untouched. Every failure raises cannot_create_error naming the target.
class AtomicFile final : public ByteSink {
public:
    AtomicFile(std::string path, Durability durability);
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::span<const std::uint8_t> bytes) override;
    void commit();

private:
    void fail(int errnum);

    std::string path_;   // as the caller named it, for messages
    std::string target_; // where the file really goes (a link resolved)
    std::string temp_path_;
    Durability durability_;
    int fd_ = -1;
    bool committed_ = false;
};

void write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                       Durability durability);

// A seam for the fault tests: when set, the hook is asked before each step of an atomic write
// and a non-zero return fails that step with that errno value.
enum class FileStep { Create, Write, Sync, Rename };
using FileFaultHook = std::function<int(FileStep step, const std::string& target)>;
void set_file_fault_hook(FileFaultHook hook);

} // namespace tarnwick
