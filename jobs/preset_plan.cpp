#include "jobs/preset_plan.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "jobs/preset_template.h"
#include "platform/paths.h"
#include "raster/icon_container.h"

namespace tarnwick {

namespace {

using nlohmann::json;
using preset_template::entries_path_keys;
using preset_template::expand_json;
using preset_template::in_quotes;
using preset_template::substitute;
namespace fs = std::filesystem;

bool included(const std::optional<bool>& legacy_only, bool legacy) {
    return !legacy_only || *legacy_only == legacy;
}

// `path` (already substituted) checked to name a file inside OUTDIR: relative, no empty, "." or
// ".." segment, no placeholder left.
void check_relative_path(const std::string& path, const std::string& template_path,
                         const std::string& name, const std::string& file) {
    const auto fail = [&](const std::string& why) {
        throw BadPresetInput("The path " + in_quotes(path) + " (" + template_path + " in " + file +
                             ", name " + in_quotes(name) + ") " + why);
    };
    if (path.find('\0') != std::string::npos) {
        fail("holds a NUL character");
    }
    if (path.starts_with('/')) {
        fail("would put a file outside OUTDIR");
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = std::string_view(path).substr(start, slash - start);
        if (segment == "..") {
            fail("would put a file outside OUTDIR");
        }
        if (segment.empty() || segment == ".") {
            fail("has an empty or \".\" folder name");
        }
        start = slash + 1;
    }
    if (path.find('{') != std::string::npos) {
        fail("has a placeholder other than {name}");
    }
}

bool is_android_resource_name(std::string_view name) {
    if (name.empty() || name[0] < 'a' || name[0] > 'z') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::string relative_to_folder_of(const std::string& path, const std::string& file) {
    return fs::path(path).lexically_relative(fs::path(file).parent_path()).generic_string();
}

std::string size_text(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

PresetPlan PlanPreset(const Preset& preset, const PresetRunOptions& options,
                      const std::string& out_dir) {
    const std::optional<ColorValue> background = ParseHexColour(options.background);
    if (!background) {
        throw BadPresetInput("Invalid colour " + in_quotes(options.background) +
                             ": a colour is #RRGGBB, six hexadecimal digits");
    }
    const std::string name = options.icon_name.empty() ? preset.default_name : options.icon_name;
    if (name.empty()) {
        throw BadPresetInput("The icon name is empty");
    }
    if (preset.android_names && !is_android_resource_name(name)) {
        throw BadPresetInput("The name " + in_quotes(name) +
                             " is not an Android resource name: it must start with a lower-case "
                             "letter followed by lower-case letters, digits and _ only");
    }
    if (options.legacy && !preset.has_legacy()) {
        throw BadPresetInput("--legacy: " + preset.file + " has no legacy files");
    }
    std::error_code error;
    const fs::path out(out_dir);
    if (fs::exists(out, error) && !fs::is_directory(out, error)) {
        throw BadPresetInput("OUTDIR " + out_dir + " is not a folder");
    }
    if (!fs::exists(out, error)) {
        fs::path folder = out.lexically_normal();
        if (!folder.has_filename()) {
            folder = folder.parent_path(); // "out/" names the folder "out"
        }
        const fs::path parent = folder.parent_path();
        if (!parent.empty() && !fs::is_directory(parent, error)) {
            throw BadPresetInput("The folder " + parent.string() + " that would hold OUTDIR " +
                                 out_dir + " does not exist");
        }
    }

    // The background goes into the templates as #RRGGBB in upper case, as Android writes colours.
    std::string colour = options.background;
    std::transform(colour.begin(), colour.end(), colour.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    const std::map<std::string, std::string> values = {{"name", name}, {"background", colour}};

    PresetPlan plan;
    plan.out_dir = out_dir;
    plan.mode = options.mode;
    std::set<std::string> paths;
    const auto claim = [&](const std::string& path, const std::string& template_path) {
        check_relative_path(path, template_path, name, preset.file);
        if (!paths.insert(path).second) {
            throw BadPresetInput(preset.file + ": two files of one run are both " +
                                 in_quotes(path));
        }
        return join_path(out_dir, path);
    };

    std::map<std::string, std::vector<std::pair<std::string, json>>> groups; // with output paths
    for (const PresetOutput& output : preset.outputs) {
        if (!included(output.legacy, options.legacy)) {
            continue;
        }
        const std::string path = substitute(output.path, values, false);
        Target target;
        target.path = claim(path, output.path);
        target.shape = output.shape;
        target.shape.background = *background;
        std::int32_t width = output.width, height = output.height;
        switch (output.kind) {
        case PresetOutputKind::Png:
            target.kind = OutputKind::PresetPng;
            target.width = output.width;
            target.height = output.height;
            break;
        case PresetOutputKind::Ico:
            target.kind = OutputKind::MultiSizeIcon;
            target.sizes = output.sizes;
            width = height = output.sizes.back();
            break;
        case PresetOutputKind::Icns:
            target.kind = OutputKind::Icns;
            width = height = IcnsSizes().back();
            break;
        case PresetOutputKind::Splash:
            target.kind = OutputKind::Splash;
            target.width = output.width;
            target.height = output.height;
            target.splash.background = output.splash_background.value_or(*background);
            target.splash.logo_scale = output.logo_scale;
            break;
        }
        std::map<std::string, std::string> entry_values = values;
        entry_values["width"] = std::to_string(width);
        entry_values["height"] = std::to_string(height);
        entry_values["size"] = size_text(width, height);
        for (const auto& [group, items] : output.entries) {
            for (const json& item : items) {
                groups[group].emplace_back(path, expand_json(item, entry_values, {}));
            }
        }
        plan.pictures.push_back(std::move(target));
    }

    for (const PresetTextFile& file : preset.files) {
        if (!included(file.legacy, options.legacy)) {
            continue;
        }
        const std::string path = substitute(file.path, values, false);
        const std::string full = claim(path, file.path);
        if (!file.json) {
            plan.texts.emplace_back(full, substitute(file.text, values, true));
            continue;
        }
        // Each "$entries" list names the pictures by their paths from this file's folder.
        std::map<std::string, std::vector<json>> lists;
        for (const auto& [group, key] : entries_path_keys(*file.json)) {
            for (const auto& [picture, entry] : groups[group]) {
                json item = entry;
                if (!key.empty()) {
                    item[key] = relative_to_folder_of(picture, path);
                }
                lists[group].push_back(std::move(item));
            }
        }
        plan.texts.emplace_back(full, expand_json(*file.json, values, lists).dump(2) + "\n");
    }
    return plan;
}

} // namespace tarnwick
