#pragma once

// What a job forecasts of the targets it is about to render (jobs/forecast.h), kept apart from
// the service so that the jobs' side needs no threads.

#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick {

struct TargetSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const TargetSize&) const = default;
};

// One target of a walk, in walk order: a table row's size, or a file whose own pixel size
// (learnt through the forecast's size reader) is the target's.
struct ForecastTarget {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string file; // when not empty: the file whose size is the target's; width, height unused
};

// How a forecast learns the size of a file target; raises when the file gives none. It runs on
// a worker thread, so it may touch nothing but the file.
using SizeReader = std::function<TargetSize(const std::string& path)>;

} // namespace tarnwick
