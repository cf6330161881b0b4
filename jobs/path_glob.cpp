#include "jobs/path_glob.h"

#include <cstdint>
#include <span>

#include "platform/error.h"
#include "platform/text.h"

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

// One character of `text` at `i`: a UTF-8 sequence when the text is UTF-8, else one byte.
struct Char {
    std::uint32_t code = 0;
    std::size_t length = 1;
};

Char char_at(std::string_view text, std::size_t i, bool utf8) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (!utf8 || lead < 0x80) {
        return {lead, 1};
    }
    // Valid UTF-8 was checked for the whole text, so the lead byte tells the length.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return {code, length};
}

bool set_matches(std::string_view set, std::uint32_t c, bool utf8) {
    bool negate = false;
    std::size_t i = 0;
    if (!set.empty() && (set[0] == '!' || set[0] == '^')) {
        negate = true;
        i = 1;
    }
    bool found = false;
    while (i < set.size()) {
        const Char lo = char_at(set, i, utf8);
        i += lo.length;
        // "a-z" is a range; a "-" at either end is itself.
        if (i + 1 < set.size() && set[i] == '-') {
            const Char hi = char_at(set, i + 1, utf8);
            i += 1 + hi.length;
            if (lo.code <= c && c <= hi.code) {
                found = true;
            }
        } else if (lo.code == c) {
            found = true;
        }
    }
    return found != negate;
}

// Matches within one segment: neither side holds a "/". "?" and a set take one character, which
// is a UTF-8 sequence where both the pattern and the name are UTF-8 and a byte otherwise.
bool match_segment(std::string_view p, std::string_view s) {
    const bool utf8 = is_valid_utf8(p) && is_valid_utf8(s);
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
        const Char here = char_at(s, si, utf8);
        if (pi < p.size()) {
            if (p[pi] == '[') {
                const std::size_t end = set_end(p, pi);
                if (end != std::string_view::npos) {
                    if (set_matches(p.substr(pi + 1, end - pi - 1), here.code, utf8)) {
                        pi = end + 1;
                        si += here.length;
                        continue;
                    }
                } else if (s[si] == '[') {
                    ++pi;
                    ++si;
                    continue;
                }
            } else if (p[pi] == '?') {
                ++pi;
                si += here.length;
                continue;
            } else if (p[pi] == s[si]) {
                ++pi;
                ++si;
                continue;
            }
        }
        if (star == std::string_view::npos) {
            return false;
        }
        pi = star + 1;
        star_s += char_at(s, star_s, utf8).length;
        si = star_s;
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
template <typename Segment>
bool match_segments(std::span<const Segment> p, std::span<const std::string_view> s) {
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

// "./vendor", "/vendor" and "vendor/" name the folder as "vendor" does; the rules then leave out
// what lies in it.
std::string normalize_pattern(std::string_view pattern) {
    for (;;) {
        if (!pattern.empty() && pattern.front() == '/') {
            pattern.remove_prefix(1);
        } else if (pattern.substr(0, 2) == "./") {
            pattern.remove_prefix(2);
        } else {
            break;
        }
    }
    while (!pattern.empty() && pattern.back() == '/') {
        pattern.remove_suffix(1);
    }
    return std::string(pattern);
}

} // namespace

std::optional<std::string> glob_error(std::string_view pattern) {
    if (pattern.empty()) {
        return "an exclude pattern is empty";
    }
    const std::string quoted = "the exclude pattern \"" + escape_controls(pattern) + "\"";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '[') {
            const std::size_t end = set_end(pattern, i);
            if (end == std::string_view::npos) {
                return quoted + " has a [ without its ]";
            }
            if (pattern.substr(i, end - i + 1).find('/') != std::string_view::npos) {
                return quoted + " has a / inside [...], which never matches";
            }
            i = end;
        }
    }
    // The paths matched are joined by the scan: no segment of theirs is empty, "." or "..", so
    // a pattern with one would silently leave out nothing.
    const std::string rest = normalize_pattern(pattern);
    if (rest.empty()) {
        return quoted + " names no file or folder";
    }
    for (const std::string_view part : split(rest)) {
        if (part.empty() || part == "." || part == "..") {
            return quoted + " has an empty, \".\" or \"..\" folder, which never matches";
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
    const std::vector<std::string_view> p = split(pattern);
    const std::vector<std::string_view> s = split(path);
    return match_segments<std::string_view>(p, s);
}

ExcludeRules::ExcludeRules(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {
    for (const std::string& pattern : patterns_) {
        if (const std::optional<std::string> error = glob_error(pattern)) {
            throw Error(*error);
        }
        std::vector<std::string> parts;
        const std::string normalized = normalize_pattern(pattern);
        for (const std::string_view part : split(normalized)) {
            parts.emplace_back(part);
        }
        segments_.push_back(std::move(parts));
    }
}

bool ExcludeRules::excludes(std::string_view relative) const {
    if (segments_.empty()) {
        return false;
    }
    const std::vector<std::string_view> path = split(relative);
    const std::span<const std::string_view> whole(path);
    for (const std::vector<std::string>& pattern : segments_) {
        // The path itself, then each folder that holds it: "a/b/c.png", "a/b", "a".
        for (std::size_t n = path.size(); n > 0; --n) {
            if (match_segments<std::string>(pattern, whole.first(n))) {
                return true;
            }
        }
    }
    return false;
}

} // namespace tarnwick
