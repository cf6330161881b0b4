#pragma once

// A run of a preset worked out and checked before anything is written (jobs/preset.h tells the
// phases).

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jobs/preset_file.h"
#include "jobs/target_writer.h"
#include "platform/files.h"

namespace tarnwick {

struct PresetRunOptions {
    std::string icon_name; // empty: the preset's default name
    std::string background = "#FFFFFF";
    bool legacy = false;
    ResampleMode mode = ResampleMode::Smooth;
    // What the templates say of the app: {app_name}, {short_name}, {theme_color}, {start_url} and
    // {base_path} (the web manifest and the links of head.html). Each may be set only for a
    // preset that uses it. Unset, the app's name is icon_name when that is given, else the stem
    // of `source_path`, else the preset's default name; the short name is the app's name, the
    // theme colour the background, the base path "/" and the start URL the base path.
    std::optional<std::string> app_name;
    std::optional<std::string> short_name;
    std::optional<std::string> theme_color;
    std::optional<std::string> start_url;
    std::optional<std::string> base_path;
    std::string source_path;
    // The layers given a picture of their own (Preset::has_layer must hold for each); their
    // pictures are drawn from it, the others from the source.
    std::set<std::string> layers;
    // The source is an SVG: the preset's svg outputs and its vector lines are written.
    bool vector_source = false;
};

// Everything a run writes, worked out and checked: the pictures as targets (paths under OUTDIR)
// and the text files' bytes.
struct PresetPlan {
    std::string out_dir;
    std::vector<Target> pictures;
    // Of each picture: the layer of `PresetRunOptions::layers` whose own picture draws it,
    // kStackedLayers for one drawn from the layers stacked (`layer_stack`), or empty for the
    // source.
    std::vector<std::string> picture_layers;
    std::optional<LayerStack> layer_stack;
    std::vector<std::pair<std::string, std::string>> texts; // path, content
    ResampleMode mode = ResampleMode::Smooth;

    std::size_t file_count() const { return pictures.size() + texts.size(); }
};

// Checks the options against the preset (the name, the colour, --legacy, every path staying
// inside `out_dir`, no two files at one path, no file where another needs a folder, every name
// short enough for the file system) and makes the text files, within the limits of
// kMaxPresetEntries and kMaxPresetTextBytes. Raises BadPresetInput; touches nothing on disk
// beyond checking that `out_dir` is a folder or can be made as one.
PresetPlan PlanPreset(const Preset& preset, const PresetRunOptions& options,
                      const std::string& out_dir);

// A planned file that is the run's source: a failure of the run, as the ico and icns commands
// report it, rather than input to fix (tarnwick-batch ends with status 1 for it).
class PresetReplacesSource : public Error {
public:
    using Error::Error;
};

// Checks the plan against the disk as it is now, so that a run that could not finish is refused
// before its first file: every folder it writes into is a real folder (OUTDIR may be a link to
// one) or can be made, no planned file is a folder, a link or anything but a regular file, none
// is the source (`source`: any name or hard link of it), and this process may write each.
// Raises BadPresetInput (PresetReplacesSource for the source) naming the path; touches nothing.
void CheckPresetPlanOnDisk(const PresetPlan& plan, const std::optional<FileIdentity>& source);

} // namespace tarnwick
