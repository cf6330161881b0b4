/*
 * Turns the numbered keys of an INI section into a list of patterns and back, with a count key
 * deciding how many are read. Both directions share one limit, so a longer list is cut to its
 * first 1000 entries.
 */
#include "settings/directory_settings.h"

#include <algorithm>

#include "platform/error.h"

namespace tarnwick {

namespace {

// A hand-edited count must not make the window read (or later write) without end.
constexpr std::int32_t kMaxPatterns = 1000;

} // namespace

DirectorySettings read_directory_settings(const IniFileStorage& ini) {
    DirectorySettings settings;
    std::int32_t count = 0;
    try {
        count = ini.ReadInteger(kDirectorySection, "ExcludeCount", 0);
    } catch (const Error&) {
        count = 0;
    }
    count = std::clamp(count, 0, kMaxPatterns);
    for (std::int32_t i = 1; i <= count; ++i) {
        // Gaps close up: with a count of 3 and Exclude2 missing or empty, the list holds Exclude1
        // and Exclude3, and writing it back numbers them 1 and 2.
        const std::optional<std::string> pattern =
            ini.ReadString(kDirectorySection, "Exclude" + std::to_string(i));
        if (pattern && !pattern->empty()) {
            settings.exclude.push_back(*pattern);
        }
    }
    settings.backup_folder = ini.ReadString(kDirectorySection, "BackupFolder").value_or("");
    return settings;
}

void write_directory_settings(IniFileStorage& ini, const DirectorySettings& settings) {
    IniFileStorage::DeferredWrites once(ini);
    // The minimum is taken as size_t, so the value is at most 1000 before it is narrowed.
    const auto count =
        static_cast<std::int32_t>(std::min<std::size_t>(settings.exclude.size(), kMaxPatterns));
    ini.WriteInteger(kDirectorySection, "ExcludeCount", count);
    for (std::int32_t i = 0; i < count; ++i) {
        ini.WriteString(kDirectorySection, "Exclude" + std::to_string(i + 1),
                        settings.exclude[static_cast<std::size_t>(i)]);
    }
    ini.WriteString(kDirectorySection, "BackupFolder", settings.backup_folder);
}

} // namespace tarnwick
