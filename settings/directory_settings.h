#pragma once

// The window's options of the directory batch, in Tarnwick.ini's own [Directory] section (never
// [Form1], which belongs to the form storage):
//
//   [Directory]
//   ExcludeCount=2
//   Exclude1=vendor
//   Exclude2=**/build
//   BackupFolder=/home/me/icon-backups
//
// Keys beyond ExcludeCount are left from longer lists and are not read.

#include <string>
#include <vector>

#include "settings/ini_file_storage.h"

namespace tarnwick {

inline constexpr std::string_view kDirectorySection = "Directory";

struct DirectorySettings {
    std::vector<std::string> exclude; // patterns as jobs/path_glob.h reads them
    std::string backup_folder;        // empty: no backup
    bool operator==(const DirectorySettings&) const = default;
};

// What the file holds; a missing section gives no patterns and no backup, and a count that is
// not a number, or negative, counts as none.
DirectorySettings read_directory_settings(const IniFileStorage& ini);
void write_directory_settings(IniFileStorage& ini, const DirectorySettings& settings);

} // namespace tarnwick
