#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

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
    return Error("Cannot open file \"" + expand_file_name(path) + "\". " + errno_text(errnum));
}

Error cannot_create_error(std::string_view path, int errnum) {
    return Error("Cannot create file \"" + expand_file_name(path) + "\". " + errno_text(errnum));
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
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    if (status != nullptr) {
        *status = st;
    }
    return fd;
}

std::vector<std::uint8_t> read_whole_file(const std::string& path, std::size_t max_bytes) {
    struct stat st {};
    const UniqueFd fd = open_for_reading(path, &st);
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        throw cannot_open_error(path, EFBIG);
    }
    std::vector<std::uint8_t> bytes;
    if (S_ISREG(st.st_mode)) {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw cannot_open_error(path, errno);
        }
        if (n == 0) {
            break;
        }
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            throw cannot_open_error(path, EFBIG);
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
    struct stat st {};
    mode_t mode = 0666 & ~current_umask();
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path_.c_str(), resolved) != nullptr) {
            target_ = resolved;
        }
    }
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw cannot_create_error(path_, EISDIR);
        }
        // Renaming would replace a file its owner made read-only; refuse what opening it for
        // writing would refuse.
        if (::access(target_.c_str(), W_OK) != 0) {
            throw cannot_create_error(path_, errno);
        }
        mode = st.st_mode & 07777;
    }

    const auto slash = target_.rfind(kPathDelimiter);
    const std::string dir =
        slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temp_path_ = dir + "." + name + ".tmpXXXXXX";

    if (const int fault = injected_fault(FileStep::Create, path_)) {
        throw cannot_create_error(path_, fault);
    }
    std::vector<char> templ(temp_path_.begin(), temp_path_.end());
    templ.push_back('\0');
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        temp_path_.clear();
        throw cannot_create_error(path_, err);
    }
    temp_path_.assign(templ.data());
    if (::fchmod(fd_, mode) != 0) {
        fail(errno);
    }
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
    }
}

void AtomicFile::fail(int errnum) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    throw cannot_create_error(path_, errnum);
}

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        throw cannot_create_error(path_, EBADF);
    }
    if (const int fault = injected_fault(FileStep::Write, path_)) {
        fail(fault);
    }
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

void AtomicFile::commit() {
    if (fd_ < 0) {
        throw cannot_create_error(path_, EBADF);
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
    if (const int fault = injected_fault(FileStep::Rename, path_)) {
        fail(fault);
    }
    if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
        fail(errno);
    }
    committed_ = true;
    temp_path_.clear();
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
