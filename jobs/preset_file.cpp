/*
 * Turns the JSON text of a preset into a Preset, stopping at the first mistake with a
 * BadPresetInput that names the file and the field. A built-in name is looked up in the presets
 * folder, its file is read into memory, and the text is parsed into a JSON document that the
 * parsing functions read through Fields. The nesting of the document has to be measured before the
 * templates in it are walked. Templates are only checked for shape here and stored unexpanded. The
 * document lives no longer than the parse, so what the Preset keeps is copied out of it.
 */
#include "jobs/preset_file.h"

#include <algorithm>
#include <filesystem>

#include "jobs/preset_template.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "raster/icon_container.h"

namespace tarnwick {

namespace {

using nlohmann::json;
using preset_template::in_quotes;
using preset_template::is_entries_marker;
namespace fs = std::filesystem;

// Templates are walked recursively; a file nested deeper than any sensible preset is refused
// before that, so a hostile file cannot exhaust the stack.
constexpr int kMaxNesting = 32;

// Reads one JSON object of a preset file, naming the file and the field in every complaint.
class Fields {
public:
    // `where` is the place of the object inside the file, such as "outputs[2]", and is empty for
    // the root. Refusing a non-object here lets the other methods look up keys without testing the
    // type again.
    Fields(const json& object, std::string file, std::string where)
        : object_(object), file_(std::move(file)), where_(std::move(where)) {
        if (!object_.is_object()) {
            fail(where_.empty() ? "the file must hold a JSON object" : "must be a JSON object");
        }
    }

    // For a problem of the object itself; at the root the place is left out and the file name is
    // followed directly by the problem.
    [[noreturn]] void fail(const std::string& problem) const {
        throw BadPresetInput(file_ + ": " + (where_.empty() ? "" : where_ + " ") + problem);
    }
    // For a problem of one field, so the message carries its full path: with `where` "outputs[2]"
    // and key "path" it reads "FILE: outputs[2].path is empty".
    [[noreturn]] void fail_field(std::string_view key, const std::string& problem) const {
        throw BadPresetInput(file_ + ": " + field(key) + " " + problem);
    }

    std::string field(std::string_view key) const {
        return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
    }

    // Every key must be one of `known`: a misspelt key would otherwise be silently ignored.
    void only(std::initializer_list<std::string_view> known) const {
        for (const auto& item : object_.items()) {
            if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
                fail("has an unknown field " + in_quotes(item.key()));
            }
        }
    }

    // A key whose value is null counts as present, so the optional readers refuse it as the wrong
    // type instead of treating it as left out.
    bool has(std::string_view key) const { return object_.contains(key); }

    // The reference points into the parsed document and is valid only as long as that document is.
    const json& required(std::string_view key) const {
        const auto it = object_.find(key);
        if (it == object_.end()) {
            fail("misses the field " + in_quotes(key));
        }
        return *it;
    }

    std::string text(std::string_view key) const {
        const json& value = required(key);
        if (!value.is_string()) {
            fail_field(key, "must be a text");
        }
        return value.get<std::string>();
    }

    // Only absence gives nothing; a field that is there but is not a text still raises.
    std::optional<std::string> optional_text(std::string_view key) const {
        return has(key) ? std::optional(text(key)) : std::nullopt;
    }

    std::optional<bool> optional_flag(std::string_view key) const {
        if (!has(key)) {
            return std::nullopt;
        }
        const json& value = required(key);
        if (!value.is_boolean()) {
            fail_field(key, "must be true or false");
        }
        return value.get<bool>();
    }

    std::int32_t whole(std::string_view key, std::int64_t low, std::int64_t high) const {
        return whole_number(required(key), field(key), low, high);
    }

