/*
 * Checks how an error message gets its closing full stop before it is shown.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The last character's code decides: a slash, 0x2F, lies just above the stop, 0x2E, and gets one;
// a dash, 0x2D, does not. An empty message stays empty.
TEST(WithFullStop, AppendsOnlyAfterCharactersAboveTheFullStop) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"Division by zero", "Division by zero."},   {"Ends in a stop.", "Ends in a stop."},
        {"Ends in a bang!", "Ends in a bang!"},      {"Ends in a paren)", "Ends in a paren)"},
        {"Ends in a dash-", "Ends in a dash-"},      {"Ends in a slash/", "Ends in a slash/."},
        {"Ends in a digit 7", "Ends in a digit 7."}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_full_stop(c.message), c.shown) << c.message;
    }
}

} // namespace
} // namespace tarnwick
