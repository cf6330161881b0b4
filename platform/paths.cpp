/*
 * Builds and tidies path strings as plain text, asking the system only for the running program's
 * own location and the current directory. When either answer fails, the root delimiter stands in,
 * so callers still get a usable string and no error.
 */
#include "platform/paths.h"

#include <array>
#include <climits>
#include <unistd.h>
#include <vector>

namespace tarnwick {

std::string executable_dir() {
    std::array<char, PATH_MAX> buffer{};
    // readlink does not terminate the text, so its length comes from n alone.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return std::string(1, kPathDelimiter);
    }
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind(kPathDelimiter);
    // Cuts after the last delimiter: "/usr/bin/app" gives "/usr/bin/".
    return slash == std::string::npos ? std::string(1, kPathDelimiter) : path.substr(0, slash + 1);
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (path.empty() || path.back() != kPathDelimiter) {
        path += kPathDelimiter;
    }
    path += name;
    return path;
}

std::string expand_file_name(std::string_view path) {
    std::string full;
    if (path.empty() || path.front() != kPathDelimiter) {
        std::array<char, PATH_MAX> cwd{};
        if (::getcwd(cwd.data(), cwd.size()) != nullptr) {
            full = cwd.data();
        }
        full += kPathDelimiter;
    }
    full += path;

    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const auto slash = rest.find(kPathDelimiter);
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        // ".." at the root has nothing to remove and is dropped, so "/../a" gives "/a".
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (const auto part : parts) {
        result += kPathDelimiter;
        result += part;
    }
    // When every segment collapsed, as in "/a/..", the root remains.
    if (result.empty()) {
        result += kPathDelimiter;
    }
    return result;
}

} // namespace tarnwick
