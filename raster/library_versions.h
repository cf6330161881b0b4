#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// The name and version of each library the pictures pass through, as the program runs with
// them (the loaded library's own answer where it gives one, else the version built against).
std::vector<std::pair<std::string, std::string>> RasterLibraryVersions();

} // namespace tarnwick