    // Takes the value and its name apart from any key, so that an element of a list, such as
    // "sizes[1]", can be checked too. A number written with a fraction or exponent, even 16.0, is
    // stored as floating point and refused. `high` must not be negative and must fit the 32-bit
    // result.
    std::int32_t whole_number(const json& value, const std::string& name, std::int64_t low,
                              std::int64_t high) const {
        std::optional<std::int64_t> number;
        // The parser stores non-negative numbers as unsigned, and one above the signed 64-bit
        // range would turn negative in the cast. Such a value is replaced by high + 1, which the
        // range check below refuses: with a high of 256, 2^63 becomes 257.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            number = u > static_cast<std::uint64_t>(high) ? high + 1 : static_cast<std::int64_t>(u);
        } else if (value.is_number_integer()) {
            number = value.get<std::int64_t>();
        }
        if (!number) {
            throw BadPresetInput(file_ + ": " + name + " must be a whole number");
        }
        if (*number < low || *number > high) {
            // Prints the value as the file gave it, not `number`, which may have been cut to high
            // + 1.
            throw BadPresetInput(file_ + ": " + name + " is " + value.dump() +
                                 "; it must be from " + std::to_string(low) + " to " +
                                 std::to_string(high));
        }
        return static_cast<std::int32_t>(*number);
    }

    // A fraction above `low` (or at it, when `low_included`) and at most `high`.
    double fraction(std::string_view key, double low, double high) const {
        // The lower bound is itself refused: with 0.0 and 1.0, a value of 0 raises and a value of
        // 1 passes.
        const json& value = required(key);
        if (!value.is_number()) {
            fail_field(key, "must be a number");
        }
        const double number = value.get<double>();
        if (!(number > low && number <= high)) {
            // The bounds go through json so that they print as briefly as the value does, "0.5"
            // where std::to_string would give "0.500000".
            fail_field(key, "is " + value.dump() + "; it must be above " + json(low).dump() +
                                " and at most " + json(high).dump());
        }
        return number;
    }

    const json& object() const { return object_; }
    const std::string& file() const { return file_; }

private:
    // Not owned: the JSON value must outlive this reader, which is why readers are made only as
    // locals while the document exists.
    const json& object_;
    std::string file_;
    std::string where_;
};

// The deepest level found under `value`, which itself sits at `depth`: {"a": [1]} from depth 0
// gives 2, since the number counts as a level too. The search gives up one level past kMaxNesting,
// so its own recursion is bounded, and a result above the limit means "too deep", not the true
// depth.
int nesting_of(const json& value, int depth) {
    if (depth > kMaxNesting) {
        return depth;
    }
    int deepest = depth;
    if (value.is_structured()) {
        for (const json& child : value) {
            deepest = std::max(deepest, nesting_of(child, depth + 1));
            if (deepest > kMaxNesting) {
                break;
            }
        }
    }
    return deepest;
}

// Checks each entries marker inside a template without expanding it. `where` grows on the way
// down, as in "files[0].json.images[2]", so a complaint points at the exact marker; `owner`
// supplies just the file name. The recursion relies on ParsePreset having limited the nesting.
void check_template(const json& value, const Fields& owner, const std::string& where) {
    // A marker is a leaf: its two fields are checked and it is not walked any further. Plain
    // values that are neither markers nor containers pass unchecked.
    if (is_entries_marker(value)) {
        const Fields marker(value, owner.file(), where);
        marker.only({"$entries", "$path"});
        marker.text("$entries");
        marker.optional_text("$path");
        return;
    }
    if (value.is_structured()) {
        std::size_t i = 0;
        for (const auto& item : value.items()) {
            std::string child = where;
            if (value.is_array()) {
                child += '[';
                child += std::to_string(i);
                child += ']';
            } else {
                child += '.';
                child += item.key();
            }
            check_template(item.value(), owner, child);
            ++i;
        }
    }
}

