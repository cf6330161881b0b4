#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/text.h"

namespace tarnwick {

namespace {

std::string errno_text(int errnum) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in buffer.
    return ::strerror_r(errnum, buffer, sizeof buffer);
}

std::mutex g_hook_mutex;
FileFaultHook g_hook;

int injected_fault(FileStep step, const std::string& target) {
    std::lock_guard lock(g_hook_mutex);
    return g_hook ? g_hook(step, target) : 0;
}

// The umask cannot be read without changing it, except through /proc, which is thread-safe.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

} // namespace

FileStamp stamp_of(const struct stat& status) {
    return {{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
            static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

std::optional<FileStamp> stamp_file(const std::string& path) {
    struct stat status {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return stamp_of(status);
}

std::optional<FileIdentity> identify_file(const std::string& path) {
    const std::optional<FileStamp> stamp = stamp_file(path);
    if (!stamp) {
        return std::nullopt;
    }
    return stamp->identity;
}

Error cannot_open_error(std::string_view path, int errnum) {
    return cannot_open_error(path, errno_text(errnum));
}

Error cannot_create_error(std::string_view path, int errnum) {
    return cannot_create_error(path, errno_text(errnum));
}

Error cannot_open_error(std::string_view path, std::string_view reason) {
    return Error("Cannot open file \"" + escape_controls(expand_file_name(path)) + "\". " +
                 std::string(reason));
}

Error cannot_create_error(std::string_view path, std::string_view reason) {
    return Error("Cannot create file \"" + escape_controls(expand_file_name(path)) + "\". " +
                 std::string(reason));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

UniqueFd open_for_reading(const std::string& path, struct stat* status) {
    // The system would open the name up to the NUL, which is another file.
    if (path.find('\0') != std::string::npos) {
        throw cannot_open_error(path, kInvalidCharacters);
    }
    // O_NONBLOCK only matters for what is refused below: a FIFO opens at once instead of waiting
    // for a writer. Reads of a regular file do not look at it. O_NOCTTY keeps a terminal named
    // here from becoming ours.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw cannot_open_error(path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw cannot_open_error(path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        throw cannot_open_error(path, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        throw cannot_open_error(path, kNotARegularFile);
    }
    if (status != nullptr) {
        *status = st;
    }
    return fd;
}

std::vector<std::uint8_t> read_whole_file(const std::string& path, std::size_t max_bytes) {
    struct stat st {};
    const UniqueFd fd = open_for_reading(path, &st);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        throw cannot_open_error(path, EFBIG);
    }
    return read_open_file(fd, path, max_bytes, static_cast<std::size_t>(st.st_size));
}

std::vector<std::uint8_t> read_open_file(const UniqueFd& fd, const std::string& what,
                                         std::size_t max_bytes, std::size_t expected_bytes) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(expected_bytes);
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw cannot_open_error(what, errno);
        }
        if (n == 0) {
            break;
        }
        // The file may grow while we read it.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            throw cannot_open_error(what, EFBIG);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

void MemorySink::write(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

AtomicFile::AtomicFile(std::string path, Durability durability)
    : path_(std::move(path)), target_(path_), durability_(durability) {
    if (path_.find('\0') != std::string::npos) {
        throw cannot_create_error(path_, kInvalidCharacters);
    }
    struct stat st {};
    mode_t mode = 0666 & ~current_umask();
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path_.c_str(), resolved) != nullptr) {
            target_ = resolved;
        }
    }
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            throw cannot_create_error(path_, EISDIR);
        }
        // Renaming over a FIFO or a device would put a regular file in its place (think of
        // /dev/null when run as root); such a node is never ours to replace.
        if (!S_ISREG(st.st_mode)) {
            throw cannot_create_error(path_, kNotARegularFile);
        }
        // Renaming would replace a file its owner made read-only; refuse what opening it for
        // writing would refuse.
        if (::access(target_.c_str(), W_OK) != 0) {
            throw cannot_create_error(path_, errno);
        }
        mode = st.st_mode & 07777;
    }

    const auto slash = target_.rfind(kPathDelimiter);
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : target_.substr(0, slash);
    name_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);

    if (const int fault = injected_fault(FileStep::Create, path_)) {
        errno = fault;
    } else {
        dir_fd_ = UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir_fd_.get() < 0) {
            throw cannot_create_error(path_, errno);
        }
        if (create_temporary()) {
            // The owner first: a change of owner clears the set-user-ID and set-group-ID bits,
            // which the mode then sets again. Only root may give a file away, and a user may
            // only pick a group of their own; what we may not set stays the process's.
            if (exists && ::fchown(fd_, st.st_uid, st.st_gid) != 0 && errno != EPERM) {
                fail(errno);
            }
            if (::fchmod(fd_, mode) != 0) {
                fail(errno);
            }
            return;
        }
    }
    const int err = errno;
    // A directory that is not ours to write may still hold a picture that is: overwrite it then,
    // as a refresh of a tree in place must. The tables and the settings hold the user's own work,
    // which must be replaced whole or not at all, so for them the write fails instead.
    if (exists && durability_ == Durability::Fast && (err == EACCES || err == EPERM)) {
        open_in_place();
        return;
    }
    throw cannot_create_error(path_, err);
}

