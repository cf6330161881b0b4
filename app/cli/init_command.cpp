// tarnwick-batch init [SRC]: a commented starter tarnwick.toml with an output for every icon set
// found under the working folder (app/cli/project_commands.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/console_output.h"
#include "app/cli/project_commands.h"
#include "jobs/preset.h"
#include "jobs/project_file.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;

// A set init recognised, as the [[output]] that remakes it.
struct FoundSet {
    std::string what; // why it was recognised, for the comment above it
    std::string kind;
    std::string preset;
    std::string path;
    std::string name;
    // The set's text files already in its folder, which a build replaces with the set's own.
    std::vector<std::string> replaced = {};
};

// The text files of `set`'s preset (a web manifest, Android's XML) that are there already: the
// user's own, perhaps, so the starter file says a build would replace them.
std::vector<std::string> replaced_texts(const FoundSet& set) {
    std::vector<std::string> found;
    try {
        const Preset preset = LoadBuiltInPreset(set.preset);
        const std::string name = set.name.empty() ? preset.default_name : set.name;
        for (const PresetTextFile& file : preset.files) {
            std::string path = file.path;
            for (std::size_t at = path.find("{name}"); at != std::string::npos;
                 at = path.find("{name}", at + name.size())) {
                path = path.substr(0, at) + name + path.substr(at + 6);
            }
            struct stat st {};
            if (::lstat(join_path(set.path, path).c_str(), &st) == 0) {
                found.push_back(path);
            }
        }
    } catch (const Error&) {
        // No built-in presets to read (a tool without its data): nothing to say.
    }
    return found;
}

// TOML's basic string: quotes, backslashes and control characters escaped.
std::string toml_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

bool starts_with(const std::string& text, std::string_view head) {
    return text.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Folders that hold what a build made or fetched, never a set of the project's own.
bool skipped_folder(const std::string& name) {
    return starts_with(name, ".") || name == "node_modules" || starts_with(name, "build") ||
           name == "intermediates" || name == "Pods" || name == "DerivedData";
}

// A small text file's first bytes, for telling a web manifest from another manifest.json.
std::string head_of(const fs::path& path) {
    try {
        const std::vector<std::uint8_t> bytes = read_whole_file(path.string(), 64 * 1024);
        return {bytes.begin(), bytes.end()};
    } catch (const Error&) {
        return {}; // larger than a manifest, or unreadable: not one
    }
}

// The icon name an Android res/ folder uses: its launcher PNG in the first mipmap folder, without
// the suffixes of the round and adaptive layers.
std::string android_icon_name(const fs::path& res) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& folder : fs::directory_iterator(res, error)) {
        if (!starts_with(folder.path().filename().string(), "mipmap-")) {
            continue;
        }
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path(), error)) {
            if (file.path().extension() == ".png") {
                names.push_back(file.path().stem().string());
            }
        }
    }
    std::sort(names.begin(), names.end());
    for (std::string name : names) {
        for (const char* suffix : {"_round", "_foreground", "_background"}) {
            if (ends_with(name, suffix)) {
                name.resize(name.size() - std::string_view(suffix).size());
            }
        }
        const bool valid = !name.empty() && name[0] >= 'a' && name[0] <= 'z' &&
                           std::all_of(name.begin(), name.end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                           });
        if (valid) {
            return name;
        }
    }
    return "ic_launcher";
}

bool has_folder_starting(const fs::path& dir, std::string_view head) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        if (entry.is_directory(error) && starts_with(entry.path().filename().string(), head)) {
            return true;
        }
    }
    return false;
}