// The kind is read first because it decides which fields are allowed. Once `only` has passed, the
// shared code below the branches can look for padding, mask, layer and the rest without asking for
// the kind: a "padding" on a splash has already been refused.
PresetOutput parse_output(const json& value, const std::string& file, std::size_t index) {
    const Fields f(value, file, "outputs[" + std::to_string(index) + "]");
    PresetOutput out;
    const std::string kind = f.text("kind");
    if (kind == "splash") {
        // The logo on an opaque background (raster/splash.h); a dark variant is an output of
        // its own with its own background.
        out.kind = PresetOutputKind::Splash;
        f.only({"kind", "path", "width", "height", "logo_scale", "background", "legacy", "entries",
                "note"});
        out.width = f.whole("width", 1, kMaxPresetSide);
        out.height = f.whole("height", 1, kMaxPresetSide);
        if (f.has("logo_scale")) {
            out.logo_scale = f.fraction("logo_scale", 0.0, 1.0);
        }
        // Without this field the splash keeps the default background of PresetOutput; a text that
        // is no colour raises instead of falling back to it.
        if (const auto colour = f.optional_text("background")) {
            out.splash_background = ParseHexColour(*colour);
            if (!out.splash_background) {
                f.fail_field("background", "is " + in_quotes(*colour) + "; a colour is #RRGGBB");
            }
        }
    } else if (kind == "png") {
        out.kind = PresetOutputKind::Png;
        f.only({"kind", "path", "width", "height", "padding", "mask", "radius", "flatten", "tone",
                "layer", "only_with_layer", "stacked", "legacy", "entries", "note"});
        out.width = f.whole("width", 1, kMaxPresetSide);
        out.height = f.whole("height", 1, kMaxPresetSide);
        // Whether the preset has the layer_stack this needs cannot be seen from one output;
        // ParsePreset checks it once everything is read.
        out.stacked = f.optional_flag("stacked").value_or(false);
    } else if (kind == "ico") {
        out.kind = PresetOutputKind::Ico;
        f.only({"kind", "path", "sizes", "padding", "mask", "radius", "legacy", "entries", "note"});
        // The default sizes stand in only for a missing field; an empty list is a mistake.
        if (f.has("sizes")) {
            const json& sizes = f.required("sizes");
            if (!sizes.is_array() || sizes.empty()) {
                f.fail_field("sizes", "must be a list of sizes");
            }
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                out.sizes.push_back(f.whole_number(
                    sizes[i], f.field("sizes") + "[" + std::to_string(i) + "]", 1, kMaxIcoSize));
            }
            // std::unique drops only neighbouring duplicates, so the sort has to come first: [48,
            // 16, 48] becomes [16, 48, 48], then [16, 48].
            std::sort(out.sizes.begin(), out.sizes.end());
            out.sizes.erase(std::unique(out.sizes.begin(), out.sizes.end()), out.sizes.end());
        } else {
            out.sizes.assign(kDefaultIcoSizes.begin(), kDefaultIcoSizes.end());
        }
    } else if (kind == "svg") {
        // Written only from an SVG source: the document itself, for a browser that draws it.
        out.kind = PresetOutputKind::Svg;
        f.only({"kind", "path", "legacy", "entries", "note"});
    } else if (kind == "icns") {
        out.kind = PresetOutputKind::Icns;
        f.only({"kind", "path", "padding", "mask", "radius", "legacy", "entries", "note"});
    } else {
        f.fail_field("kind", "is " + in_quotes(kind) + "; it must be png, ico, icns or splash");
    }
    out.path = f.text("path");
    if (out.path.empty()) {
        f.fail_field("path", "is empty");
    }
    if (f.has("padding")) {
        out.shape.padding = f.fraction("padding", 0.0, 1.0);
    }
    if (const auto mask = f.optional_text("mask")) {
        if (*mask == "circle") {
            out.shape.mask = IconMask::Circle;
        } else if (*mask == "rounded") {
            out.shape.mask = IconMask::Rounded;
            // The radius is mandatory with a rounded mask, above 0 and at most 0.5.
            out.shape.corner_radius = f.fraction("radius", 0.0, 0.5);
        } else {
            f.fail_field("mask", "is " + in_quotes(*mask) + "; it must be circle or rounded");
        }
    }
    // Runs after the mask is known, so a radius beside a circle, or with no mask at all, is
    // reported rather than ignored.
    if (f.has("radius") && out.shape.mask != IconMask::Rounded) {
        f.fail_field("radius", "belongs to a rounded mask");
    }
    out.shape.flatten = f.optional_flag("flatten").value_or(false);
    if (const auto tone = f.optional_text("tone")) {
        if (*tone == "monochrome") {
            out.shape.tone = IconTone::Monochrome;
        } else if (*tone == "greyscale") {
            out.shape.tone = IconTone::Greyscale;
        } else {
            f.fail_field("tone", "is " + in_quotes(*tone) + "; it must be monochrome or greyscale");
        }
    }
    if (const auto layer = f.optional_text("layer")) {
        if (*layer != kBackgroundLayer &&
            std::find(std::begin(kPresetLayers), std::end(kPresetLayers), *layer) ==
                std::end(kPresetLayers)) {
            f.fail_field("layer", "is " + in_quotes(*layer) +
                                      "; it must be foreground, background, monochrome, dark or "
                                      "tinted");
        }
        out.layer = *layer;
    }
    out.only_with_layer = f.optional_flag("only_with_layer").value_or(false);
    // An empty `layer` means the output names none, so this check must follow the reading of
    // "layer".
    if (out.only_with_layer && out.layer.empty()) {
        f.fail_field("only_with_layer", "belongs to an output of a layer");
    }
    // Stays optional, so a missing field can still be told from an explicit false.
    out.legacy = f.optional_flag("legacy");
    // Read only to check that it is a text; the value is dropped.
    f.optional_text("note");
    if (f.has("entries")) {
        const Fields groups(f.required("entries"), file, f.field("entries"));
        for (const auto& group : groups.object().items()) {
            const std::string where = groups.field(group.key());
            std::vector<json> items;
            // A group may be a list of objects or one object alone, which is treated as a list of
            // one. The items are copies, since the document is gone once the preset is returned.
            if (group.value().is_array()) {
                items.assign(group.value().begin(), group.value().end());
            } else {
                items.push_back(group.value());
            }
            for (const json& item : items) {
                if (!item.is_object()) {
                    throw BadPresetInput(file + ": " + where + " must hold JSON objects");
                }
                // Entries may hold the same markers as a text file's JSON, so they get the same
                // check before they are stored.
                check_template(item, f, where);
            }
            out.entries[group.key()] = std::move(items);
        }
    }
    return out;
}

