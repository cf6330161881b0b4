/*
 * Runs a test's action under a time limit and unblocks it through its FIFOs when the limit passes.
 */
#include "tests/support/deadline.h"

#include <exception>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarnwick::testing {

void run_releasing_fifos(std::chrono::seconds limit, const std::vector<std::string>& fifos,
                         const std::function<void()>& action) {
    std::packaged_task<void()> task(action);
    // The future also carries an exception out of the thread, where it would otherwise end the
    // process.
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "still running after " << limit.count() << " s: something waits on a FIFO";
        while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            for (const std::string& fifo : fifos) {
                // Opens only while a reader has it open or waits to; closing it ends its data.
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    }
    // Join before get: get may throw, and destroying a thread not yet joined calls std::terminate.
    runner.join();
    done.get();
}

void make_fifo(const std::string& path) {
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

} // namespace tarnwick::testing