std::vector<FoundSet> find_sets(const fs::path& root) {
    // Enough for any source tree, and a bound on a walk that would otherwise never end on a
    // folder the size of a file system.
    constexpr int kMaxDepth = 8;
    constexpr std::size_t kMaxEntries = 200000;
    std::vector<FoundSet> sets;
    std::vector<fs::path> icos;
    std::error_code error;
    // Links are not followed: a set reached through one is not the project's own.
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
                                          error);
    std::size_t entries = 0;
    for (const fs::recursive_directory_iterator end;
         !error && walk != end && ++entries < kMaxEntries; walk.increment(error)) {
        const fs::path& path = walk->path();
        const std::string name = path.filename().string();
        const std::string relative = path.lexically_relative(root).generic_string();
        if (walk->is_directory(error) && !walk->is_symlink(error)) {
            if (skipped_folder(name) || walk.depth() >= kMaxDepth) {
                walk.disable_recursion_pending();
                continue;
            }
            if (name == "res" && has_folder_starting(path, "mipmap-")) {
                // The set's own folder is the module's (src/main), which holds res/ and the
                // store icon beside it.
                std::string module = path.parent_path().lexically_relative(root).generic_string();
                if (module.empty()) {
                    module = ".";
                }
                sets.push_back({"an Android res/ folder with mipmap-* folders", "preset", "android",
                                module, android_icon_name(path)});
                walk.disable_recursion_pending();
            } else if (ends_with(name, ".xcassets") &&
                       fs::is_directory(path / "AppIcon.appiconset", error)) {
                const bool mac =
                    head_of(path / "AppIcon.appiconset" / "Contents.json").find("\"mac\"") !=
                    std::string::npos;
                sets.push_back({"an asset catalog with an AppIcon.appiconset",
                                "preset",
                                mac ? "macos" : "ios",
                                relative,
                                {}});
                walk.disable_recursion_pending();
            }
            continue;
        }
        if (!walk->is_regular_file(error) || walk->is_symlink(error)) {
            continue;
        }
        const bool manifest =
            ends_with(name, ".webmanifest") ||
            (name == "manifest.json" && head_of(path).find("start_url") != std::string::npos);
        if (manifest) {
            std::string folder = path.parent_path().lexically_relative(root).generic_string();
            if (folder.empty()) {
                folder = ".";
            }
            const bool known = std::any_of(sets.begin(), sets.end(), [&](const FoundSet& set) {
                return set.preset == "web" && set.path == folder;
            });
            if (!known) {
                sets.push_back({"a web manifest, " + relative, "preset", "web", folder, {}});
            }
        } else if (ends_with(name, ".ico")) {
            icos.push_back(path.lexically_relative(root));
        }
    }
    // The favicon.ico of a web set found above is that set's own.
    for (const fs::path& ico : icos) {
        const std::string relative = ico.generic_string();
        const std::string folder = ico.has_parent_path() ? ico.parent_path().generic_string() : ".";
        const bool in_set = ico.filename() == "favicon.ico" &&
                            std::any_of(sets.begin(), sets.end(), [&](const FoundSet& set) {
                                return set.preset == "web" && set.path == folder;
                            });
        if (!in_set) {
            sets.push_back({"a Windows icon", "ico", {}, relative, {}});
        }
    }
    std::sort(sets.begin(), sets.end(),
              [](const FoundSet& a, const FoundSet& b) { return a.path < b.path; });
    for (FoundSet& set : sets) {
        if (set.kind == "preset") {
            set.replaced = replaced_texts(set);
        }
    }
    return sets;
}

std::string starter_text(const std::string& source, bool source_given,
                         const std::vector<FoundSet>& sets) {
    std::string text =
        "# tarnwick.toml: every icon set of this project, made from one source picture.\n"
        "#   tarnwick-batch build   writes the outputs below (only the files whose bytes "
        "change)\n"
        "#   tarnwick-batch check   exits 1 when a file is stale or missing: a CI job\n"
        "# Paths are relative to this file's folder and may not leave it. The keys at the top "
        "are\n"
        "# defaults for every output that takes them; an output may set its own. The manual\n"
        "# page (man tarnwick-batch) lists every key of every kind.\n\n";
    text += "source = " + toml_string(source) +
            (source_given ? "\n" : "   # the picture every output is made from: name yours\n");
    text += "# filter = \"smooth\"        # exact | smooth; each kind has its command's default\n"
            "# background = \"#FFFFFF\"   # behind flattened and adaptive icons, and splash "
            "screens\n";
    for (const FoundSet& set : sets) {
        text += "\n[[output]]   # found: " + set.what + "\n";
        text += "kind = " + toml_string(set.kind) + "\n";
        if (!set.preset.empty()) {
            text += "preset = " + toml_string(set.preset) + "\n";
        }
        text += "path = " + toml_string(set.path) + "\n";
        if (!set.name.empty()) {
            text += "name = " + toml_string(set.name) + "\n";
        }
        if (set.kind == "ico") {
            text += "# sizes = [16, 24, 32, 48, 256]\n";
        }
        for (const std::string& file : set.replaced) {
            text += "# note: a build replaces " + file + ", there now, with the set's own\n";
        }
    }
    text += "\n# More outputs, one of each kind:\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"preset\"            # android, ios, macos, web, windows or linux\n"
            "# preset = \"web\"             # or preset_file = \"my-preset.json\"\n"
            "# path = \"public\"\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"ico\"\n"
            "# path = \"windows/app.ico\"\n"
            "# sizes = [16, 24, 32, 48, 256]\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"icns\"\n"
            "# path = \"macos/app.icns\"\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"splash\"\n"
            "# path = \"splash\"\n"
            "# sizes = [\"1242x2688\", \"2048x2732\"]\n"
            "# dark_background = \"#101418\"\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"table\"             # the resize table's sizes\n"
            "# path = \"res\"\n"
            "# resize_table = \"tables/resizetable.dat\"\n"
            "#\n"
            "# [[output]]\n"
            "# kind = \"dir\"               # every PNG under path, each at its own size\n"
            "# path = \"legacy/icons\"\n"
            "# exclude = [\"vendor/**\"]\n";
    return text;
}

