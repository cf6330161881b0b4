#pragma once

// Timing helpers the whole-job benchmarks share.

#include <functional>
#include <vector>

namespace tarnwick::bench {

// Wall time of one call, in seconds, on the steady clock.
double seconds_of(const std::function<void()>& action);
// The median of the runs; the mean of the middle two for an even count.
double median(std::vector<double> values);
// The cores this process may run on (its affinity mask), or 1 when that cannot be read.
int cores_available();

} // namespace tarnwick::bench
