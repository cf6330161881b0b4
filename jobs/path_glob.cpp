#include "jobs/path_glob.h"

#include "platform/error.h"

namespace tarnwick {

namespace {

// The end of the set that starts at `open` (the "["), or npos when it is not closed. A "]"
// right after the "[" (or after its negation) belongs to the set.
std::size_t set_end(std::string_view pattern, std::size_t open) {
    std::size_t i = open + 1;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        ++i;
    }
    if (i < pattern.size() && pattern[i] == ']') {
        ++i;
    }
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == ']') {
            return i;
        }
    }
    return std::string_view::npos;
}

bool set_matches(std::string_view set, char c) {
    bool negate = false;
    std::size_t i = 0;
    if (!set.empty() && (set[0] == '!' || set[0] == '^')) {
        negate = true;
        i = 1;
    }
    bool found = false;
    const auto u = static_cast<unsigned char>(c);
    for (; i < set.size(); ++i) {
        const auto lo = static_cast<unsigned char>(set[i]);
        // "a-z" is a range; a "-" at either end is itself.
        if (i + 2 < set.size() && set[i + 1] == '-') {
            const auto hi = static_cast<unsigned char>(set[i + 2]);
            if (lo <= u && u <= hi) {
                found = true;
            }
            i += 2;
        } else if (lo == u) {
            found = true;
        }
    }
    return found != negate;
}

// Matches within one segment: neither side holds a "/".
bool match_segment(std::string_view p, std::string_view s) {
    // Iterative with one back-track point for the last "*", which is enough for a single "*"
    // class of wildcard and keeps long names linear.
    std::size_t pi = 0, si = 0;
    std::size_t star = std::string_view::npos, star_s = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            star_s = si;
            continue;
        }
        if (pi < p.size()) {
            if (p[pi] == '[') {
                const std::size_t end = set_end(p, pi);
                if (end != std::string_view::npos) {
                    if (set_matches(p.substr(pi + 1, end - pi - 1), s[si])) {
                        pi = end + 1;
                        ++si;
                        continue;
                    }
                } else if (s[si] == '[') {
                    ++pi;
                    ++si;
                    continue;
                }
            } else if (p[pi] == '?' || p[pi] == s[si]) {
                ++pi;
                ++si;
                continue;
            }
        }
        if (star == std::string_view::npos) {
            return false;
        }
        pi = star + 1;
        si = ++star_s;
    }
    while (pi < p.size() && p[pi] == '*') {
        ++pi;
    }
    return pi == p.size();
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

// Segment lists; "**" takes any number of path segments. Memoised over (pattern, path) positions
// so that many "**" stay polynomial.
bool match_segments(const std::vector<std::string_view>& p,
                    const std::vector<std::string_view>& s) {
    const std::size_t columns = s.size() + 1;
    // at(i, j): whether the pattern from segment i matches the path from segment j.
    std::vector<signed char> memo((p.size() + 1) * columns, -1);
    auto at = [&](std::size_t i, std::size_t j) -> signed char& {
        return memo[i * columns + j];
    };
    // Filled from the ends backwards, so no recursion is needed.
    for (std::size_t i = p.size() + 1; i-- > 0;) {
        for (std::size_t j = s.size() + 1; j-- > 0;) {
            bool result = false;
            if (i == p.size()) {
                result = j == s.size();
            } else if (p[i] == "**") {
                result = at(i + 1, j) == 1 || (j < s.size() && at(i, j + 1) == 1);
            } else {
                result = j < s.size() && match_segment(p[i], s[j]) && at(i + 1, j + 1) == 1;
            }
            at(i, j) = result ? 1 : 0;
        }
    }
    return at(0, 0) == 1;
}

} // namespace

std::optional<std::string> glob_error(std::string_view pattern) {
    if (pattern.empty()) {
        return "an exclude pattern is empty";
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '[') {
            const std::size_t end = set_end(pattern, i);
            if (end == std::string_view::npos) {
                return "the exclude pattern \"" + std::string(pattern) + "\" has a [ without its ]";
            }
            if (pattern.substr(i, end - i + 1).find('/') != std::string_view::npos) {
                return "the exclude pattern \"" + std::string(pattern) +
                       "\" has a / inside [...], which never matches";
            }
            i = end;
        }
    }
    return std::nullopt;
}

bool glob_match(std::string_view pattern, std::string_view path) {
    if (glob_error(pattern)) {
        return false;
    }
    // A leading "/" anchors at the base, which every pattern does anyway.
    while (!pattern.empty() && pattern.front() == '/') {
        pattern.remove_prefix(1);
    }
    return match_segments(split(pattern), split(path));
}

ExcludeRules::ExcludeRules(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {
    for (const std::string& pattern : patterns_) {
        if (const std::optional<std::string> error = glob_error(pattern)) {
            throw Error(*error);
        }
    }
}

bool ExcludeRules::excludes(std::string_view relative) const {
    for (const std::string& pattern : patterns_) {
        // The path itself, then each folder that holds it: "a/b/c.png", "a/b", "a".
        std::string_view part = relative;
        for (;;) {
            if (glob_match(pattern, part)) {
                return true;
            }
            const std::size_t slash = part.rfind('/');
            if (slash == std::string_view::npos) {
                break;
            }
            part = part.substr(0, slash);
        }
    }
    return false;
}

} // namespace tarnwick
