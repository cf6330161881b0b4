#pragma once

// A preset file read into a `Preset`, and the built-in presets (jobs/preset.h tells the phases).

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/lint.h"
#include "platform/error.h"
#include "raster/icon_shape.h"
#include "raster/layer_stack.h"

namespace tarnwick {

// Input the user must fix (a preset file, an option, a path); raised before anything is written.
class BadPresetInput : public Error {
public:
    using Error::Error;
};

// The largest width or height a preset picture may ask for.
inline constexpr std::int32_t kMaxPresetSide = 4096;
// A preset file larger than this is refused unread; the built-in ones are a few KiB.
inline constexpr std::size_t kMaxPresetFileBytes = 1 << 20;
// What the templates of one run may grow to (jobs/preset_template.h says why): the entries all
// its "$entries" lists hold together, the bytes of one text file and of all of them. The
// built-in presets list a few dozen entries in files of a few KiB.
inline constexpr std::size_t kMaxPresetEntries = 65536;
inline constexpr std::size_t kMaxPresetTextBytes = 8 << 20;
inline constexpr std::size_t kMaxPresetRunTextBytes = 32 << 20;

// The layers a preset picture may name, and that a lint rule may measure.
inline constexpr std::string_view kPresetLayers[] = {"foreground", "monochrome", "dark", "tinted"};
// The adaptive icon's background layer (tarnwick-batch's --background-image): a picture may name
// it too; the lint measures no background, which only lies behind the logo.
inline constexpr std::string_view kBackgroundLayer = "background";
// The name PresetPlan::picture_layers gives a picture drawn from the preset's layer stack.
inline constexpr std::string_view kStackedLayers = "stack";

// Svg: the SVG source's own document (only when the source is one).
enum class PresetOutputKind { Png, Ico, Icns, Splash, Svg };

struct PresetOutput {
    std::string path; // relative to OUTDIR, with {name}
    PresetOutputKind kind = PresetOutputKind::Png;
    std::int32_t width = 0; // Png only
    std::int32_t height = 0;
    std::vector<std::int32_t> sizes; // Ico only, ascending
    IconShape shape;                 // the background comes from the run
    // Splash only: the logo's box as a share of the short side, and the background (the run's
    // --background when the preset names none).
    double logo_scale = 0.25;
    std::optional<ColorValue> splash_background;
    // Written only with --legacy (true) or only without it (false); always when absent.
    std::optional<bool> legacy;
    // Png only: a layer that a picture of its own may draw (kPresetLayers: tarnwick-batch's
    // --foreground, --monochrome, --dark, --tinted); empty, or that option not given: the source.
    std::string layer;
    // Written only when `layer` has a picture of its own (the background layer's files, which
    // the colour stands in for otherwise).
    bool only_with_layer = false;
    // Png only: drawn from the preset's layer stack (Preset::layer_stack) when the foreground or
    // the background layer has a picture of its own, with the padding the stack gives instead of
    // its own; else from the source (or its layer's picture) as any other.
    bool stacked = false;
    // The objects this file adds to each group of entries a text template lists ("$entries").
    std::map<std::string, std::vector<nlohmann::json>> entries;
};

struct PresetTextFile {
    std::string path;
    std::optional<bool> legacy;
    // Written only when this layer has a picture of its own (`with_layer`), or only when it has
    // none (`without_layer`); empty: either way.
    std::string with_layer;
    std::string without_layer;
    // A JSON template (written by the library) or the lines of a text template.
    std::optional<nlohmann::json> json;
    std::string text;
    // The text for an SVG source: `text` with the lines that only a vector source has (a line
    // {"line": TEXT, "vector": true}, such as the link to favicon.svg).
    std::string vector_text;
};

struct Preset {
    std::string file; // where it was read, for messages
    std::string description;
    std::string default_name = "icon";
    // Names must be Android resource names: [a-z][a-z0-9_]*.
    bool android_names = false;
    // Names of folders the set makes inside OUTDIR that a user may name as OUTDIR instead (an
    // Android module's res/): the set is then written into the folder that holds it.
    std::vector<std::string> outdir_may_be;
    std::vector<PresetOutput> outputs;
    std::vector<PresetTextFile> files;
    // The warnings the source is checked for before the set is written (jobs/lint.h).
    std::vector<LintRule> lint;
    // How the layers make the one picture of the stacked outputs (PresetOutput::stacked).
    std::optional<LayerStack> layer_stack;

    bool has_legacy() const;
    bool has_layer(std::string_view layer) const;
};

// The preset of `text`, read from `file` (named in every message). Raises BadPresetInput naming
// the file and the field for anything that is not a valid preset.
Preset ParsePreset(std::string_view text, const std::string& file);
Preset LoadPresetFile(const std::string& path);

// The folder of the built-in presets: share/tarnwick/presets beside an installed program's
// bin/ (<executable dir>/../share/tarnwick/presets), else the presets/ folder of the source tree
// the program was built from. Raises an Error naming both when neither is there.
std::string presets_dir();
// The built-in presets, by name (the file name without ".json"), sorted.
std::vector<std::string> BuiltInPresetNames();
// The built-in preset `name`; an unknown name raises BadPresetInput listing the known ones.
Preset LoadBuiltInPreset(const std::string& name);

// "#RRGGBB" (either case) as a colour value; nothing for any other text.
std::optional<ColorValue> ParseHexColour(std::string_view text);

} // namespace tarnwick
