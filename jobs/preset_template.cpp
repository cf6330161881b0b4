/*
 * Expands templates in two layers: a character scan that swaps placeholders in one string, and a
 * recursive walk over a JSON tree that runs this scan on the string values it meets and splices in
 * ready-made entry lists at markers. Both draw on one optional budget, which is passed down by
 * pointer and shrinks as output is made, so calls that share it share its limits. When a limit
 * would be passed, an exception ends the expansion and no partial result is returned.
 */
#include "jobs/preset_template.h"

#include <algorithm>

#include "platform/text.h"

namespace tarnwick::preset_template {

using nlohmann::json;

std::string in_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += escape_controls(text);
    out += '"';
    return out;
}

bool is_entries_marker(const json& value) {
    return value.is_object() && value.contains("$entries");
}

std::map<std::string, std::string> entries_path_keys(const json& value) {
    std::map<std::string, std::string> path_keys;
    if (is_entries_marker(value)) {
        // The walk does not go below a marker. If a group is listed more than once, the key of the
        // marker visited last wins, even when that key is empty.
        path_keys[value["$entries"].get<std::string>()] =
            value.contains("$path") ? value["$path"].get<std::string>() : "";
    } else if (value.is_structured()) {
        for (const json& child : value) {
            for (auto& [group, key] : entries_path_keys(child)) {
                path_keys[group] = std::move(key);
            }
        }
    }
    return path_keys;
}

std::string substitute(std::string_view text, const std::map<std::string, std::string>& values,
                       bool escape_markup, ExpansionBudget* budget) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (budget && out.size() > budget->bytes) {
            throw ExpansionTooLarge("bytes");
        }
        bool replaced = false;
        if (text[i] == '{') {
            for (const auto& [key, value] : values) {
                // The closing brace must follow the key directly, so a key "app" does not match
                // "{app_name}".
                if (text.substr(i + 1).starts_with(key) && i + 1 + key.size() < text.size() &&
                    text[i + 1 + key.size()] == '}') {
                    for (const char c : value) {
                        // A name may hold any character outside Android; in XML and HTML text
                        // these five would end an attribute or start markup.
                        switch (escape_markup ? c : '\0') {
                        case '&':
                            out += "&amp;";
                            break;
                        case '<':
                            out += "&lt;";
                            break;
                        case '>':
                            out += "&gt;";
                            break;
                        case '"':
                            out += "&quot;";
                            break;
                        case '\'':
                            out += "&apos;";
                            break;
                        default:
                            out += c;
                        }
                    }
                    // Skips the key and its two braces in the template. The inserted value is not
                    // scanned again, so braces inside it stay literal.
                    i += key.size() + 2;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += text[i++];
        }
    }
    if (budget) {
        // The check in the loop runs before each piece is added, so the last piece is tested here.
        // This also keeps the unsigned subtraction from wrapping.
        if (out.size() > budget->bytes) {
            throw ExpansionTooLarge("bytes");
        }
        budget->bytes -= out.size();
    }
    return out;
}

namespace {

// The bytes `entry` takes in a file written with a two-space indent, listed at `depth`: its own
// text, every line indented by the depth, and the separator after it.
std::size_t written_size(const json& entry, std::size_t depth) {
    const std::string text = entry.dump(2);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // For example, {"a": 1} dumps to 12 bytes on 3 lines; at depth 2 it counts 12 + 3 * 2 * 2 + 2
    // = 26.
    return text.size() + lines * 2 * depth + 2;
}

json expand_at(const json& value, const std::map<std::string, std::string>& values,
               const std::map<std::string, std::vector<json>>& groups, ExpansionBudget* budget,
               std::size_t depth) {
    if (value.is_string()) {
        return substitute(value.get<std::string>(), values, false, budget);
    }
    // Must come before the plain object case, which would copy the marker into the output as it
    // stands.
    if (is_entries_marker(value)) {
        const auto group = groups.find(value["$entries"].get<std::string>());
        json list = json::array();
        if (group != groups.end()) {
            for (const json& entry : group->second) {
                if (budget) {
                    const std::size_t size = written_size(entry, depth + 1);
                    if (budget->entries == 0) {
                        throw ExpansionTooLarge("entries");
                    }
                    if (size > budget->bytes) {
                        throw ExpansionTooLarge("bytes");
                    }
                    --budget->entries;
                    budget->bytes -= size;
                }
                // Entries are copied as given, so placeholders inside them are not replaced.
                list.push_back(entry);
            }
        }
        return list;
    }
    if (value.is_object()) {
        json out = json::object();
        for (const auto& item : value.items()) {
            // Only the values are expanded; object keys keep their text, braces included.
            out[item.key()] = expand_at(item.value(), values, groups, budget, depth + 1);
        }
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const json& item : value) {
            out.push_back(expand_at(item, values, groups, budget, depth + 1));
        }
        return out;
    }
    // Numbers, booleans and null pass through without being charged to the budget.
    return value;
}

} // namespace

json expand_json(const json& value, const std::map<std::string, std::string>& values,
                 const std::map<std::string, std::vector<json>>& groups, ExpansionBudget* budget) {
    return expand_at(value, values, groups, budget, 0);
}

} // namespace tarnwick::preset_template
