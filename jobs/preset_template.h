#pragma once

// The templates of a preset's text files: {key} placeholders in texts and paths, and the
// "$entries" markers of a JSON template that become the lists of entries the pictures add
// (docs/file-formats.md, "Preset file"). Shared by the reader, which checks the markers, and the
// planner, which expands them; nothing outside the preset code needs it.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::preset_template {

// `text` in double quotes, as every preset message names a value.
std::string in_quotes(std::string_view text);

// A "$entries" object of a JSON template: {"$entries": GROUP, "$path": KEY}.
bool is_entries_marker(const nlohmann::json& value);

// Every group a JSON template lists, with the key its entries carry their picture's path under
// (empty: none).
std::map<std::string, std::string> entries_path_keys(const nlohmann::json& value);

// Replaces each {key} of `text` by its value; other braces stay as they are. With
// `escape_markup` the values are escaped for XML and HTML text.
std::string substitute(std::string_view text, const std::map<std::string, std::string>& values,
                       bool escape_markup);

// The JSON template `value` with its texts substituted and each "$entries" marker replaced by
// the list of its group in `groups` (an empty list when the group has none).
nlohmann::json expand_json(const nlohmann::json& value,
                           const std::map<std::string, std::string>& values,
                           const std::map<std::string, std::vector<nlohmann::json>>& groups);

} // namespace tarnwick::preset_template