bool AtomicFile::create_temporary() {
    // Short and of a fixed length, so that it fits wherever the target's name does; the leading
    // dot and the missing extension keep it out of a directory scan's list.
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr std::size_t kRandomChars = 8;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint8_t random[kRandomChars];
        if (::getrandom(random, sizeof random, GRND_NONBLOCK) !=
            static_cast<ssize_t>(sizeof random)) {
            // No random bytes yet (very early in a boot): names that differ are enough, O_EXCL
            // sorts out the rest.
            static std::atomic<std::uint64_t> counter{0};
            std::uint64_t mix = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                                static_cast<std::uint64_t>(std::time(nullptr)) ^
                                counter.fetch_add(1) * 0x9E3779B97F4A7C15u;
            for (std::uint8_t& r : random) {
                r = static_cast<std::uint8_t>(mix);
                mix >>= 8;
            }
        }
        std::string name = ".tarnwick-";
        for (const std::uint8_t r : random) {
            name += kAlphabet[r % (sizeof kAlphabet - 1)];
        }
        const int fd = ::openat(dir_fd_.get(), name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            temp_name_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

void AtomicFile::open_in_place() {
    // Not truncated yet: until commit() the old bytes stay whole.
    UniqueFd fd(::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw cannot_create_error(path_, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw cannot_create_error(path_, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw cannot_create_error(path_, kNotARegularFile); // replaced since we looked
    }
    in_place_ = true;
    fd_ = fd.release();
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temp_name_.empty()) {
        ::unlinkat(dir_fd_.get(), temp_name_.c_str(), 0);
    }
}

void AtomicFile::fail(int errnum) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_name_.empty()) {
        ::unlinkat(dir_fd_.get(), temp_name_.c_str(), 0);
        temp_name_.clear();
    }
    throw cannot_create_error(path_, errnum);
}

void AtomicFile::write_all(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        throw cannot_create_error(path_, EBADF);
    }
    if (const int fault = injected_fault(FileStep::Write, path_)) {
        fail(fault);
    }
    if (in_place_) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        return;
    }
    write_all(bytes);
}

void AtomicFile::commit() {
    if (fd_ < 0) {
        throw cannot_create_error(path_, EBADF);
    }
    if (in_place_) {
        if (::ftruncate(fd_, 0) != 0) {
            fail(errno);
        }
        write_all(pending_);
        pending_.clear();
    }
    if (durability_ == Durability::Durable) {
        if (const int fault = injected_fault(FileStep::Sync, path_)) {
            fail(fault);
        }
        if (::fsync(fd_) != 0) {
            fail(errno);
        }
    }
    // close() can report a deferred write error (NFS, quota), so it counts as a step.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
    if (in_place_) {
        committed_ = true;
        return;
    }
    if (const int fault = injected_fault(FileStep::Rename, path_)) {
        fail(fault);
    }
    if (::renameat(dir_fd_.get(), temp_name_.c_str(), dir_fd_.get(), name_.c_str()) != 0) {
        fail(errno);
    }
    committed_ = true;
    temp_name_.clear();
}

void write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                       Durability durability) {
    AtomicFile file(path, durability);
    file.write(bytes);
    file.commit();
}

void set_file_fault_hook(FileFaultHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

} // namespace tarnwick
