/*
 * Puts a local date and time in front of a message, splitting the moment into whole seconds for
 * the calendar and a separate millisecond field.
 */
#include "platform/status_line.h"

#include <cstdio>
#include <ctime>

namespace tarnwick {

std::string status_line(std::string_view text, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    auto secs = duration_cast<seconds>(since_epoch);
    auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
    // duration_cast rounds toward zero, so 250 ms before 1970 arrives as 0 s and -250 ms;
    // borrowing a second makes it -1 s and 750 ms.
    if (millis < 0) { // moments before 1970 still print a 0..999 millisecond field
        millis += 1000;
        secs -= seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d --> ",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(millis));
    std::string line(stamp);
    line += text;
    return line;
}

std::string status_line(std::string_view text) {
    return status_line(text, std::chrono::system_clock::now());
}

} // namespace tarnwick
