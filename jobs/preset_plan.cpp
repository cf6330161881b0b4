/*
 * Turns a preset and the options of a run into a plan of pictures and texts, then compares that
 * plan with what is on disk. PlanPreset checks the options, settles OUTDIR, fills the placeholder
 * values and goes through the outputs before the text files, because the texts list entries that
 * the pictures leave behind. One claim step checks the path of both kinds of file, so a clash
 * between a picture and a text is found too. CheckPresetPlanOnDisk takes the finished plan and
 * looks at each target and the folders leading to it. Both report a problem by throwing, and
 * neither creates or changes a file, so a refusal leaves the disk as it was.
 */
#include "jobs/preset_plan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/preset_template.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "raster/icon_container.h"

namespace tarnwick {

namespace {

using nlohmann::json;
using preset_template::entries_path_keys;
using preset_template::expand_json;
using preset_template::ExpansionBudget;
using preset_template::ExpansionTooLarge;
using preset_template::in_quotes;
using preset_template::substitute;
namespace fs = std::filesystem;

// An absent value means the file belongs to each run; otherwise it must equal the run's own flag.
// With `legacy_only` false and `legacy` true the file is left out, since it is for runs without
// --legacy.
bool included(const std::optional<bool>& legacy_only, bool legacy) {
    return !legacy_only || *legacy_only == legacy;
}

// `path` (already substituted) checked to name a file inside OUTDIR: relative, no empty, "." or
// ".." segment, no placeholder left.
void check_relative_path(const std::string& path, const std::string& template_path,
                         const std::string& name, const std::string& file) {
    // Throws every time, so the checks below go on as if the tested condition were false once they
    // are past it.
    const auto fail = [&](const std::string& why) {
        throw BadPresetInput("The path " + in_quotes(path) + " (" + template_path + " in " + file +
                             ", name " + in_quotes(name) + ") " + why);
    };
    // The system calls take C strings and would stop at the NUL, so the file opened would not be
    // the path checked here.
    if (path.find('\0') != std::string::npos) {
        fail("holds a NUL character");
    }
    if (path.starts_with('/')) {
        fail("would put a file outside OUTDIR");
    }
    std::size_t start = 0;
    // `<=` lets the loop see the empty segment after a last slash: for "a/" the second turn starts
    // at 2, the size, finds "" and refuses it. An empty path is refused the same way on its first
    // turn.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = std::string_view(path).substr(start, slash - start);
        if (segment == "..") {
            fail("would put a file outside OUTDIR");
        }
        if (segment.empty() || segment == ".") {
            fail("has an empty or \".\" folder name");
        }
        // NAME_MAX counts bytes, as `size()` does, so a name in a non-Latin script reaches it with
        // fewer characters.
        if (segment.size() > NAME_MAX) {
            fail("has a file or folder name of " + std::to_string(segment.size()) +
                 " bytes; a file system takes at most " + std::to_string(NAME_MAX));
        }
        start = slash + 1;
    }
    // Runs on the substituted path, so a brace still here was not replaced by any known value.
    if (path.find('{') != std::string::npos) {
        fail("has a placeholder other than {name}");
    }
}

// Compares plain ASCII ranges, so the locale has no say. "ic_launcher2" passes; "2x", "_a" and the
// empty name do not, as the first character must be a letter.
bool is_android_resource_name(std::string_view name) {
    if (name.empty() || name[0] < 'a' || name[0] > 'z') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Whether any text of the preset (a path, an entry, a text file's template) names {key}.
bool uses_placeholder(const Preset& preset, const std::string& key) {
    // Searches every output and text file, even those this run will leave out, so the answer
    // depends on the preset alone and not on --legacy or the layers.
    const std::string placeholder = "{" + key + "}";
    const std::function<bool(const json&)> in_json = [&](const json& value) {
        if (value.is_string()) {
            return value.get_ref<const std::string&>().find(placeholder) != std::string::npos;
        }
        // Arrays and objects are searched to any depth. For an object the iteration gives its
        // values, so a placeholder in a key does not count.
        return value.is_structured() && std::any_of(value.begin(), value.end(), in_json);
    };
    for (const PresetOutput& output : preset.outputs) {
        if (output.path.find(placeholder) != std::string::npos) {
            return true;
        }
        for (const auto& group : output.entries) {
            if (std::any_of(group.second.begin(), group.second.end(), in_json)) {
                return true;
            }
        }
    }
    return std::any_of(preset.files.begin(), preset.files.end(), [&](const PresetTextFile& file) {
        // `vector_text` is searched rather than `text` because it also holds the lines for a
        // vector source; a placeholder found only in such a line counts as used even when the
        // source is a bitmap.
        return file.path.find(placeholder) != std::string::npos ||
               file.vector_text.find(placeholder) != std::string::npos ||
               (file.json && in_json(*file.json));
    });
}

// A text for the templates: JSON writes it as it is, the markup templates escape it, so it must
// only be UTF-8 without control characters (a line break would end an HTML attribute's line, and
// the JSON library refuses what is not UTF-8).
void check_text_value(const std::string& option, const std::string& value) {
    if (value.empty()) {
        throw BadPresetInput(option + " is empty");
    }
    // The cast matters where `char` is signed: a byte such as 0xC3 would be negative, hence below
    // 0x20, and any accented letter would be refused.
    if (!is_valid_utf8(value) || std::any_of(value.begin(), value.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        throw BadPresetInput(option + " " + in_quotes(value) +
                             " must be UTF-8 text without control characters");
    }
}

// A path of the site below its root, as links from every page need it: "/" or "/app/".
void check_base_path(const std::string& path) {
    const auto fail = [&](const std::string& why) {
        throw BadPresetInput("--base-path " + in_quotes(path) + " " + why);
    };
    // "/" alone passes, being its own first and last character. The closing slash is also what the
    // loop below relies on: its search finds a slash each time, so `slash + 1` never starts from
    // npos.
    if (path.empty() || path.front() != '/' || path.back() != '/') {
        fail("must start and end with /, as /app/ does");
    }
    // Starts after the leading slash. "/app/" gives "app" from 1 to 4, then start is 5 and the
    // loop ends; "//" gives an empty segment at 1 and is refused.
    for (std::size_t start = 1; start < path.size();) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = std::string_view(path).substr(start, slash - start);
        if (segment.empty() || segment == "." || segment == "..") {
            fail("has an empty, \".\" or \"..\" folder");
        }
        start = slash + 1;
    }
    // The characters a URL's path may hold as they are; anything else would need escaping, which
    // a user who types the path does not expect to be done for them.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        // A % passes only with two hexadecimal digits after it: in "/%41/" the % is at 1 and index
        // 3 is below the size 5. The digits themselves then pass as letters or digits on their own
        // turns.
        const bool hex_follows = i + 2 < path.size() &&
                                 std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
                                 std::isxdigit(static_cast<unsigned char>(path[i + 2]));
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("/-._~!$&'()*+,;=:@").find(c) != std::string_view::npos ||
              (c == '%' && hex_follows))) {
            fail("holds " + in_quotes(std::string(1, c)) +
                 "; a base path is letters, digits and - . _ ~ ! $ & ' ( ) * + , ; = : @ and %XX");
        }
    }
}

