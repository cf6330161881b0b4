/*
 * Builds one list of name and version pairs: the raster libraries' entries first, then the JSON
 * library's version, fixed when this is compiled, and OpenSSL's version text, asked of the library
 * at run time.
 */
#include "jobs/library_versions.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "raster/library_versions.h"

namespace tarnwick {

std::vector<std::pair<std::string, std::string>> LibraryVersions() {
    std::vector<std::pair<std::string, std::string>> versions = RasterLibraryVersions();
    versions.emplace_back("nlohmann-json", std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
                                               std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
                                               std::to_string(NLOHMANN_JSON_VERSION_PATCH));
    versions.emplace_back("OpenSSL", OpenSSL_version(OPENSSL_VERSION));
    return versions;
}

} // namespace tarnwick
