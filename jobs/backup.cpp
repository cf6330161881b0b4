#include "jobs/backup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/sha256.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tarnwick {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kFormat = "tarnwick-backup";
constexpr int kVersion = 1;
constexpr const char* kJournalFormat = "tarnwick-backup-journal";
constexpr int kJournalVersion = 1;

// The mask keeps the permission bits with setuid, setgid and sticky, at most four octal digits:
// 0644 gives "0644" and 04755 gives "4755". JSON has no octal numbers, so the mode travels as
// text.
std::string mode_text(std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

[[noreturn]] void bad_manifest(const std::string& why) {
    throw Error("The backup manifest is damaged: " + why);
}

// The result refers into `object` and is valid as long as that is.
const json& field(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) {
        bad_manifest(std::string("\"") + name + "\" is missing");
    }
    return *it;
}

std::string string_field(const json& object, const char* name) {
    const json& value = field(object, name);
    if (!value.is_string()) {
        bad_manifest(std::string("\"") + name + "\" is not a string");
    }
    return value.get<std::string>();
}

// Both bounds are inclusive. The parser stores non-negative numbers as unsigned, and
// is_number_integer is true for those too, so the unsigned case is tested first:
// 9223372036854775808 would otherwise turn negative in the cast. A number with a fraction or
// exponent, even 1.0, is refused.
std::int64_t integer_field(const json& object, const char* name, std::int64_t low,
                           std::int64_t high) {
    const json& value = field(object, name);
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            bad_manifest(std::string("\"") + name + "\" is out of range");
        }
        number = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        bad_manifest(std::string("\"") + name + "\" is not a whole number");
    }
    if (number < low || number > high) {
        bad_manifest(std::string("\"") + name + "\" is out of range");
    }
    return number;
}

// Upper-case digits are refused because restore_backup compares digests as plain text.
std::string digest_field(const json& object, const char* name) {
    std::string digest = string_field(object, name);
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
        bad_manifest(std::string("\"") + name + "\" is not a SHA-256 digest");
    }
    return digest;
}

// One to four octal digits, so strtoul cannot fail and the result is at most 07777.
std::uint32_t mode_field(const json& object) {
    const std::string text = string_field(object, "mode");
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("01234567") != std::string::npos) {
        bad_manifest("\"mode\" is not an octal permission value");
    }
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 8));
}

std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out += kDigits[u >> 4];
        out += kDigits[u & 15];
    }
    return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto digit = [](char c) {
            return c <= '9' ? c - '0' : c - 'a' + 10;
        };
        out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
    }
    return out;
}

// A name that is not UTF-8 cannot go into JSON as it is: its "path" is for people (with
// replacement characters), and "path_bytes" holds its bytes for the restore.
json entry_object(const ManifestEntry& e) {
    json object = {{"path", e.path}};
    if (!is_valid_utf8(e.path)) {
        object["path_bytes"] = hex_of(e.path);
    }
    object["size"] = e.size;
    object["old_sha256"] = e.old_sha256;
    object["new_sha256"] = e.new_sha256;
    object["mode"] = mode_text(e.mode);
    object["mtime"] = e.mtime_seconds;
    object["mtime_ns"] = e.mtime_nanoseconds;
    return object;
}