// A text file has its content either as a JSON template or as a list of lines, never both.
PresetTextFile parse_text_file(const json& value, const std::string& file, std::size_t index) {
    const Fields f(value, file, "files[" + std::to_string(index) + "]");
    f.only({"path", "json", "lines", "legacy", "with_layer", "without_layer", "note"});
    PresetTextFile out;
    out.path = f.text("path");
    if (out.path.empty()) {
        f.fail_field("path", "is empty");
    }
    out.legacy = f.optional_flag("legacy");
    // Each key is paired with the address of the member it fills, so both fields share one check;
    // a missing key leaves its member at its default.
    for (const auto& [key, layer] : {std::pair{"with_layer", &out.with_layer},
                                     std::pair{"without_layer", &out.without_layer}}) {
        if (const auto name = f.optional_text(key)) {
            if (name->empty()) {
                f.fail_field(key, "is empty");
            }
            *layer = *name;
        }
    }
    f.optional_text("note");
    // The two are equal both when neither field is there and when both are, and either case is
    // refused.
    if (f.has("json") == f.has("lines")) {
        f.fail("must have either the field \"json\" or the field \"lines\"");
    }
    if (f.has("json")) {
        out.json = f.required("json");
        check_template(*out.json, f, f.field("json"));
    } else {
        const json& lines = f.required("lines");
        if (!lines.is_array()) {
            f.fail_field("lines", "must be a list of texts");
        }
        // Builds two versions side by side: `text` leaves out the lines meant for an SVG source
        // and `vector_text` has them all, in order. The lines "a", {"line": "b", "vector": true},
        // "c" give "a\nc\n" and "a\nb\nc\n".
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const json& line = lines[i];
            if (line.is_string()) {
                out.text += line.get<std::string>() + '\n';
                out.vector_text += line.get<std::string>() + '\n';
                continue;
            }
            if (!line.is_object()) {
                f.fail_field("lines", "must be a list of texts");
            }
            const Fields only_vector(line, file, f.field("lines") + "[" + std::to_string(i) + "]");
            only_vector.only({"line", "vector"});
            // Compared as an optional, so a missing "vector" is refused just as false is.
            if (only_vector.optional_flag("vector") != true) {
                only_vector.fail("must have \"vector\": true, its line being for an SVG source");
            }
            out.vector_text += only_vector.text("line") + '\n';
        }
    }
    return out;
}

} // namespace

