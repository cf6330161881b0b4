/*
 * Checks the time stamp and arrow put before a status text, for one fixed moment seen from two
 * time zones.
 */
#include "platform/status_line.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(StatusLine, FormatsLocalTimeWithMillisecondsAndArrow) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    using namespace std::chrono;
    // 2026-03-04 05:06:07.089 UTC
    const sys_days day = year(2026) / 3 / 4;
    // Each field after the year needs padding, so a lost zero shows: 5 hours print as 05, 89
    // milliseconds as 089.
    const auto when =
        system_clock::time_point(day) + hours(5) + minutes(6) + seconds(7) + milliseconds(89);
    EXPECT_EQ(status_line("Resizing /out/a.png", when),
              "2026-03-04 05:06:07.089 --> Resizing /out/a.png");

    ::setenv("TZ", "UTC-02", 1); // two hours east of UTC
    ::tzset();
    EXPECT_EQ(status_line("x", when), "2026-03-04 07:06:07.089 --> x");
    ::unsetenv("TZ");
    ::tzset();
}

} // namespace
} // namespace tarnwick