std::string one_line(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

ManifestEntry entry_of(const json& file) {
    if (!file.is_object()) {
        bad_manifest("an entry of \"files\" is not an object");
    }
    ManifestEntry e;
    e.path = string_field(file, "path");
    if (file.contains("path_bytes")) {
        const std::optional<std::string> bytes = bytes_of_hex(string_field(file, "path_bytes"));
        if (!bytes) {
            bad_manifest("\"path_bytes\" is not hexadecimal");
        }
        e.path = *bytes;
    }
    if (!is_safe_relative_path(e.path)) {
        bad_manifest("the path \"" + escape_controls(e.path) +
                     "\" is not a path inside the folder");
    }
    e.size = integer_field(file, "size", 0, std::numeric_limits<std::int64_t>::max());
    e.old_sha256 = digest_field(file, "old_sha256");
    e.new_sha256 = digest_field(file, "new_sha256");
    e.mode = mode_field(file);
    e.mtime_seconds = integer_field(file, "mtime", std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max());
    e.mtime_nanoseconds = integer_field(file, "mtime_ns", 0, 999'999'999);
    return e;
}

bool is_journal(std::string_view text) {
    const std::string_view first = text.substr(0, text.find('\n'));
    const json head = json::parse(first.begin(), first.end(), nullptr, false);
    if (head.is_discarded() || !head.is_object()) {
        return false;
    }
    const auto format = head.find("format");
    return format != head.end() && format->is_string() &&
           format->get<std::string>() == kJournalFormat;
}

// The journal: its first line, then one line an entry, then the line that ends it. Only the last
// line may be cut short, and only when the text ends without its newline: that is an append the
// run did not finish, whose file it therefore had not replaced yet.
Manifest parse_journal(std::string_view text) {
    Manifest manifest;
    manifest.complete = false;
    std::size_t start = 0;
    std::size_t number = 0;
    bool ended = false;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const bool whole = newline != std::string_view::npos;
        const std::string_view line =
            text.substr(start, whole ? newline - start : std::string_view::npos);
        start = whole ? newline + 1 : text.size();
        ++number;
        const json object = json::parse(line.begin(), line.end(), nullptr, false);
        const std::string where = "line " + std::to_string(number) + " ";
        if (ended) {
            bad_manifest(where + "comes after the line that ends the journal");
        }
        if (object.is_discarded() || !object.is_object()) {
            if (!whole && number > 1) {
                manifest.torn_last_entry = true;
                break;
            }
            bad_manifest(where + "is not a JSON object");
        }
        if (number == 1) {
            if (integer_field(object, "version", 0, std::numeric_limits<std::int64_t>::max()) !=
                kJournalVersion) {
                bad_manifest("its version is not " + std::to_string(kJournalVersion));
            }
            manifest.root = string_field(object, "root");
            if (object.contains("follow_links")) {
                if (!object["follow_links"].is_boolean()) {
                    bad_manifest("\"follow_links\" is not true or false");
                }
                manifest.links_followed = object["follow_links"].get<bool>();
            }
            continue;
        }
        if (object.contains("end")) {
            if (!field(object, "end").is_boolean() || !object["end"].get<bool>()) {
                bad_manifest(where + "has an \"end\" that is not true");
            }
            const std::int64_t files =
                integer_field(object, "files", 0, std::numeric_limits<std::int64_t>::max());
            if (static_cast<std::uint64_t>(files) != manifest.files.size()) {
                bad_manifest(where + "counts " + std::to_string(files) + " files, not " +
                             std::to_string(manifest.files.size()));
            }
            manifest.complete = true;
            ended = true;
            continue;
        }
        manifest.files.push_back(entry_of(object));
    }
    return manifest;
}

// The first name in the folder, other than "." and "..".
std::optional<std::string> first_entry(int dir_fd, const std::string& dir) {
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* handle = fd < 0 ? nullptr : ::fdopendir(fd);
    if (handle == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw cannot_open_error(dir, errno);
    }
    std::optional<std::string> found;
    while (const dirent* item = ::readdir(handle)) {
        const std::string_view name = item->d_name;
        if (name != "." && name != "..") {
            found = std::string(name);
            break;
        }
    }
    ::closedir(handle);
    return found;
}

void sync_folder(int dir_fd, const std::string& what) {
    if (::fsync(dir_fd) != 0 && errno != EINVAL) {
        throw cannot_create_error(what, errno);
    }
}

void write_all_to(int fd, const void* data, std::size_t size, const std::string& what) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw cannot_create_error(what, errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The folder that holds `relative` below `dir_fd`, each step opened without following a link;
// with `create`, missing folders are made (private, as the backup folder is; they reach the disk
// with the copies, at Backup::commit). `name` receives
// the last segment. `dir` names the top for messages.
UniqueFd open_parent_below(int dir_fd, const std::string& relative, bool create,
                           const std::string& dir, std::string* name) {
    UniqueFd current(::dup(dir_fd));
    if (current.get() < 0) {
        throw cannot_open_error(dir, errno);
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) {
            *name = relative.substr(start);
            return current;
        }
        const std::string part = relative.substr(start, slash - start);
        const std::string shown = join_path(dir, relative.substr(0, slash));
        if (create && ::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw cannot_create_error(shown, errno);
        }
        UniqueFd next(
            ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ELOOP || errno == ENOTDIR) {
                throw Error("\"" + shown + "\" in the backup folder is not a folder of its own");
            }
            throw(create ? cannot_create_error(shown, errno) : cannot_open_error(shown, errno));
        }
        current = std::move(next);
        start = slash + 1;
    }
}

