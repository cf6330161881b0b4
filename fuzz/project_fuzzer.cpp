// Any byte string as a project file (tarnwick.toml) is read or refused with ProjectFileError,
// whose message always starts with the file's name and a line and column; a file that reads
// gives outputs whose every path stays inside the project's folder and whose command line
// starts with the kind and holds the source and the path. The folder is a temporary one holding
// the few names the seeds use (art/logo.png, a folder, a link leading out).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "jobs/project_file.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

const std::string& project_dir() {
    static const std::string dir = [] {
        char name[] = "/tmp/tarnwick-fuzz-project-XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            fail("cannot make the project folder");
        }
        fs::create_directories(fs::path(name) / "art");
        fs::create_directories(fs::path(name) / "res");
        std::FILE* logo = std::fopen((fs::path(name) / "art" / "logo.png").c_str(), "w");
        if (logo != nullptr) {
            std::fclose(logo);
        }
        std::error_code ignored;
        fs::create_directory_symlink("/tmp", fs::path(name) / "out", ignored);
        // Removed when the fuzzer ends; the link is removed, never followed.
        static const std::string made = name;
        std::atexit([] {
            std::error_code error;
            fs::remove_all(made, error);
        });
        return std::string(name);
    }();
    return dir;
}

void check_inside(const std::string& path, const std::string& dir) {
    if (!path.starts_with(dir + "/") && path != dir) {
        fail("a path leaves the project folder: " + path);
    }
    const std::string rest = path.substr(dir.size());
    if (rest.find("/../") != std::string::npos || rest.ends_with("/..")) {
        fail("a path climbs: " + path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = project_dir();
    ProjectFile project;
    try {
        project = ParseProjectFile(std::string_view(reinterpret_cast<const char*>(data), size),
                                   "fuzz.toml", dir);
    } catch (const ProjectFileError& e) {
        if (!std::string_view(e.what()).starts_with("fuzz.toml:")) {
            fail(std::string("an error without its place: ") + e.what());
        }
        return 0;
    }
    for (const ProjectOutput& output : project.outputs) {
        check_inside(output.path, dir);
        check_inside(output.source, dir);
        const auto& line = output.command_line;
        if (line.size() < 3 || line.front() != output.kind) {
            fail("a command line without its kind");
        }
        bool has_source = false;
        bool has_path = false;
        for (const std::string& word : line) {
            has_source = has_source || word == output.source;
            has_path = has_path || word == output.path;
        }
        if (!has_source || !has_path) {
            fail("a command line without its source or path");
        }
    }
    return 0;
}
