#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick::testing {

struct MeasuredRun {
    // How far the child's peak resident size rose above what it held when it started the action.
    std::int64_t peak_growth_bytes = 0;
    // The message of the Error the action raised, or empty when it returned.
    std::string error;
    bool crashed = false;
};

// Runs `action` in a forked child, so that its peak memory is measured on its own, apart from
// whatever this test process held before.
MeasuredRun run_measured(const std::function<void()>& action);

} // namespace tarnwick::testing