// The copy of an entry, read below the backup folder's descriptor.
std::vector<std::uint8_t> read_copy(int dir_fd, const std::string& dir,
                                    const std::string& relative) {
    const std::string copy = join_path(dir, relative);
    std::string name;
    const UniqueFd parent = open_parent_below(dir_fd, relative, false, dir, &name);
    const UniqueFd fd(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0) {
        throw cannot_open_error(copy, errno);
    }
    if (::fstat(fd.get(), &st) != 0) {
        throw cannot_open_error(copy, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw cannot_open_error(copy, kNotARegularFile);
    }
    return read_open_file(fd, copy);
}

// Makes `dir` and every missing folder above it.
void make_folders(const std::string& dir) {
    // The search starts at 1 so that a leading slash does not yield an empty first name: "/a/b"
    // tries "/a", then "/a/b". An empty `dir` makes nothing.
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            throw cannot_create_error(part, errno);
        }
        if (slash == std::string::npos) {
            return;
        }
    }
}

// "a/b" gives "a" and a bare name gives ".". "/x" gives an empty string, which make_folders
// accepts as nothing to do.
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The real path of `path`, or of its nearest existing folder with the rest appended.
std::string resolve(const std::string& path) {
    // Names move from the end of head to the front of tail until realpath succeeds. For /a/b/c
    // where just /a exists and links to /r, tail grows to "c", then "b/c", and the result is /r
    // joined with b/c.
    std::string head = expand_file_name(path);
    std::string tail;
    for (;;) {
        std::unique_ptr<char, FreeDeleter> real(::realpath(head.c_str(), nullptr));
        if (real) {
            std::string out = real.get();
            if (!tail.empty()) {
                out = join_path(out, tail);
            }
            return out;
        }
        const std::size_t slash = head.rfind('/');
        if (slash == std::string::npos || head == "/") {
            return expand_file_name(path);
        }
        const std::string name = head.substr(slash + 1);
        tail = tail.empty() ? name : name + "/" + tail;
        // The parent of a top-level name is "/"; an empty head would make realpath fail.
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

void set_mode_and_time(const std::string& path, const ManifestEntry& entry) {
    if (::chmod(path.c_str(), static_cast<mode_t>(entry.mode & 0777)) != 0) {
        throw cannot_create_error(path, errno);
    }
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(entry.mtime_seconds);
    times[1].tv_nsec = static_cast<long>(entry.mtime_nanoseconds);
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw cannot_create_error(path, errno);
    }
}

} // namespace

std::string manifest_to_json(const Manifest& manifest) {
    json files = json::array();
    for (const ManifestEntry& e : manifest.files) {
        files.push_back(entry_object(e));
    }
    const json document = {
        {"format", kFormat}, {"version", kVersion}, {"root", manifest.root}, {"files", files}};
    // Replacement characters in the display names that are not UTF-8; their bytes are beside.
    return document.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

std::string journal_header_line(const std::string& root, bool links_followed) {
    json header = {{"format", kJournalFormat}, {"version", kJournalVersion}, {"root", root}};
    if (!links_followed) {
        header["follow_links"] = false;
    }
    return one_line(header);
}

std::string journal_entry_line(const ManifestEntry& entry) {
    return one_line(entry_object(entry));
}

std::string journal_end_line(std::size_t files) {
    return one_line({{"end", true}, {"files", files}});
}

std::string manifest_to_journal(const Manifest& manifest) {
    std::string text = journal_header_line(manifest.root, manifest.links_followed);
    for (const ManifestEntry& entry : manifest.files) {
        text += journal_entry_line(entry);
    }
    if (manifest.complete) {
        text += journal_end_line(manifest.files.size());
    }
    return text;
}

// Judges the text alone; the path need not exist. Empty parts are refused too, so "a//b" and "a/"
// fail along with "a/../b", while "a/..b" passes. A zero byte is refused because C file calls
// would stop reading the name there.
bool is_safe_relative_path(std::string_view relative) {
    if (relative.empty() || relative.front() == '/' ||
        relative.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

Manifest parse_manifest(std::string_view text) {
    if (is_journal(text)) {
        return parse_journal(text);
    }
    const json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) {
        bad_manifest("it is not JSON");
    }
    if (!document.is_object()) {
        bad_manifest("it is not a JSON object");
    }
    if (string_field(document, "format") != kFormat) {
        bad_manifest("it is not a Tarnwick backup manifest");
    }
    if (integer_field(document, "version", 0, std::numeric_limits<std::int64_t>::max()) !=
        kVersion) {
        bad_manifest("its version is not " + std::to_string(kVersion));
    }
    Manifest manifest;
    manifest.root = string_field(document, "root");
    const json& files = field(document, "files");
    if (!files.is_array()) {
        bad_manifest("\"files\" is not a list");
    }
    for (const json& file : files) {
        manifest.files.push_back(entry_of(file));
    }
    return manifest;
}

namespace {

std::string without_trailing_slashes(std::string dir) {
    // A trailing "/" would make the system follow a link that names the folder itself.
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return dir;
}

UniqueFd open_backup_folder(const std::string& dir) {
    const std::string bare = without_trailing_slashes(dir);
    UniqueFd fd(::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            struct stat st {};
            const bool link = ::lstat(bare.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            throw Error("The backup folder \"" + escape_controls(dir) + "\" is " +
                        (link ? "a link" : "not a folder") + "; choose a new or empty folder");
        }
        throw cannot_create_error(dir, errno);
    }
    return fd;
}

// A folder the run did not make is taken only when nothing in it could be lost or planted.
void check_claimable(int fd, const std::string& dir) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw cannot_create_error(dir, errno);
    }
    if (st.st_uid != ::geteuid()) {
        throw Error("The backup folder \"" + escape_controls(dir) +
                    "\" belongs to another user; choose a new or empty folder of your own");
    }
    // Every user may write it and no sticky bit keeps them from each other's files: anyone could
    // remove or swap the copies, which are the only ones left of the files once they are replaced.
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
        throw Error("The backup folder \"" + escape_controls(dir) +
                    "\" may be written by every user, who could remove the copies; choose a new "
                    "folder, or one that only you may write");
    }
    const std::optional<std::string> first = first_entry(fd, dir);
    if (first == kManifestName) {
        throw Error("The backup folder \"" + escape_controls(dir) +
                    "\" already holds a manifest.json; choose an empty folder");
    }
    if (first) {
        throw Error("The backup folder \"" + escape_controls(dir) + "\" is not empty (it holds \"" +
                    escape_controls(*first) + "\"); choose a new or empty folder");
    }
}

} // namespace

