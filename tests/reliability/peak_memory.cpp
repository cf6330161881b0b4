/*
 * Measures an action in a forked child and sends two things back over a pipe: eight bytes of
 * memory growth, then the text of a std::exception if one was thrown. The parent closes its own
 * write end, reads until end of file and only then reaps the child, so a long message cannot leave
 * the child blocked on a full pipe.
 */
#include "tests/reliability/peak_memory.h"

#include <cstring>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::testing {

namespace {

std::int64_t peak_rss_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, hence the factor.
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

void write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) {
            return;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

MeasuredRun run_measured(const std::function<void()>& action) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(fds[0]);
        // A fresh child's peak starts at what it shares with the parent; the growth from here on
        // is the action's own.
        const std::int64_t before = peak_rss_bytes();
        std::string error;
        try {
            action();
        } catch (const std::exception& e) {
            error = e.what();
            // The parent takes an empty text as success, so an exception without a message needs a
            // placeholder.
            if (error.empty()) {
                error = "(empty message)";
            }
        }
        const std::int64_t growth = peak_rss_bytes() - before;
        write_all(fds[1], &growth, sizeof growth);
        write_all(fds[1], error.data(), error.size());
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    MeasuredRun run;
    // A child that died from a signal or sent less than the eight-byte growth counts as crashed,
    // and the other fields keep their defaults.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.size() < sizeof(std::int64_t)) {
        run.crashed = true;
        return run;
    }
    std::memcpy(&run.peak_growth_bytes, received.data(), sizeof(std::int64_t));
    run.error = received.substr(sizeof(std::int64_t));
    return run;
}

} // namespace tarnwick::testing
