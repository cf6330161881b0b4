/*
 * Identifies a file by device and inode, so that different paths to it compare equal.
 */
#include "jobs/job_host.h"

#include <sys/stat.h>

namespace tarnwick {

std::optional<FileIdentity> identify_file(const std::string& path) {
    struct stat st {};
    // An embedded NUL would make stat see a shorter path.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace tarnwick
