/*
 * Copies files into a backup folder before they are replaced, records them in a JSON manifest, and
 * puts them back on request. Backup::keep must run before the caller replaces a file: it stores
 * the copy, adds an entry to manifest_ and rewrites the whole manifest. restore_backup reads that
 * manifest through parse_manifest, checks the copies and the current targets, and starts writing
 * once all of them have passed. An entry's path is relative to the backup folder and to the
 * restored root alike, so is_safe_relative_path is applied both when keeping and when parsing.
 */
#include "jobs/backup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "jobs/sha256.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tarnwick {

namespace {

using json = nlohmann::ordered_json;

// parse_manifest requires both values exactly, so raising the version makes it refuse the
// manifests written before.
constexpr const char* kFormat = "tarnwick-backup";
constexpr int kVersion = 1;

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

// Runs after the file is written, since writing sets a new modification time. The access time is
// left as it is through UTIME_OMIT.
void set_mode_and_time(const std::string& path, const ManifestEntry& entry) {
    if (::chmod(path.c_str(), static_cast<mode_t>(entry.mode)) != 0) {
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
    // Starts as an array so that a manifest without files holds [], which parse_manifest accepts,
    // and not null.
    json files = json::array();
    for (const ManifestEntry& e : manifest.files) {
        files.push_back({{"path", e.path},
                         {"size", e.size},
                         {"old_sha256", e.old_sha256},
                         {"new_sha256", e.new_sha256},
                         {"mode", mode_text(e.mode)},
                         {"mtime", e.mtime_seconds},
                         {"mtime_ns", e.mtime_nanoseconds}});
    }
    const json document = {
        {"format", kFormat}, {"version", kVersion}, {"root", manifest.root}, {"files", files}};
    // Replacement characters for file names that are not UTF-8, rather than no manifest at all.
    return document.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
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
    // With exceptions off, broken text yields a discarded value, which becomes our Error and not
    // the JSON library's own exception.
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
    // Checked before the remaining fields, so a manifest of another version is reported as such
    // and not as one with missing fields.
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
        if (!file.is_object()) {
            bad_manifest("an entry of \"files\" is not an object");
        }
        ManifestEntry e;
        e.path = string_field(file, "path");
        if (!is_safe_relative_path(e.path)) {
            bad_manifest("the path \"" + e.path + "\" is not a path inside the folder");
        }
        e.size = integer_field(file, "size", 0, std::numeric_limits<std::int64_t>::max());
        e.old_sha256 = digest_field(file, "old_sha256");
        e.new_sha256 = digest_field(file, "new_sha256");
        e.mode = mode_field(file);
        // Negative seconds are valid: they are times before 1970.
        e.mtime_seconds = integer_field(file, "mtime", std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max());
        // The upper bound also keeps out the special values utimensat takes in this field, such as
        // UTIME_OMIT.
        e.mtime_nanoseconds = integer_field(file, "mtime_ns", 0, 999'999'999);
        manifest.files.push_back(std::move(e));
    }
    return manifest;
}

Backup::Backup(std::string dir, std::string root) : dir_(std::move(dir)) {
    manifest_.root = std::move(root);
    // keep writes a manifest of this object's entries alone, so starting over an existing one
    // would lose its entries.
    if (stamp_file(join_path(dir_, kManifestName))) {
        throw Error("The backup folder \"" + dir_ +
                    "\" already holds a manifest.json; choose an empty folder");
    }
}

void Backup::keep(const std::string& path, const std::string& relative,
                  const std::vector<std::uint8_t>& new_bytes) {
    if (!is_safe_relative_path(relative)) {
        throw Error("Cannot back up \"" + path + "\": it is not inside the folder being refreshed");
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw cannot_open_error(path, errno);
    }
    // The size and digest come from these bytes and not from stat, so they describe the copy
    // exactly.
    const std::vector<std::uint8_t> old_bytes = read_whole_file(path);
    const std::string copy = join_path(dir_, relative);
    make_folders(parent_of(copy));
    // The copy is the only one left of the user's file once it is replaced: it reaches the disk
    // before the manifest names it, and both before the file is touched.
    write_file_atomic(copy, old_bytes, Durability::Durable);

    ManifestEntry entry;
    entry.path = relative;
    entry.size = static_cast<std::int64_t>(old_bytes.size());
    entry.old_sha256 = sha256_hex(old_bytes);
    entry.new_sha256 = sha256_hex(new_bytes);
    entry.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    entry.mtime_seconds = st.st_mtim.tv_sec;
    entry.mtime_nanoseconds = st.st_mtim.tv_nsec;
    manifest_.files.push_back(entry);
    const std::string text = manifest_to_json(manifest_);
    try {
        write_file_atomic(
            join_path(dir_, kManifestName),
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            Durability::Durable);
    } catch (...) {
        // Keeps manifest_ in step with the manifest that was last written, so a later keep does
        // not list this failed entry.
        manifest_.files.pop_back();
        throw;
    }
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
    const std::vector<std::uint8_t> text = read_whole_file(join_path(dir, kManifestName));
    const Manifest manifest =
        parse_manifest(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));

    // Every check first: a restore that stops half-way would leave a third state of the tree.
    struct Planned {
        // Points into `manifest`, which is not changed and outlives this list. The bytes of all
        // copies stay in memory until the restore ends.
        const ManifestEntry* entry;
        std::vector<std::uint8_t> bytes;
        std::string target;
    };
    std::vector<Planned> planned;
    RestoreReport report;
    for (const ManifestEntry& entry : manifest.files) {
        const std::string copy = join_path(dir, entry.path);
        std::vector<std::uint8_t> bytes = read_whole_file(copy);
        // A damaged copy stops the restore even with force, which concerns changed targets alone.
        if (static_cast<std::int64_t>(bytes.size()) != entry.size ||
            sha256_hex(bytes) != entry.old_sha256) {
            throw Error("The backup copy \"" + copy +
                        "\" does not match its manifest entry; nothing was restored");
        }
        const std::string target = join_path(root, entry.path);
        bool same = false;
        try {
            const std::string now = sha256_hex(read_whole_file(target));
            // The old digest counts as unchanged too: the file was not replaced, or an earlier
            // restore has already put it back.
            same = now == entry.new_sha256 || now == entry.old_sha256;
        } catch (const Error&) {
            same = false; // gone, or unreadable: not what the refresh left
        }
        if (!same) {
            report.changed.push_back(entry.path);
        }
        planned.push_back({&entry, std::move(bytes), target});
    }
    // Nothing has been written up to here. With force the changed paths stay in the report for the
    // caller.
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
    for (auto p = planned.rbegin(); p != planned.rend(); ++p) {
        // A folder removed since the refresh comes back with its files (only with force, since
        // its files count as changed).
        make_folders(parent_of(p->target));
        write_file_atomic(p->target, p->bytes, Durability::Durable);
        set_mode_and_time(p->target, *p->entry);
        report.restored.push_back(p->entry->path);
    }
    return report;
}

} // namespace tarnwick
