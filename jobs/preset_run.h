#pragma once

// A planned preset run written to disk (jobs/preset.h tells the phases).

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "jobs/preset_plan.h"
#include "jobs/target_writer.h"

namespace tarnwick {

// Writes the plan: checks it against the disk again (CheckPresetPlanOnDisk, with the writer's
// source file), so that nothing is written when the disk has changed since it was planned; makes
// `out_dir` (one level) and the folders inside it, then each file through `writer` (pictures) or
// the atomic writer (texts), telling `status` "Writing <path>" before each and a summary at the
// end. Returns the number of files written. A failure stops the run with an Error naming the file;
// the files written before it stay whole.
std::size_t RunPresetPlan(const PresetPlan& plan, TargetWriter& writer,
                          const std::function<void(const std::string&)>& status);
// The same with the pictures of a layer (PresetPlan::picture_layers) that `layers` holds a writer
// for drawn by that writer, over the layer's own picture; each writer's source file is checked
// like the source's.
std::size_t RunPresetPlan(const PresetPlan& plan, TargetWriter& writer,
                          const std::map<std::string, TargetWriter*>& layers,
                          const std::function<void(const std::string&)>& status);

} // namespace tarnwick
