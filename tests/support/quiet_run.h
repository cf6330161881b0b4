#pragma once

#include <string>
#include <vector>

namespace tarnwick::testing {

// Runs the program `exe` with `args` (what it sees after its own name) and the environment `env`,
// its standard input /dev/null and its output and errors dropped, and waits for it: its exit
// code, or 128 + the signal that ended it; -1 when it could not be started. For the tests that
// look only at what a run left behind (its files, a report it wrote) and at how it ended.
int run_quietly(const std::string& exe, const std::vector<std::string>& args,
                const std::vector<std::string>& env);

// This process's environment, to hand on unchanged.
std::vector<std::string> own_environment();

// The pointers an exec call takes, ending in a null one; valid while `items` is unchanged.
std::vector<char*> exec_list(std::vector<std::string>& items);

} // namespace tarnwick::testing
