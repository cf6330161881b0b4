#pragma once

// Runs tarnwick-batch as a script would: arguments in, exit code, standard output and standard
// error out, standard input /dev/null. The test target defines TARNWICK_BATCH, the built tool.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/quiet_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {

struct Result {
    int code = -1;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    const auto bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// A copy of a built program in a directory of its own: the window, run from the build tree,
// leaves its table files beside the built tool, and these tests want the built-in tables.
struct ToolCopy {
    TempDir dir;
    std::string path;
    explicit ToolCopy(const std::string& built) : path(dir.file("tarnwick-batch")) {
        std::filesystem::copy_file(built, path);
    }
};

inline const std::string& tool() {
    static const ToolCopy copy(TARNWICK_BATCH);
    return copy.path;
}

// `exe` and then `args`: the words of an exec call that runs the tool.
inline std::vector<std::string> tool_command(const std::vector<std::string>& args,
                                             const std::string& exe = tool()) {
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// `env` comes before this process's environment, so that its names win.
inline Result run_tool(const std::vector<std::string>& args, const std::string& exe = tool(),
                       const std::vector<std::string>& env = {}) {
    TempDir io;
    const std::string out = io.file("out"), err = io.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = tool_command(args, exe);
    const std::vector<char*> argv = exec_list(all);
    std::vector<std::string> env_all = env;
    const std::vector<std::string> own = own_environment();
    env_all.insert(env_all.end(), own.begin(), own.end());
    const std::vector<char*> envp = exec_list(env_all);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        // A tool that hangs (waiting on a FIFO, say) fails its test instead of the whole suite.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "tarnwick-batch did not end; killed";
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The arguments as one line, for a trace of which case failed.
inline std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        line += a + " ";
    }
    return line;
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// "YYYY-MM-DD hh:nn:ss.zzz --> " and some text.
inline bool is_status_line(const std::string& line) {
    const std::string shape = "0000-00-00 00:00:00.000 --> ";
    if (line.size() < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace tarnwick::testing
