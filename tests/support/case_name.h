#pragma once

#include <string>

#include <gtest/gtest.h>

namespace tarnwick::testing {

// Names the instances of a table of cases "Case0", "Case1", ... in the order of the table, for
// parameters that print to nothing a test name may hold.
struct CaseIndexName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& case_info) const {
        return "Case" + std::to_string(case_info.index);
    }
};

} // namespace tarnwick::testing
