#pragma once

// The lint of a source: the warnings a preset's own rules give before its set is spoiled (a logo
// cut by a mask, enlarged, letterboxed, lost in its canvas, flattened onto a colour). The rules are
// data, the "lint" list of each preset file (docs/file-formats.md, "Preset file"); the source is
// measured in raster/source_measure.h. `tarnwick-batch lint` prints the warnings, and `preset`
// prints the same ones before it writes.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "raster/source_measure.h"

namespace tarnwick {

struct Preset;

enum class LintRuleKind {
    Circle,   // content outside a centred circle: a safe zone, or a circular mask
    Edge,     // content reaching the canvas edge, which the platform masks
    Size,     // a bitmap smaller than the largest picture the preset draws it at
    Square,   // a source that is not square, so the icons letterbox it
    Coverage, // a logo that covers less than a share of its canvas
    Opaque,   // a logo whose rim fades into the colour a flattened picture fills its transparency
              // with
};

struct LintRule {
    LintRuleKind kind = LintRuleKind::Square;
    // The platform's part the rule guards, as its warning names it.
    std::string what;
    // Where the rule's numbers come from.
    std::string source;
    double padding = 1.0;  // Circle, Edge: the share of the canvas the source is fitted into
    double radius = 0.5;   // Circle: in sides of the canvas
    double share = 0.0;    // Coverage: the least share of the canvas; Opaque: of the rim
    double contrast = 1.0; // Opaque: the least contrast ratio of the rim with the background
    // A preset layer (kPresetLayers) whose own picture, when the run has one, is measured instead
    // of the source: the adaptive icon's safe zone is the foreground's.
    std::string layer;
};

// The rules of a preset file's "lint" list; raises BadPresetInput naming `file` and the field.
std::vector<LintRule> ParseLintRules(const nlohmann::json& list, const std::string& file);

// A distance may fall short of a rule's edge by this much (in canvas sides) before it warns: a
// logo drawn exactly up to a safe circle must not warn for the rounding of its rim.
inline constexpr double kLintTolerance = 0.005;

// A circle warns once this share of the logo's alpha lies outside it.
inline constexpr double kLintOutsideShare = 0.001;

struct LintSource {
    TPngImage picture; // shares the pixels of the picture measured
    AlphaPlane plane;
    SourceMeasure measure;
    // An SVG is drawn at every size it is asked for, so it is never enlarged.
    bool vector = false;
};
LintSource MeasureLintSource(const TPngImage& picture, bool vector);

struct LintOptions {
    std::string background = "#FFFFFF"; // what flattened pictures are filled with
    bool legacy = false;                // the preset's --legacy outputs are drawn as well
    std::string icon_name;              // --name; empty: the preset's default name
};

// The warnings of `preset`'s rules on `source`, one line each, every one starting "LABEL: ".
// `layers`: the measured pictures of the layers given their own (--foreground, ...).
std::vector<std::string> LintPreset(const Preset& preset, const std::string& label,
                                    const LintSource& source, const LintOptions& options,
                                    const std::map<std::string, LintSource>& layers = {});

} // namespace tarnwick
