/*
 * Pins down the exact strings that the path helpers give; the running process itself, through its
 * own binary and its current directory, supplies what the last two tests compare with.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(JoinPath, AddsTheDelimiterOnlyWhenMissing) {
    EXPECT_EQ(join_path("/out", "a.png"), "/out/a.png");
    EXPECT_EQ(join_path("/out/", "a.png"), "/out/a.png");
    EXPECT_EQ(join_path("", "a.png"), "/a.png");
    // Only a forward slash counts as a delimiter, so the backslash stays as an ordinary character.
    EXPECT_EQ(join_path("out\\", "a.png"), "out\\/a.png");
}

TEST(ExecutableDir, IsAbsoluteWithTrailingDelimiter) {
    const std::string dir = executable_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(::access((dir + "platform_tests").c_str(), X_OK), 0) << dir;
}

TEST(ExpandFileName, CollapsesDotSegmentsAndPrefixesTheCurrentDirectory) {
    EXPECT_EQ(expand_file_name("/a/./b//c/../d.png"), "/a/b/d.png");
    EXPECT_EQ(expand_file_name("/"), "/");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // In the root folder getcwd gives "/", which would make the expected path "//x.png".
    const std::string base = std::string(cwd) == "/" ? "" : cwd;
    EXPECT_EQ(expand_file_name("x.png"), base + "/x.png");
}

} // namespace
} // namespace tarnwick
