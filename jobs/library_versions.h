#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// The libraries of the pictures (raster/library_versions.h) and those of the jobs: the JSON
// reader of the presets and the refresh's journal, and libcrypto of the backup manifest.
std::vector<std::pair<std::string, std::string>> LibraryVersions();

} // namespace tarnwick