// Both callers pass text that ParseHexColour has accepted, so only a to f can need changing:
// "#1a2b3c" becomes "#1A2B3C".
std::string upper_hex_colour(std::string colour) {
    std::transform(colour.begin(), colour.end(), colour.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    return colour;
}

// The values of the app's placeholders, each checked and refused where the preset has no use
// for it: a script that passes one expects it to act.
void add_app_values(const Preset& preset, const PresetRunOptions& options,
                    const std::string& colour, std::map<std::string, std::string>& values) {
    // `value` is a reference into `options`, so the table copies no strings and must not outlive
    // this call.
    const struct {
        const char* key;
        const char* option;
        const std::optional<std::string>& value;
    } given[] = {
        {"app_name", "--app-name", options.app_name},
        {"short_name", "--short-name", options.short_name},
        {"theme_color", "--theme-color", options.theme_color},
        {"start_url", "--start-url", options.start_url},
        {"base_path", "--base-path", options.base_path},
    };
    for (const auto& g : given) {
        // Only an option that was given can fail here; a default that the preset has no use for is
        // passed over silently.
        if (g.value && !uses_placeholder(preset, g.key)) {
            throw BadPresetInput(std::string(g.option) + ": " + preset.file + " has no {" + g.key +
                                 "} for it");
        }
    }
    // Only what the preset uses is checked: a source named "logo\n.png" does not stop a set
    // that never names the app.
    const auto used = [&](const char* key) {
        return uses_placeholder(preset, key);
    };
    std::string app_name;
    // The first source that applies wins: the option, the icon name, then the source's file name
    // without folder and extension ("art/logo.svg" gives "logo").
    if (options.app_name) {
        app_name = *options.app_name;
    } else if (!options.icon_name.empty()) {
        app_name = options.icon_name;
    } else if (!options.source_path.empty()) {
        app_name = fs::path(options.source_path).stem().string();
    }
    // Covers a run with no source path and a path with an empty stem. An --app-name given as "" is
    // kept empty on purpose, so that the check below refuses it rather than replacing it with the
    // default.
    if (app_name.empty() && !options.app_name) {
        app_name = preset.default_name;
    }
    const std::string short_name = options.short_name.value_or(app_name);
    // `colour` arrives in upper case already, so the theme colour has the same form whether it is
    // given or taken from the background.
    std::string theme = colour;
    if (options.theme_color) {
        if (!ParseHexColour(*options.theme_color)) {
            throw BadPresetInput("Invalid colour " + in_quotes(*options.theme_color) +
                                 " for --theme-color: a colour is #RRGGBB, six hexadecimal digits");
        }
        theme = upper_hex_colour(*options.theme_color);
    }
    // The defaults chain: with neither option both values are "/", and --base-path /app/ alone
    // makes the start URL "/app/" too.
    const std::string base_path = options.base_path.value_or("/");
    const std::string start_url = options.start_url.value_or(base_path);
    if (used("app_name")) {
        check_text_value(options.app_name ? "--app-name" : "The app's name", app_name);
    }
    if (used("short_name")) {
        check_text_value(options.short_name ? "--short-name" : "The app's short name", short_name);
    }
    // The base path is checked for {start_url} as well, since the start URL falls back on it.
    if (used("base_path") || used("start_url")) {
        check_base_path(base_path);
    }
    if (used("start_url")) {
        check_text_value("--start-url", start_url);
        // check_text_value refuses only control characters, and a space (0x20) is just above them,
        // so it needs a test of its own.
        if (start_url.find(' ') != std::string::npos) {
            throw BadPresetInput("--start-url " + in_quotes(start_url) + " holds a space");
        }
    }
    // All five are stored, even those left unchecked above; an unchecked value is one whose
    // placeholder the preset does not contain.
    values["app_name"] = app_name;
    values["short_name"] = short_name;
    values["theme_color"] = theme;
    values["base_path"] = base_path;
    values["start_url"] = start_url;
}

// Works on the text of the two paths and never asks the disk, as neither file need exist yet. A
// picture "res/icon.png" listed by "ios/Contents.json" becomes "../res/icon.png"; listed by a file
// at the top it stays "res/icon.png".
std::string relative_to_folder_of(const std::string& path, const std::string& file) {
    return fs::path(path).lexically_relative(fs::path(file).parent_path()).generic_string();
}

std::string size_text(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

// Checks go from the cheapest to the widest: the options against the preset, then OUTDIR on disk,
// then each file of the run. The plan is returned only when every file has passed, so a caller
// never holds half of one.
PresetPlan PlanPreset(const Preset& preset, const PresetRunOptions& options,
                      const std::string& outdir) {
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
    // A layer's option is named after it, except the background, whose plain option name is taken
    // by the colour.
    for (const std::string& layer : options.layers) {
        if (!preset.has_layer(layer)) {
            const std::string option =
                layer == kBackgroundLayer ? "--background-image" : "--" + layer;
            throw BadPresetInput(option + ": " + preset.file + " has no " + layer + " layer");
        }
    }
    if (options.legacy && !preset.has_legacy()) {
        throw BadPresetInput("--legacy: " + preset.file + " has no legacy files");
    }
    if (outdir.empty()) {
        // join_path would put every file at the root of the file system.
        throw BadPresetInput("OUTDIR is empty");
    }
    std::error_code error;
    // OUTDIR may name a folder the set makes inside it; the set then goes into the folder that
    // holds it, so that both give the same files.
    std::string out_dir = outdir;
    if (!preset.outdir_may_be.empty()) {
        // Normalising "app/res/" keeps the last slash, which leaves no file name to compare; its
        // parent path is then "app/res", whose file name is "res".
        fs::path folder = fs::path(outdir).lexically_normal();
        if (!folder.has_filename()) {
            folder = folder.parent_path();
        }
        // A bare "res" has no parent part, and taking its parent would leave OUTDIR empty. Made
        // absolute from the working folder /work it is "/work/res", and the set goes into "/work".
        if (folder.parent_path().empty() || folder.filename() == "..") {
            folder = fs::absolute(folder, error).lexically_normal();
        }
        if (std::find(preset.outdir_may_be.begin(), preset.outdir_may_be.end(),
                      folder.filename().string()) != preset.outdir_may_be.end()) {
            out_dir = folder.parent_path().string();
            // Stricter than for an ordinary OUTDIR, which may itself be missing: the holding
            // folder must already be there.
            if (!fs::is_directory(out_dir, error)) {
                throw BadPresetInput("The folder " + out_dir + " that would hold OUTDIR " + outdir +
                                     " does not exist");
            }
        }
    }
    const fs::path out(out_dir);
    if (fs::exists(out, error) && !fs::is_directory(out, error)) {
        throw BadPresetInput("OUTDIR " + out_dir + " is not a folder");
    }
    // OUTDIR may be missing by one level only. An empty parent, as for "out", is the working
    // folder and needs no test. DiskCheck relies on this when it looks up the parent of a missing
    // OUTDIR.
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
    const std::string colour = upper_hex_colour(options.background);
    std::map<std::string, std::string> values = {{"name", name}, {"background", colour}};
    add_app_values(preset, options, colour, values);

    PresetPlan plan;
    plan.out_dir = out_dir;
    plan.mode = options.mode;
    plan.layer_stack = preset.layer_stack;
    std::set<std::string> paths;
    std::map<std::string, std::string> folders; // each folder of the run, with a file inside it
    // Checks one path of the run, records it and returns it joined to OUTDIR. `paths` and
    // `folders` hold the paths relative to OUTDIR and grow across both loops below, so each file
    // is compared with all files claimed before it.
    const auto claim = [&](const std::string& path, const std::string& template_path) {
        check_relative_path(path, template_path, name, preset.file);
        std::string full = join_path(out_dir, path);
        // PATH_MAX includes the closing NUL, so a path of exactly that many bytes is already one
        // too long.
        if (full.size() >= PATH_MAX) {
            throw BadPresetInput("The path " + in_quotes(full) + " (" + template_path + " in " +
                                 preset.file + ") has " + std::to_string(full.size()) +
                                 " bytes; a path may have at most " + std::to_string(PATH_MAX - 1));
        }
        // Compares paths after substitution: "{name}.png" and "icon.png" differ in the preset but
        // meet when the name is "icon".
        if (!paths.insert(path).second) {
            throw BadPresetInput(preset.file + ": two files of one run are both " +
                                 in_quotes(path));
        }
        // A file where another file of the run needs a folder would stop the run half-way.
        const auto clash = [&](const std::string& file, const std::string& inside) {
            throw BadPresetInput(preset.file + ": " + in_quotes(file) +
                                 " is a file of the run and the folder of its file " +
                                 in_quotes(inside));
        };
        // The clash can come in either order. If "a/b.png" was claimed first, "a" is found here
        // among the folders; if "a" was first, the loop below finds it among the files.
        if (const auto folder = folders.find(path); folder != folders.end()) {
            clash(path, folder->second);
        }
        // Takes each folder on the way: "a/b/c.png" gives "a" and "a/b". `emplace` keeps the first
        // file seen in a folder, which is the one a message names.
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            if (paths.count(folder) != 0) {
                clash(folder, path);
            }
            folders.emplace(folder, path);
        }
        return full;
    };

    std::map<std::string, std::vector<std::pair<std::string, json>>> groups; // with output paths
    for (const PresetOutput& output : preset.outputs) {
        // An output skipped here claims no path and adds no entries, so the text files list only
        // pictures this run makes.
        if (!included(output.legacy, options.legacy) ||
            (output.kind == PresetOutputKind::Svg && !options.vector_source) ||
            (output.only_with_layer && options.layers.count(output.layer) == 0)) {
            continue;
        }
        const std::string path = substitute(output.path, values, false);
        Target target;
        target.path = claim(path, output.path);
        target.shape = output.shape;
        target.shape.background = *background;
        // These two serve only the entries' placeholders. An Ico or Icns holds several sizes and
        // is described by its largest, the last in its list; an Ico must therefore have at least
        // one size, or `back()` has nothing to read.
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
        case PresetOutputKind::Svg:
            target.kind = OutputKind::VectorDocument;
            break;
        case PresetOutputKind::Splash:
            target.kind = OutputKind::Splash;
            target.width = output.width;
            target.height = output.height;
            target.splash.background = output.splash_background.value_or(*background);
            target.splash.logo_scale = output.logo_scale;
            break;
        }
        // A copy for each output, so that {width}, {height} and {size} of one picture reach
        // neither the next picture nor the text files. A 180 by 180 PNG gives "180", "180" and
        // "180x180".
        std::map<std::string, std::string> entry_values = values;
        entry_values["width"] = std::to_string(width);
        entry_values["height"] = std::to_string(height);
        entry_values["size"] = size_text(width, height);
        for (const auto& [group, items] : output.entries) {
            for (const json& item : items) {
                groups[group].emplace_back(path, expand_json(item, entry_values, {}));
            }
        }
        // A picture of the foreground layer alone, with no background picture under it, is
        // that layer's own file as without a stack.
        const bool from_stack =
            output.stacked &&
            (options.layers.count(std::string(kBackgroundLayer)) != 0 ||
             (options.layers.count("foreground") != 0 && output.layer != "foreground"));
        if (from_stack) {
            target.shape.padding = 1.0;
            plan.picture_layers.emplace_back(kStackedLayers);
        } else {
            // `picture_layers` runs parallel to `pictures`: each planned output adds one element
            // to both, at the same index. "" stands for the source itself.
            plan.picture_layers.push_back(options.layers.count(output.layer) != 0 ? output.layer
                                                                                  : "");
        }
        plan.pictures.push_back(std::move(target));
    }

    // Each text file may grow to kMaxPresetTextBytes, all of them together to
    // kMaxPresetRunTextBytes; the entries they list, and the copies made to list them, count
    // against kMaxPresetEntries each.
    ExpansionBudget budget{kMaxPresetEntries, 0};
    // Counts the copies made below, before the expansion's own budget sees them. A group of 1000
    // entries listed by 66 files needs 66000 copies and is stopped at 65536.
    std::size_t copies_left = kMaxPresetEntries;
    std::size_t run_bytes_left = kMaxPresetRunTextBytes;
    for (const PresetTextFile& file : preset.files) {
        if (!included(file.legacy, options.legacy) ||
            (!file.with_layer.empty() && options.layers.count(file.with_layer) == 0) ||
            (!file.without_layer.empty() && options.layers.count(file.without_layer) != 0)) {
            continue;
        }
        const std::string path = substitute(file.path, values, false);
        const std::string full = claim(path, file.path);
        // If four files have taken 7 MiB each, 4 MiB of the 32 are left, and the fifth file gets
        // that instead of the usual 8 MiB.
        const std::size_t limit = std::min(kMaxPresetTextBytes, run_bytes_left);
        const auto too_large = [&](const std::string& what) {
            throw BadPresetInput(preset.file + ": " + in_quotes(path) + " would list more than " +
                                 (what == "entries"
                                      ? std::to_string(kMaxPresetEntries) + " entries"
                                      : std::to_string(limit) + " bytes" +
                                            (limit < kMaxPresetTextBytes
                                                 ? " (what is left of the " +
                                                       std::to_string(kMaxPresetRunTextBytes) +
                                                       " bytes of all text files of a run)"
                                                 : "")) +
                                 "; a preset's text files are kept smaller than that");
        };
        // Only the bytes are set anew for each file; the entries in the same budget go on counting
        // down over the whole run.
        budget.bytes = limit;
        std::string text;
        try {
            if (!file.json) {
                text = substitute(options.vector_source ? file.vector_text : file.text, values,
                                  true, &budget);
            } else {
                // Each "$entries" list names the pictures by their paths from this file's folder.
                std::map<std::string, std::vector<json>> lists;
                for (const auto& [group, key] : entries_path_keys(*file.json)) {
                    for (const auto& [picture, entry] : groups[group]) {
                        // The test comes before the decrement, so exactly kMaxPresetEntries copies
                        // pass and the next one throws. The counter wraps at that point, but the
                        // exception ends the planning and nobody reads it again.
                        if (copies_left-- == 0) {
                            throw ExpansionTooLarge("entries");
                        }
                        // A copy is needed because the path is relative to the listing file: two
                        // files in different folders write different paths for the same picture,
                        // and the group must stay unchanged for the second.
                        json item = entry;
                        if (!key.empty()) {
                            item[key] = relative_to_folder_of(picture, path);
                        }
                        lists[group].push_back(std::move(item));
                    }
                }
                try {
                    text = expand_json(*file.json, values, lists, &budget).dump(2) + "\n";
                } catch (const json::type_error&) {
                    // The only text the library refuses to write is one that is not UTF-8.
                    throw BadPresetInput(preset.file + ": " + in_quotes(path) +
                                         " would hold a text that is not UTF-8 (the name " +
                                         in_quotes(name) + "?)");
                }
            }
        } catch (const ExpansionTooLarge& e) {
            too_large(e.what());
        }
        // The budget counts what the expansion makes; the file's own indentation is counted
        // here, once the bytes are bounded.
        if (text.size() > limit) {
            too_large("bytes");
        }
        // Cannot go below zero: the text is at most `limit`, which is at most `run_bytes_left`.
        run_bytes_left -= text.size();
        plan.texts.emplace_back(full, std::move(text));
    }
    return plan;
}

