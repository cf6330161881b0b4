#pragma once

// The patterns of --exclude and of the window's directory options, matched against a path
// relative to the tree's base with "/" between its folders:
//   *      any run of characters within one folder or file name
//   ?      one character other than "/" (a UTF-8 character; a byte of a name that is not UTF-8)
//   [...]  one character of the set ("a-z" ranges; "!" or "^" first negates); never "/"
//   **     as a whole segment: any number of folders, none included ("**/x.png", "a/**")
// A pattern matches the whole path; a file is also excluded when the pattern matches one of the
// folders it lies in, so "vendor" leaves out everything under vendor/. In the rules a leading
// "./" and a trailing "/" are dropped: "./vendor/" is "vendor".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Why `pattern` is not a pattern (empty, an unclosed "[", a part that no scanned path has: an
// empty, "." or ".." folder), or nothing when it is one.
std::optional<std::string> glob_error(std::string_view pattern);

// Whether `pattern` matches all of `path`. A malformed pattern matches nothing.
bool glob_match(std::string_view pattern, std::string_view path);

// A set of exclude patterns.
class ExcludeRules {
public:
    ExcludeRules() = default;
    // Raises Error naming the first pattern that glob_error refuses.
    explicit ExcludeRules(std::vector<std::string> patterns);

    bool empty() const { return patterns_.empty(); }
    const std::vector<std::string>& patterns() const { return patterns_; }

    // Whether the file at `relative` (relative to the base, "/" between folders) is left out:
    // a pattern matches it or one of the folders that hold it.
    bool excludes(std::string_view relative) const;

private:
    std::vector<std::string> patterns_; // as given
    // Each pattern without "./", a leading or a trailing "/", split into its segments once.
    std::vector<std::vector<std::string>> segments_;
};

} // namespace tarnwick
