/*
 * Times single calls, reduces repeated timings to one median and counts the processors the
 * scheduler allows this process.
 */
#include "bench/bench_timing.h"

#include <algorithm>
#include <chrono>
#include <sched.h>

namespace tarnwick::bench {

double seconds_of(const std::function<void()>& action) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Sorted values 1, 2, 3, 4 give (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int cores_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

} // namespace tarnwick::bench