namespace {

// What a run finds at a folder it writes into.
enum class FolderState { Writable, Locked, Missing };

// Answers whether each file of a plan could be written, without trying it. One object serves the
// whole plan, as it remembers each folder it has looked at, and the first obstacle is thrown.
class DiskCheck {
public:
    DiskCheck(const std::string& out_dir, const std::optional<FileIdentity>& source)
        : out_dir_(out_dir), source_(source) {}

    // `path` is join_path(OUTDIR, a relative path that PlanPreset checked).
    void file(const std::string& path) {
        FolderState state = folder_state(out_dir_, true);
        // Skips OUTDIR's own part of the path, so slashes inside OUTDIR are not taken for folders
        // of the run, which are held to stricter rules about links.
        const std::size_t start = join_path(out_dir_, "").size();
        for (std::size_t slash = path.find('/', start); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            // Each folder gets the state of the one above it, so the walk must go from OUTDIR
            // downwards. After the loop `state` is that of the folder holding the file.
            state = folder_state(path.substr(0, slash), false, state);
        }
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                refuse(cannot_open_error(path, errno).what());
            }
            // Only a folder that exists and takes no new files stops a new file. With a Missing
            // one, the walk has already found that it can be made.
            if (state == FolderState::Locked) {
                refuse(cannot_create_error(path, EACCES).what());
            }
            return;
        }
        if (S_ISLNK(status.st_mode)) {
            refuse(in_quotes(path) + " is a symbolic link; a set replaces only files, so "
                                     "that nothing is written where the link points");
        }
        if (S_ISDIR(status.st_mode)) {
            refuse(in_quotes(path) + " is a folder where the set writes a file");
        }
        if (!S_ISREG(status.st_mode)) {
            refuse(in_quotes(path) + " is not a regular file");
        }
        // Device and inode tell the file itself, so the source is recognised under another
        // spelling of its path or through a hard link.
        if (source_ && FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                    static_cast<std::uint64_t>(status.st_ino)} == *source_) {
            // The writer refuses the source too, but only when its turn comes, after the files
            // before it.
            throw PresetReplacesSource("Cannot create file " + in_quotes(path) +
                                       ". It is the source picture, which is never overwritten");
        }
        // The atomic writer replaces a file from a temporary beside it, or over the file itself
        // where the folder refuses the temporary.
        if (state == FolderState::Locked && ::access(path.c_str(), W_OK) != 0) {
            refuse(cannot_create_error(path, errno).what());
        }
    }

