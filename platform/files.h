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
// system's text for `errnum`, or a reason of our own where the system has none.
Error cannot_open_error(std::string_view path, int errnum);
Error cannot_create_error(std::string_view path, int errnum);
Error cannot_open_error(std::string_view path, std::string_view reason);
Error cannot_create_error(std::string_view path, std::string_view reason);

// The reason given for a FIFO, a device or a socket where a file's bytes are wanted.
inline constexpr std::string_view kNotARegularFile = "Not a regular file";
// The reason given for a path holding a NUL, which the system would read as the end of the name.
inline constexpr std::string_view kInvalidCharacters = "Invalid characters in path";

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
    // Gives up ownership: the caller closes the descriptor.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Opens a regular file for reading. Failures raise cannot_open_error with the system's reason; a
// directory, which the system would open, is refused with EISDIR, and anything else that is not
// a regular file (a FIFO, a device, a socket) with kNotARegularFile. The open itself never
// waits: a FIFO without a writer would otherwise block it for ever, and with it a batch or a
// worker reading ahead. `status`, when given, receives what fstat says of the opened file.
UniqueFd open_for_reading(const std::string& path, struct stat* status = nullptr);

// Reads a whole regular file. A missing file, a directory, any other file that is not a regular
// one or any read failure raises cannot_open_error. Files larger than `max_bytes` are refused
// with EFBIG before reading.
std::vector<std::uint8_t> read_whole_file(const std::string& path,
                                          std::size_t max_bytes = SIZE_MAX);

// Reads an opened file from where it stands to its end, naming `what` in the errors, so that a
// caller who has checked or locked the file first reads the very file it checked. More than
// `max_bytes` raises cannot_open_error with EFBIG; `expected_bytes` only sizes the buffer.
std::vector<std::uint8_t> read_open_file(const UniqueFd& fd, const std::string& what,
                                         std::size_t max_bytes = SIZE_MAX,
                                         std::size_t expected_bytes = 0);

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
// which replaces the target only at commit(). The target keeps its permission bits, and its
// owner and group where this process may set them (a new file gets 0666 less the umask and the
// process's owner). A target that is a symbolic link is written where the link points, so the
// link itself survives. If commit() is not reached, the temporary is removed and the target is
// untouched. Every failure raises cannot_create_error naming the target; an existing target that
// is not a regular file (a FIFO, a device) is refused with kNotARegularFile and left alone.
//
// The temporary's name has a fixed length, so any name and path the file system takes for the
// target also work for it. The replaced file is a new inode: other hard links to the old one keep
// the old bytes. Where the directory does not let us create the temporary but the target itself
// may be written, a Fast (picture) write keeps the bytes until commit() and then writes them over
// the target in place (truncated first), as a plain overwrite would: the file then is the same
// inode, but a failure during commit() leaves it partly written. A Durable write fails instead.
class AtomicFile final : public ByteSink {
public:
    AtomicFile(std::string path, Durability durability);
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::span<const std::uint8_t> bytes) override;
    void commit();

private:
    [[noreturn]] void fail(int errnum);
    // Creates the temporary in dir_fd_; false with errno set when the directory refuses it.
    bool create_temporary();
    void open_in_place();
    void write_all(std::span<const std::uint8_t> bytes);

    std::string path_;   // as the caller named it, for messages
    std::string target_; // where the file really goes (a link resolved)
    UniqueFd dir_fd_;    // the target's directory; the temporary and the rename are relative to it
    std::string name_;   // the target's name in that directory
    std::string temp_name_;
    Durability durability_;
    int fd_ = -1;
    bool committed_ = false;
    bool in_place_ = false;
    std::vector<std::uint8_t> pending_; // in place: what commit() writes
};

void write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                       Durability durability);

// A seam for the fault tests: when set, the hook is asked before each step of an atomic write
// and a non-zero return fails that step with that errno value.
enum class FileStep { Create, Write, Sync, Rename };
using FileFaultHook = std::function<int(FileStep step, const std::string& target)>;
void set_file_fault_hook(FileFaultHook hook);

} // namespace tarnwick
