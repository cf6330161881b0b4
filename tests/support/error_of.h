#pragma once

#include <functional>
#include <string>

#include "platform/error.h"

namespace tarnwick::testing {

// The message of the Error that `action` raises, or "(no error)".
inline std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace tarnwick::testing
