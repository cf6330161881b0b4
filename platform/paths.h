#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The one path delimiter of this platform; only it counts as a trailing delimiter.
inline constexpr char kPathDelimiter = '/';

// The directory of the running executable, with a trailing delimiter, whatever the current
// directory is.
std::string executable_dir();

// `dir` with the delimiter appended unless it already ends in one, then `name`.
std::string join_path(std::string_view dir, std::string_view name);

// An absolute form of `path` for messages: relative paths are taken from the current directory
// and "." / ".." segments and doubled delimiters are collapsed. Nothing is resolved on disk.
std::string expand_file_name(std::string_view path);

} // namespace tarnwick
