#pragma once

// The templates of a preset's text files: {key} placeholders in texts and paths, and the
// "$entries" markers of a JSON template that become the lists of entries the pictures add
// (docs/file-formats.md, "Preset file"). Shared by the reader, which checks the markers, and the
// planner, which expands them; nothing outside the preset code needs it.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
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

// What is left for the templates of a run to grow by. A JSON template that lists a large group
// many times, or many files that each list it, grows with the product of the two: a preset file
// of a few hundred KiB would ask for gigabytes. So the growth is counted as it is made, and the
// expansion stops at the limit before the bytes exist.
struct ExpansionBudget {
    std::size_t entries = 0; // still to be listed by the "$entries" markers of the run
    std::size_t bytes = 0;   // still to be written into the text file being made
};

// An expansion that would pass its budget; what() says which limit ("entries" or "bytes").
class ExpansionTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces each {key} of `text` by its value; other braces stay as they are. With
// `escape_markup` the values are escaped for XML and HTML text. With a `budget`, the result is
// taken from its bytes.
std::string substitute(std::string_view text, const std::map<std::string, std::string>& values,
                       bool escape_markup, ExpansionBudget* budget = nullptr);

// The JSON template `value` with its texts substituted and each "$entries" marker replaced by
// the list of its group in `groups` (an empty list when the group has none). With a `budget`,
// each listed entry is taken from its entries and, as the written file will hold it (two-space
// indent at its depth), from its bytes.
nlohmann::json expand_json(const nlohmann::json& value,
                           const std::map<std::string, std::string>& values,
                           const std::map<std::string, std::vector<nlohmann::json>>& groups,
                           ExpansionBudget* budget = nullptr);

} // namespace tarnwick::preset_template
