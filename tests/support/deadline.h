#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Runs `action` on a thread of its own and gives it `limit` to finish. Past the limit the test
// fails, and every FIFO in `fifos` is opened for writing and closed again, over and over until
// the action returns: a reader blocked in opening one then sees the end of its data. So code that
// wrongly waits on a FIFO fails the test instead of hanging the suite. What `action` throws is
// thrown again here.
void run_releasing_fifos(std::chrono::seconds limit, const std::vector<std::string>& fifos,
                         const std::function<void()>& action);

// mkfifo, failing the test when it cannot be made.
void make_fifo(const std::string& path);

} // namespace tarnwick::testing