// True when at least one output or text file is explicitly marked legacy; an absent flag counts as
// false here.
bool Preset::has_legacy() const {
    return std::any_of(outputs.begin(), outputs.end(),
                       [](const PresetOutput& o) { return o.legacy.value_or(false); }) ||
           std::any_of(files.begin(), files.end(),
                       [](const PresetTextFile& t) { return t.legacy.value_or(false); });
}

// A stacked output uses the foreground and the background without naming either in `layer`, so it
// counts for both. The with_layer and without_layer conditions of text files are not considered.
bool Preset::has_layer(std::string_view layer) const {
    return std::any_of(outputs.begin(), outputs.end(), [&](const PresetOutput& o) {
        return o.layer == layer ||
               (o.stacked && (layer == "foreground" || layer == kBackgroundLayer));
    });
}

// `file` is used only for messages and for Preset::file; nothing is read from disk here.
Preset ParsePreset(std::string_view text, const std::string& file) {
    json document;
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        std::string why = e.what();
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." loses its tag.
        if (const auto tag_end = why.find("] "); why.starts_with("[json.") && tag_end != why.npos) {
            why = why.substr(tag_end + 2);
        }
        throw BadPresetInput(file + " is not valid JSON: " + why);
    }
    // Has to stay ahead of the output and file parsing below, whose template walk recurses once
    // per level.
    if (nesting_of(document, 0) > kMaxNesting) {
        throw BadPresetInput(file + ": values are nested more than " + std::to_string(kMaxNesting) +
                             " levels deep");
    }
    const Fields f(document, file, "");
    f.only({"name", "description", "default_name", "name_rule", "outdir_may_be", "notes", "outputs",
            "files", "lint", "layer_stack"});
    Preset preset;
    preset.file = file;
    preset.description = f.text("description");
    // Checked to be a text but not kept: a built-in preset is known by its file name, not by this
    // field.
    f.optional_text("name");
    if (const auto name = f.optional_text("default_name")) {
        preset.default_name = *name;
    }
    if (const auto rule = f.optional_text("name_rule")) {
        if (*rule != "android-resource") {
            f.fail_field("name_rule",
                         "is " + in_quotes(*rule) + "; the one rule is android-resource");
        }
        preset.android_names = true;
    }
    if (f.has("outdir_may_be")) {
        const json& names = f.required("outdir_may_be");
        // The array test comes first and each element is tested before any is read, so the get
        // calls below cannot meet a wrong type. An empty list is accepted.
        if (!names.is_array() ||
            !std::all_of(names.begin(), names.end(), [](const json& n) { return n.is_string(); })) {
            f.fail_field("outdir_may_be", "must be a list of texts");
        }
        for (const json& n : names) {
            preset.outdir_may_be.push_back(n.get<std::string>());
        }
    }
    const json& outputs = f.required("outputs");
    if (!outputs.is_array() || outputs.empty()) {
        f.fail_field("outputs", "must be a list of at least one output");
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        preset.outputs.push_back(parse_output(outputs[i], file, i));
    }
    if (f.has("files")) {
        const json& files = f.required("files");
        if (!files.is_array()) {
            f.fail_field("files", "must be a list");
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            preset.files.push_back(parse_text_file(files[i], file, i));
        }
    }
    if (f.has("lint")) {
        preset.lint = ParseLintRules(f.required("lint"), file);
    }
    if (f.has("layer_stack")) {
        const Fields stack(f.required("layer_stack"), file, "layer_stack");
        stack.only({"padding", "view", "note"});
        // Both numbers are mandatory once the stack is given. Braced initialisers are evaluated
        // left to right, so a bad padding is reported before a bad view.
        preset.layer_stack =
            LayerStack{stack.fraction("padding", 0.0, 1.0), stack.fraction("view", 0.0, 1.0)};
        stack.optional_text("note");
    }
    // A separate pass, because layer_stack is read after the outputs; the index is kept for the
    // message.
    for (std::size_t i = 0; i < preset.outputs.size(); ++i) {
        if (preset.outputs[i].stacked && !preset.layer_stack) {
            throw BadPresetInput(file + ": outputs[" + std::to_string(i) +
                                 "].stacked needs the preset's layer_stack");
        }
    }
    return preset;
}

