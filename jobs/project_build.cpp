#include "jobs/project_build.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "jobs/path_glob.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "raster/png_image.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// One name for a file however it was reached: the links of the folders it lies in resolved, so
// that "a/b.png" and "link-to-a/b.png" are seen to be one file.
std::string file_key(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
    return error ? fs::absolute(path).lexically_normal().string() : canonical.string();
}

// The plan's refusals quote the project's paths, which are the user's names, and have no line
// break of their own: the whole message is escaped at once.
[[noreturn]] void refuse(const std::string& text) {
    throw ProjectFileError(escape_controls(text));
}

std::string label(const ProjectOutput& output) {
    return "output " + std::to_string(output.index) + " (" + output.kind + ")";
}

std::string relative_to(const std::string& dir, const std::string& path) {
    if (dir == ".") {
        return path;
    }
    return path.starts_with(dir + "/") ? path.substr(dir.size() + 1) : std::string{};
}

bool is_png(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= sizeof kSignature &&
           std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

std::vector<std::uint8_t> planned_bytes(TargetWriter& writer, const ProjectTarget& file) {
    if (file.picture) {
        return writer.render(*file.picture);
    }
    return {file.text.begin(), file.text.end()};
}

} // namespace

void CheckProjectPlans(const ProjectFile& project, const std::vector<OutputPlan>& plans) {
    // What the build reads, which none of its outputs may overwrite.
    std::map<std::string, std::string> sources;
    sources.emplace(file_key(project.file), "the project file itself");
    for (const OutputPlan& plan : plans) {
        sources.emplace(file_key(plan.output->source), "the source of " + label(*plan.output));
        for (const std::string& input : plan.inputs) {
            sources.emplace(file_key(input), "a file " + label(*plan.output) + " reads");
        }
    }
    std::map<std::string, const ProjectOutput*> writers;
    for (const OutputPlan& plan : plans) {
        const ProjectOutput& output = *plan.output;
        std::vector<std::string> paths = plan.refreshed;
        for (const ProjectTarget& file : plan.files) {
            paths.push_back(file.path);
        }
        // The disk as it is: a folder where a file goes, or a file where a folder must be made,
        // would fail the output after others had been written.
        for (const ProjectTarget& file : plan.files) {
            struct stat st {};
            if (::stat(file.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
                refuse(output.where + ": " + file.path + " is " +
                       (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") + ", where " +
                       label(output) + " would write a file");
            }
            for (fs::path folder = fs::path(file.path).parent_path(); !folder.empty();
                 folder = folder.parent_path()) {
                if (::stat(folder.c_str(), &st) != 0) {
                    if (folder == folder.parent_path()) {
                        break;
                    }
                    continue;
                }
                if (!S_ISDIR(st.st_mode)) {
                    refuse(output.where + ": " + folder.string() + " is a file, where " +
                           label(output) + " needs a folder");
                }
                break; // a folder: every one above it is one too
            }
        }
        for (const std::string& path : paths) {
            const std::string relative = relative_to(project.dir, path);
            if (relative.empty() || !ProjectPathStaysInside(project.dir, relative)) {
                refuse(output.where + ": " + label(output) + " would write " + path +
                       ", which a link leads out of the folder " + project.dir);
            }
            const std::string key = file_key(path);
            if (const auto source = sources.find(key); source != sources.end()) {
                refuse(output.where + ": " + label(output) + " would write " + path + ", " +
                       source->second);
            }
            const auto [other, added] = writers.emplace(key, &output);
            if (!added && other->second != &output) {
                refuse(output.where + ": " + label(output) + " and " + label(*other->second) +
                       " would both write " + path);
            }
            // A file where another file needs a folder: whichever came second would fail after
            // the first was written.
            const auto clash = [&](const std::string& file, const ProjectOutput& writer) {
                refuse(output.where + ": " + label(output) + " would write " + path + ", but " +
                       label(writer) + " writes " + file +
                       " as a file where the other needs a folder");
            };
            for (std::size_t slash = key.find('/', 1); slash != std::string::npos;
                 slash = key.find('/', slash + 1)) {
                if (const auto file = writers.find(key.substr(0, slash)); file != writers.end()) {
                    clash(file->first, *file->second);
                }
            }
            if (const auto inside = writers.lower_bound(key + "/");
                inside != writers.end() && inside->first.starts_with(key + "/")) {
                clash(key, *inside->second);
            }
        }
    }
}

const char* file_state_name(FileState state) {
    switch (state) {
    case FileState::Written:
        return "written";
    case FileState::Unchanged:
        return "unchanged";
    case FileState::UpToDate:
        return "up-to-date";
    case FileState::Stale:
        return "stale";
    case FileState::Missing:
        return "missing";
    case FileState::Unused:
        return "unused";
    }
    return "";
}

FileState BuildProjectFile(TargetWriter& writer, const ProjectTarget& file) {
    // Rendered even when unchanged: an icon of a table row writes the picture of its PNG.
    const std::vector<std::uint8_t> bytes = planned_bytes(writer, file);
    if (TargetWriter::same_as_on_disk(file.path, bytes)) {
        return FileState::Unchanged;
    }
    // Each folder in turn, so that one that cannot be made is named with its own reason.
    fs::path folder;
    for (const fs::path& part : fs::path(file.path).parent_path()) {
        folder /= part;
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            throw cannot_create_error(folder.string(), errno);
        }
    }
    writer.store(file.path, bytes);
    return FileState::Written;
}

FileState CheckProjectFile(TargetWriter& writer, const ProjectTarget& file) {
    const std::vector<std::uint8_t> bytes = planned_bytes(writer, file);
    if (!stamp_file(file.path)) {
        return FileState::Missing;
    }
    if (TargetWriter::same_as_on_disk(file.path, bytes)) {
        return FileState::UpToDate;
    }
    if (!is_png(bytes)) {
        return FileState::Stale;
    }
    // Pixels, not bytes, as verify compares them: a PNG an optimiser rewrote is still up to date.
    try {
        TPngImage planned;
        planned.LoadFromMemory(bytes);
        TPngImage on_disk;
        on_disk.LoadFromFile(file.path);
        const bool same = planned.Width() == on_disk.Width() &&
                          planned.Height() == on_disk.Height() &&
                          planned.ToRgba() == on_disk.ToRgba();
        return same ? FileState::UpToDate : FileState::Stale;
    } catch (const Error&) {
        return FileState::Stale;
    }
}

std::vector<std::string> UnusedSetFiles(const OutputPlan& plan) {
    std::vector<std::string> unused;
    if (plan.set_patterns.empty() || plan.make_dir.empty()) {
        return unused;
    }
    std::vector<std::string> written;
    for (const ProjectTarget& file : plan.files) {
        written.push_back(file_key(file.path));
    }
    std::error_code error;
    // Links are not followed: a set's files are its own, never reached through a link.
    fs::recursive_directory_iterator walk(plan.make_dir, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        if (!walk->is_regular_file(error) || walk->is_symlink(error)) {
            continue;
        }
        const std::string path = walk->path().string();
        const std::string relative = fs::relative(walk->path(), plan.make_dir, error).string();
        const bool of_set =
            std::any_of(plan.set_patterns.begin(), plan.set_patterns.end(),
                        [&](const std::string& pattern) { return glob_match(pattern, relative); });
        if (of_set && std::find(written.begin(), written.end(), file_key(path)) == written.end()) {
            unused.push_back(path);
        }
    }
    std::sort(unused.begin(), unused.end());
    return unused;
}

void RunInParallel(std::size_t count, unsigned threads,
                   const std::function<void(std::size_t)>& work) {
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(count)));
    std::atomic<std::size_t> next{0};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard lock(error_mutex);
                if (!first_error) {
                    first_error = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread& thread : pool) {
        thread.join();
    }
    if (first_error) {
        std::rethrow_exception(first_error);
    }
}

} // namespace tarnwick