// SRC as the starter file names it: relative to the working folder, inside it.
std::string source_in_project(const std::string& source) {
    std::string relative = source;
    std::error_code error;
    if (!source.empty() && source.front() == '/') {
        const fs::path here = fs::weakly_canonical(fs::current_path(error), error);
        const fs::path there = fs::weakly_canonical(source, error);
        relative = there.lexically_relative(here).generic_string();
        if (relative.empty() || starts_with(relative, "..")) {
            throw Error("init: SRC " + escape_controls(source) +
                        " lies outside this folder, and the project " +
                        "file's paths may not leave its folder");
        }
    }
    if (const std::string why = project_path_error(relative); !why.empty()) {
        throw Error("init: SRC " + escape_controls(source) + " " + why);
    }
    // A TOML file holds UTF-8 only: a file naming it would not read.
    if (!is_valid_utf8(relative)) {
        throw Error("init: SRC " + escape_controls(source) +
                    " has a name that is not UTF-8, which a tarnwick.toml cannot hold");
    }
    struct stat st {};
    if (::stat(relative.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw Error("init: SRC " + escape_controls(source) + " is not a file");
    }
    return relative;
}

} // namespace

int run_init(const Options& options, ConsoleOutput& output) {
    std::string source = "logo.svg";
    try {
        if (!options.args.empty()) {
            source = source_in_project(options.args[0]);
        }
    } catch (const Error& e) {
        output.message(with_full_stop(e.what()));
        return kExitUsage;
    }
    std::vector<FoundSet> sets = find_sets(".");
    // A set under a name that is not UTF-8 cannot be named in the file (it would not read at
    // all): it is left out, and said so.
    std::vector<std::string> left_out;
    std::erase_if(sets, [&](const FoundSet& set) {
        if (is_valid_utf8(set.path) && is_valid_utf8(set.name)) {
            return false;
        }
        left_out.push_back(escape_controls(set.path));
        return true;
    });
    const std::string text = starter_text(source, !options.args.empty(), sets);
    // Created new or not at all: a project file already there is the user's, never replaced,
    // and a link in its place is not written through.
    const int fd =
        ::open(kProjectFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        output.message(error == EEXIST
                           ? std::string(kProjectFileName) +
                                 " already exists here; init never replaces it."
                           : with_full_stop(cannot_create_error(kProjectFileName, error).what()));
        return kExitUsage;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(kProjectFileName); // ours: made above
            output.message(with_full_stop(cannot_create_error(kProjectFileName, error).what()));
            return kExitJobError;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(kProjectFileName);
        output.message(with_full_stop(cannot_create_error(kProjectFileName, error).what()));
        return kExitJobError;
    }
    if (!options.quiet) {
        std::string message = std::string("Wrote ") + kProjectFileName + " with " +
                              std::to_string(sets.size()) +
                              (sets.size() == 1 ? " output" : " outputs");
        for (const FoundSet& set : sets) {
            message += "\n  " + (set.preset.empty() ? set.kind : set.preset) + "  " +
                       escape_controls(set.path);
            for (const std::string& file : set.replaced) {
                message += "\n    a build replaces " +
                           escape_controls(set.path == "." ? file : join_path(set.path, file)) +
                           ", there now, with the set's own";
            }
        }
        for (const std::string& path : left_out) {
            message += "\n  left out: " + path +
                       ", whose name is not UTF-8, which a tarnwick.toml cannot hold";
        }
        if (sets.empty()) {
            message += "; no icon set was found here: add an [[output]] (the file ends with "
                       "one of each kind)";
        }
        output.message(message);
    }
    return kExitDone;
}

} // namespace tarnwick::cli
