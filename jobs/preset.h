#pragma once

// Platform presets: the files one platform wants made from a logo (Android's mipmap folders, an
// Xcode asset catalog, a web favicon set, ...), described as data. A preset file is JSON
// (docs/file-formats.md, "Preset file"); the built-in ones live in presets/ of the source tree and
// in share/tarnwick/presets of an installation. A run is planned as a whole first, so that every
// mistake of the input is reported before anything is written; then every picture goes through
// the target writer and every text file through the atomic writer.
//
// One header a phase: preset_file.h reads a preset, preset_plan.h plans a run of it (with the
// templates of its text files expanded by preset_template.h), preset_run.h writes the plan.

#include "jobs/preset_file.h"
#include "jobs/preset_plan.h"
#include "jobs/preset_run.h"
