#include "jobs/directory_batch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "jobs/file_walk.h"
#include "jobs/forecast.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tarnwick {

namespace {

std::string relative_name(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

[[noreturn]] void fail_not_found() {
    throw Error("The specified path was not found");
}

// The text checks, which need nothing of the disk. They come before the path is expanded, since
// an empty text would expand to the current directory and list that.
void check_path_text(const std::string& path) {
    // Blank as the trim of the directory box sees it: nothing but control characters and spaces.
    if (std::all_of(path.begin(), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
        throw Error("The path is empty");
    }
    if (path.find('\0') != std::string::npos) {
        throw Error("Invalid characters in path");
    }
}

void check_path_on_disk(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        throw Error("The specified path is too long");
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENAMETOOLONG) {
            throw Error("The specified path is too long");
        }
        fail_not_found();
    }
    if (!S_ISDIR(st.st_mode)) {
        fail_not_found();
    }
}

struct Subdirectory {
    std::string name;
    std::optional<FileIdentity> identity;
    bool is_link = false;
};

struct Listing {
    FileIdentity self;
    std::vector<std::string> files;
    std::vector<Subdirectory> subdirectories;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// One pass of readdir, in the order the system returns the entries, split into files and
// directories. Links count as what they point to; a dangling link is not a directory, so it is
// a file entry like any other.
Listing list_directory(const std::string& dir) {
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            fail_not_found(); // removed since the check
        }
        if (err == ENAMETOOLONG) {
            // The text is checked in its expanded form, which can be shorter ("a/../b").
            throw Error("The specified path is too long");
        }
        throw Error("Cannot open directory \"" + escape_controls(expand_file_name(dir)) + "\". " +
                    std::strerror(err));
    }
    const int fd = ::dirfd(handle.get());
    Listing listing;
    struct stat self {};
    if (::fstat(fd, &self) == 0) {
        listing.self = stamp_of(self).identity;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) {
            if (errno != 0) {
                const int err = errno;
                throw Error("Cannot read directory \"" + escape_controls(expand_file_name(dir)) +
                            "\". " + std::strerror(err));
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool is_dir = entry->d_type == DT_DIR;
        bool is_link = entry->d_type == DT_LNK;
        std::optional<FileIdentity> identity;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_link =
                ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        }
        if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, 0) == 0) {
                is_dir = S_ISDIR(st.st_mode);
                identity = stamp_of(st).identity;
            }
        }
        if (is_dir) {
            listing.subdirectories.push_back({name, identity, is_link});
        } else {
            listing.files.push_back(name);
        }
    }
    return listing;
}

// What one scan leaves out, and the count of what it left out. Null for the window's own scan.
struct ScanFilter {
    const ScanOptions& options;
    int excluded = 0;
};

// `walk_path` holds the directories from the base down to the parent of `dir`. It belongs to one
// scan; a nested scan run from a status-line pump walks with its own. `relative` is `dir` below
// the base ("" for the base itself), which the exclude patterns see.
void scan_directory(JobHost& host, const std::string& dir, std::vector<FileIdentity>& walk_path,
                    ScanFilter* filter = nullptr, const std::string& relative = {}) {
    host.LogStatus("Begin scan dir: " + dir);

    // The file listing checks the path expanded to a full path, the directory listing the
    // path as it is. Both listings come from the one pass of readdir, taken before any file is
    // appended.
    check_path_text(dir);
    check_path_on_disk(expand_file_name(dir));
    const Listing listing = list_directory(dir);
    for (const std::string& name : listing.files) {
        const std::string path = join_path(dir, name);
        if (has_png_extension(path)) {
            if (filter != nullptr &&
                filter->options.exclude.excludes(relative_name(relative, name))) {
                ++filter->excluded;
                continue;
            }
            host.AppendFile(path);
        }
    }

    check_path_on_disk(dir);
    walk_path.push_back(listing.self);
    for (const Subdirectory& sub : listing.subdirectories) {
        // A link back to a directory we are inside would be walked forever, listing the same
        // files again on every lap until the path grows too long and the scan fails; each file
        // of such a tree is listed once instead. A second link to a directory elsewhere in the
        // tree is still followed, as it is not a cycle.
        if (sub.identity &&
            std::find(walk_path.begin(), walk_path.end(), *sub.identity) != walk_path.end()) {
            continue;
        }
        if (filter != nullptr && sub.is_link && !filter->options.follow_links) {
            continue;
        }
        scan_directory(host, join_path(dir, sub.name), walk_path, filter,
                       relative_name(relative, sub.name));
    }
    walk_path.pop_back();

    host.LogStatus("Done scan dir: " + dir);
}

} // namespace

std::string_view extract_file_ext(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find(kPathDelimiter, dot) != std::string_view::npos) {
        return {};
    }
    return path.substr(dot);
}

bool has_png_extension(std::string_view path) {
    return ascii_lower(extract_file_ext(path)) == ".png";
}

std::vector<TargetSize> listed_file_sizes(JobHost& host) {
    std::vector<TargetSize> sizes;
    for (int i = 0; i < host.FileCount(); ++i) {
        try {
            sizes.push_back(read_target_size(host.FileAt(i)));
        } catch (const Error&) {
            // It fails on its own step.
        }
    }
    return sizes;
}

void ScanDirectory(JobHost& host, const std::string& dir) {
    std::vector<FileIdentity> walk_path;
    scan_directory(host, dir, walk_path);
}

void run_directory_scan(JobHost& host) {
    host.ClearFileList();
    const std::string dir = host.BaseDirectoryText();
    ScanDirectory(host, dir);
    host.ShowFileListPanel();
    host.SetRunButtonCaption(directory_total_caption(host.FileCount()));
}

ScanSummary run_directory_scan(JobHost& host, const ScanOptions& options) {
    host.ClearFileList();
    ScanSummary summary;
    summary.root = host.BaseDirectoryText();
    ScanFilter filter{options};
    std::vector<FileIdentity> walk_path;
    scan_directory(host, summary.root, walk_path, &filter);
    summary.excluded = filter.excluded;
    host.ShowFileListPanel();
    host.SetRunButtonCaption(directory_total_caption(host.FileCount()));
    return summary;
}

std::string directory_batch_question(JobHost& host) {
    // No blank before "in directory:"; the directory named is the box's text now, which may no
    // longer be the one the list was scanned from.
    return "Are you sure to overwrite " + std::to_string(host.FileCount()) +
           "in directory:" + "\r\n" + host.BaseDirectoryText();
}

void run_directory_batch(JobHost& host, TargetWriter& writer) {
    if (!host.Confirm(directory_batch_question(host))) {
        return;
    }

    walk_file_list(host, writer, [&](const std::string& path) {
        // Checked after the walk's pump, because a new source may have been opened in it. The
        // master picture must never be replaced by a lossy render of itself.
        if (is_source_file(host, path)) {
            host.LogStatus("Skipping source image: " + path);
            return WalkOn::Next;
        }
        // A size read ahead counts only for the very file still there; otherwise it is read now.
        const std::optional<TargetSize> known = writer.forecast_size(path);
        const TargetSize size = known ? *known : read_target_size(path);
        writer.write({OutputKind::Png, size.width, size.height, path});
        return WalkOn::Next;
    });
}

} // namespace tarnwick
