/*
 * Starts a child program with posix_spawn, waits for it and turns its wait status into a single
 * number. The argument and environment arrays hold pointers into string vectors owned by the
 * caller, so those vectors must stay alive and unchanged until the spawn call returns.
 */
#include "tests/support/quiet_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tarnwick::testing {

int run_quietly(const std::string& exe, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
    // The program's own name goes first, as argv[0].
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    const std::vector<char*> argv = exec_list(all);
    // A copy, because exec_list needs strings it can point into as writable char data.
    std::vector<std::string> env_copy = env;
    const std::vector<char*> envp = exec_list(env_copy);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child, so this process keeps its own standard streams.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int code = -1;
    // The path is used as given, with no search of PATH. On failure there is no child to wait for,
    // and code stays -1.
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // An exit with 3 gives 3; death by signal 9 gives 137.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return code;
}

std::vector<char*> exec_list(std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (std::string& item : items) {
        pointers.push_back(item.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> own_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

} // namespace tarnwick::testing