void check_backup_folder(const std::string& dir) {
    struct stat st {};
    if (::lstat(without_trailing_slashes(dir).c_str(), &st) != 0 && errno == ENOENT) {
        return;
    }
    check_claimable(open_backup_folder(dir).get(), dir);
}

Backup::Backup(std::string dir, std::string root, bool links_followed) : dir_(std::move(dir)) {
    const std::string bare = without_trailing_slashes(dir_);
    struct stat st {};
    if (::lstat(bare.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            throw cannot_create_error(dir_, errno);
        }
        make_folders(parent_of(bare));
        // Private: the copies are the user's files, and nobody else has any business in here.
        if (::mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST) {
            throw cannot_create_error(dir_, errno);
        }
    }
    dir_fd_ = open_backup_folder(dir_);
    // Also a folder just made: in a parent others may write, another folder could have taken its
    // name between the mkdir and the open.
    check_claimable(dir_fd_.get(), dir_);
    // The claim: of two runs that found the folder empty, only one creates the journal.
    journal_fd_ =
        UniqueFd(::openat(dir_fd_.get(), kManifestName,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600));
    if (journal_fd_.get() < 0) {
        if (errno == EEXIST) {
            throw Error("The backup folder \"" + escape_controls(dir_) +
                        "\" was just taken by another run; choose another folder");
        }
        throw cannot_create_error(join_path(dir_, kManifestName), errno);
    }
    append(journal_header_line(root, links_followed));
    sync_folder(dir_fd_.get(), dir_);
}

Backup::~Backup() {
    try {
        finish();
    } catch (const Error&) {
        // The journal then reads as a run that did not end, which restores the same files.
    }
}

void Backup::append(const std::string& line) {
    if (journal_fd_.get() < 0) {
        throw cannot_create_error(join_path(dir_, kManifestName), EBADF);
    }
    const std::string journal = join_path(dir_, kManifestName);
    try {
        write_all_to(journal_fd_.get(), line.data(), line.size(), journal);
        if (::fdatasync(journal_fd_.get()) != 0) {
            throw cannot_create_error(journal, errno);
        }
    } catch (const Error&) {
        // A line cut short in the middle would make the whole journal unreadable: take it off
        // again, or write nothing more at all.
        if (::ftruncate(journal_fd_.get(), static_cast<off_t>(journal_size_)) != 0 ||
            ::fdatasync(journal_fd_.get()) != 0) {
            journal_fd_ = UniqueFd();
        }
        throw;
    }
    journal_size_ += line.size();
}