private:
    [[noreturn]] static void refuse(const std::string& why) { throw BadPresetInput(why); }

    // OUTDIR may be a link the user named; the folders below it are the run's, and a link among
    // them would send files where the run was not asked to write.
    FolderState folder_state(const std::string& folder, bool is_out_dir,
                             FolderState parent = FolderState::Writable) {
        // `parent` plays no part for a known folder: the path above it is the same each time, so
        // the first answer stands for the whole check.
        if (const auto known = states_.find(folder); known != states_.end()) {
            return known->second;
        }
        FolderState state = FolderState::Writable;
        struct stat status {};
        if ((is_out_dir ? ::stat(folder.c_str(), &status) : ::lstat(folder.c_str(), &status)) !=
            0) {
            if (errno != ENOENT) {
                refuse(cannot_open_error(folder, errno).what());
            }
            if (is_out_dir) {
                // PlanPreset found its parent to be a folder.
                std::string parent_folder = fs::path(folder).lexically_normal().string();
                // Without this, the parent of "a/out/" would come out as "a/out", the missing
                // folder itself. The size test keeps "/" from becoming empty.
                while (parent_folder.size() > 1 && parent_folder.back() == '/') {
                    parent_folder.pop_back();
                }
                parent_folder = fs::path(parent_folder).parent_path().string();
                parent =
                    ::access(parent_folder.empty() ? "." : parent_folder.c_str(), W_OK | X_OK) == 0
                        ? FolderState::Writable
                        : FolderState::Locked;
            }
            // The parent counts only when this folder has to be made. An existing writable folder
            // inside a locked one is accepted, and below a Missing folder everything is simply
            // Missing too.
            if (parent == FolderState::Locked) {
                refuse(cannot_create_error(folder, EACCES).what());
            }
            state = FolderState::Missing;
        } else if (S_ISLNK(status.st_mode)) {
            refuse(in_quotes(folder) +
                   " is a symbolic link; a set writes only into real folders, so "
                   "that nothing is written where the link points");
        } else if (!S_ISDIR(status.st_mode)) {
            refuse(in_quotes(folder) + " is a file where the set needs a folder");
        } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            // Making an entry needs both write and search permission. Locked is no refusal yet,
            // since the run may only replace files there.
            state = FolderState::Locked;
        }
        states_.emplace(folder, state);
        return state;
    }

    std::string out_dir_;
    std::optional<FileIdentity> source_;
    std::map<std::string, FolderState> states_;
};

} // namespace

// Takes a plan from PlanPreset, whose checks of paths and of OUTDIR's parent it builds on. It
// describes the disk at the moment of the call, so it belongs directly before the writing.
void CheckPresetPlanOnDisk(const PresetPlan& plan, const std::optional<FileIdentity>& source) {
    DiskCheck check(plan.out_dir, source);
    for (const Target& target : plan.pictures) {
        check.file(target.path);
    }
    for (const auto& text : plan.texts) {
        check.file(text.first);
    }
}

} // namespace tarnwick
