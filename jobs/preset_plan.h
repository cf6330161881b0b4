#pragma once

// A run of a preset worked out and checked before anything is written (jobs/preset.h tells the
// phases).

#include <string>
#include <utility>
#include <vector>

#include "jobs/preset_file.h"
#include "jobs/target_writer.h"

namespace tarnwick {

struct PresetRunOptions {
    std::string icon_name; // empty: the preset's default name
    std::string background = "#FFFFFF";
    bool legacy = false;
    ResampleMode mode = ResampleMode::Smooth;
};

// Everything a run writes, worked out and checked: the pictures as targets (paths under OUTDIR)
// and the text files' bytes.
struct PresetPlan {
    std::string out_dir;
    std::vector<Target> pictures;
    std::vector<std::pair<std::string, std::string>> texts; // path, content
    ResampleMode mode = ResampleMode::Smooth;

    std::size_t file_count() const { return pictures.size() + texts.size(); }
};

// Checks the options against the preset (the name, the colour, --legacy, every path staying
// inside `out_dir`) and makes the text files. Raises BadPresetInput; touches nothing on disk
// beyond checking that `out_dir` is a folder or can be made as one.
PresetPlan PlanPreset(const Preset& preset, const PresetRunOptions& options,
                      const std::string& out_dir);

} // namespace tarnwick