void Backup::finish() {
    if (finished_ || journal_fd_.get() < 0) {
        return;
    }
    finished_ = true;
    append(journal_end_line(count_));
}

void Backup::keep(const std::string& path, const std::string& relative,
                  const std::vector<std::uint8_t>& new_bytes) {
    record(stage(path, relative, new_bytes));
}

ManifestEntry Backup::stage(const std::string& path, const std::string& relative,
                            const std::vector<std::uint8_t>& new_bytes) {
    if (!is_safe_relative_path(relative)) {
        throw Error("Cannot back up \"" + escape_controls(path) +
                    "\": it is not inside the folder being refreshed");
    }
    if (finished_ || journal_fd_.get() < 0) {
        throw Error("Cannot back up \"" + escape_controls(path) + "\": the backup is closed");
    }
    struct stat st {};
    const std::vector<std::uint8_t> old_bytes = read_open_file(open_for_reading(path, &st), path);
    const std::string copy = join_path(dir_, relative);
    std::string name;
    const UniqueFd parent = open_parent_below(dir_fd_.get(), relative, true, dir_, &name);
    // Never through a link and never over a file: whatever is already there was not made by
    // this run's copy of this file.
    const UniqueFd out(::openat(parent.get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        if (errno == EEXIST) {
            throw Error("Cannot back up \"" + escape_controls(path) + "\": \"" +
                        escape_controls(copy) + "\" already exists in the backup folder");
        }
        throw cannot_create_error(copy, errno);
    }
    try {
        write_all_to(out.get(), old_bytes.data(), old_bytes.size(), copy);
    } catch (...) {
        ::unlinkat(parent.get(), name.c_str(), 0);
        throw;
    }
    ManifestEntry entry;
    entry.path = relative;
    entry.size = static_cast<std::int64_t>(old_bytes.size());
    entry.old_sha256 = sha256_hex(old_bytes);
    entry.new_sha256 = sha256_hex(new_bytes);
    // Permission bits only: a restore never hands out privileges.
    entry.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    entry.mtime_seconds = st.st_mtim.tv_sec;
    entry.mtime_nanoseconds = st.st_mtim.tv_nsec;
    copies_to_sync_ = true;
    return entry;
}

void Backup::sync_copies() {
    if (!copies_to_sync_) {
        return;
    }
    // One flush of the file system for every copy staged since the last one, and the folders
    // made for them.
    if (::syncfs(dir_fd_.get()) != 0) {
        throw cannot_create_error(dir_, errno);
    }
    copies_to_sync_ = false;
}

void Backup::record(const ManifestEntry& entry) {
    // The copy is the only one left of the user's file once it is replaced: it reaches the disk
    // before the journal names it, and both before the file is touched.
    sync_copies();
    append(journal_entry_line(entry));
    ++count_;
}

// The character after the prefix must be a slash: /a/b/c is within /a/b, but /a/bc is not. The
// root folder is handled apart because its own slash already ends the prefix.
bool path_is_within(const std::string& inner, const std::string& outer) {
    const std::string a = resolve(inner);
    const std::string b = resolve(outer);
    if (b == "/") {
        return true;
    }
    return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

RestoreReport restore_backup(const std::string& dir, const std::string& root, bool force) {
    const UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) {
        throw cannot_open_error(dir, errno);
    }
    const std::string manifest_path = join_path(dir, kManifestName);
    const UniqueFd manifest_fd(
        ::openat(dir_fd.get(), kManifestName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (manifest_fd.get() < 0) {
        throw cannot_open_error(manifest_path, errno);
    }
    // Restore writes wherever the manifest says, with the caller's rights: only the caller's own
    // backup may tell it what to write.
    struct stat folder {
    }, file{};
    if (::fstat(dir_fd.get(), &folder) != 0 || ::fstat(manifest_fd.get(), &file) != 0) {
        throw cannot_open_error(manifest_path, errno);
    }
    if (!S_ISREG(file.st_mode)) {
        throw cannot_open_error(manifest_path, kNotARegularFile);
    }
    if (folder.st_uid != ::geteuid() || file.st_uid != ::geteuid()) {
        throw Error("The backup folder \"" + escape_controls(dir) +
                    "\" or its manifest belongs to another user, so it is not trusted; nothing "
                    "was restored");
    }
    const std::vector<std::uint8_t> text = read_open_file(manifest_fd, manifest_path);
    const Manifest manifest =
        parse_manifest(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));

    // Every check first: a restore that stops half-way would leave a third state of the tree.
    // Copies are only hashed here and read again when they are put back, so that no more than
    // one file's bytes are held at a time.
    RestoreReport report;
    report.run_complete = manifest.complete;
    report.torn_last_entry = manifest.torn_last_entry;
    for (const ManifestEntry& entry : manifest.files) {
        if ((entry.mode & ~0777U) != 0) {
            throw Error("The manifest entry \"" + escape_controls(entry.path) +
                        "\" asks for the mode " + mode_text(entry.mode) +
                        ", with setuid, setgid or sticky bits, which restore never sets; nothing "
                        "was restored");
        }
        const std::vector<std::uint8_t> bytes = read_copy(dir_fd.get(), dir, entry.path);
        if (static_cast<std::int64_t>(bytes.size()) != entry.size ||
            sha256_hex(bytes) != entry.old_sha256) {
            throw Error("The backup copy \"" + join_path(dir, entry.path) +
                        "\" does not match its manifest entry; nothing was restored");
        }
        const std::string target = join_path(root, entry.path);
        // The folders on the way must still be folders, and the place itself a file or free:
        // the write would otherwise fail after others had been put back.
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            const std::string folder_path = join_path(root, entry.path.substr(0, slash));
            struct stat on_way {};
            if (!manifest.links_followed && ::lstat(folder_path.c_str(), &on_way) == 0 &&
                S_ISLNK(on_way.st_mode)) {
                throw Error("\"" + escape_controls(folder_path) +
                            "\" is a link now, and the refresh followed no links; nothing was "
                            "restored");
            }
            if (::stat(folder_path.c_str(), &on_way) == 0 && !S_ISDIR(on_way.st_mode)) {
                throw Error("\"" + folder_path +
                            "\", where the backup has a folder, is not a "
                            "folder now; nothing was restored");
            }
        }
        struct stat now {};
        if (!manifest.links_followed && ::lstat(target.c_str(), &now) == 0 &&
            S_ISLNK(now.st_mode)) {
            throw Error("\"" + escape_controls(target) +
                        "\" is a link now, and the refresh followed no links; nothing was "
                        "restored");
        }
        if (::stat(target.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
            throw Error("\"" + target + "\" is " +
                        (S_ISDIR(now.st_mode) ? "a folder" : "not a regular file") +
                        " now, so its file cannot be put back; nothing was restored");
        }
        bool same = false;
        try {
            const std::string hash = sha256_hex(read_whole_file(target));
            same = hash == entry.new_sha256 || hash == entry.old_sha256;
        } catch (const Error&) {
            same = false; // gone, or unreadable: not what the refresh left
        }
        if (!same) {
            report.changed.push_back(entry.path);
        }
    }
    if (!report.changed.empty() && !force) {
        std::string names;
        for (const std::string& name : report.changed) {
            names += "\n  " + name;
        }
        throw Error(std::to_string(report.changed.size()) +
                    (report.changed.size() == 1 ? " file has" : " files have") +
                    " changed since the refresh, so nothing was restored; --force overwrites "
                    "them:" +
                    names);
    }
    // Last kept, first put back: a file the refresh reached twice (itself and through a link)
    // was kept twice, the second time with the bytes of the first write, and must end with the
    // bytes of the first copy.
    for (auto p = manifest.files.rbegin(); p != manifest.files.rend(); ++p) {
        const std::vector<std::uint8_t> bytes = read_copy(dir_fd.get(), dir, p->path);
        if (sha256_hex(bytes) != p->old_sha256) {
            throw Error("The backup copy \"" + join_path(dir, p->path) +
                        "\" changed during the restore; " + std::to_string(report.restored.size()) +
                        " files were put back");
        }
        const std::string target = join_path(root, p->path);
        // A folder removed since the refresh comes back with its files (only with force, since
        // its files count as changed).
        make_folders(parent_of(target));
        // Each file whole or not at all, but flushed together at the end: a restore stopped
        // before that flush can be run again, since the backup is left as it was.
        write_file_atomic(target, bytes, Durability::Fast);
        set_mode_and_time(target, *p);
        report.restored.push_back(p->path);
    }
    if (!report.restored.empty()) {
        const UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root_fd.get() < 0 || ::syncfs(root_fd.get()) != 0) {
            throw Error("The restored files under \"" + root +
                        "\" may not have reached the disk (" + std::strerror(errno) +
                        "); run the restore again");
        }
    }
    return report;
}

} // namespace tarnwick