// Failures to read are raised again as BadPresetInput, so a caller handles an unreadable preset
// and a malformed one alike. An empty file gets as far as the parser and is refused as invalid
// JSON.
Preset LoadPresetFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_whole_file(path, kMaxPresetFileBytes);
    } catch (const Error& e) {
        throw BadPresetInput(e.what());
    }
    return ParsePreset(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       path);
}

// The installed folder wins over the source tree when both exist. "../share" is appended directly,
// so executable_dir() has to end in a separator.
std::string presets_dir() {
    const std::string installed = executable_dir() + "../share/tarnwick/presets";
    const std::string source_tree = TARNWICK_SOURCE_PRESETS_DIR;
    for (const std::string& dir : {installed, source_tree}) {
        // With an error code, a folder that does not exist gives false instead of an exception,
        // and the loop goes on to the next one.
        std::error_code error;
        if (fs::is_directory(dir, error)) {
            // Normalising removes the step through "..": "/usr/bin/../share/tarnwick/presets"
            // becomes "/usr/share/tarnwick/presets".
            return fs::path(dir).lexically_normal().string();
        }
    }
    throw Error("No folder of presets was found: neither " + installed + " nor " + source_tree);
}

// A preset's name is its file name without ".json". Directory iteration has no defined order, so
// the names are sorted to keep lists and messages stable.
std::vector<std::string> BuiltInPresetNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(presets_dir())) {
        if (entry.path().extension() == ".json") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The name must equal one of the listed names before it becomes part of a path, so text such as
// "../other" is reported as unknown and never reaches the file system.
Preset LoadBuiltInPreset(const std::string& name) {
    const std::vector<std::string> names = BuiltInPresetNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        std::string known;
        for (const std::string& n : names) {
            known += (known.empty() ? "" : ", ") + n;
        }
        throw BadPresetInput("Unknown preset " + in_quotes(name) + "; the presets are " + known);
    }
    return LoadPresetFile((fs::path(presets_dir()) / (name + ".json")).string());
}

// Accepts exactly "#" and six hex digits of either case; a short "#FFF" or a form with alpha gives
// nothing. The digits are gathered with red on top and the outer bytes are then swapped: "#FF8000"
// is read as 0xFF8000 and returned as 0x0080FF.
std::optional<ColorValue> ParseHexColour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') {
        return std::nullopt;
    }
    ColorValue rgb = 0;
    for (const char c : text.substr(1)) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // Each digit pushes the earlier ones up by four bits, so the six of them fill the low 24.
        rgb = rgb << 4 | static_cast<ColorValue>(digit);
    }
    // The colour value keeps red in its low byte.
    return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
}

} // namespace tarnwick
