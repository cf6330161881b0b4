#pragma once

// What a batch tells a host about the targets it is about to render (jobs/job_host.h), kept
// apart from the service so that the job interface needs no threads.

#include <cstdint>
#include <string>

namespace tarnwick {

struct TargetSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const TargetSize&) const = default;
};

// One target of a batch, in walk order: a table row's size, or a listed file whose own size
// (learnt by reading the file) is the target's.
struct PlannedTarget {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool icon = false; // the row also writes the icon of its picture
    std::string file;  // when not empty: the directory batch's listed file; width, height unused
};

} // namespace tarnwick
