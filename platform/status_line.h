#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tarnwick {

// "YYYY-MM-DD hh:nn:ss.zzz --> " followed by `text`, in local time at `when`.
std::string status_line(std::string_view text, std::chrono::system_clock::time_point when);

// The same at the current moment.
std::string status_line(std::string_view text);

} // namespace tarnwick
