/*
 * Turns a preset's JSON lint rules into typed rules and holds source pictures against them, giving
 * warning texts for the pictures but throwing BadPresetInput for a malformed rule. ParseLintRules
 * reads each entry through RuleFields and stops at the first problem, so the rules it returns have
 * their ranges and required texts checked. MeasureLintSource prepares a picture's alpha plane and
 * measurements, and LintPreset then takes the preset's rules in order, each against the main
 * source or a layer's own picture. No state is kept between calls.
 */
#include "jobs/lint.h"

#include <algorithm>
#include <cstdio>

#include "jobs/preset.h"
#include "platform/text.h"
#include "raster/icon_container.h"
#include "raster/icon_shape.h"
#include "raster/render.h"
#include "raster/splash.h"

namespace tarnwick {

namespace {

using nlohmann::json;

// The object and the file name are held by reference, so both must outlive this reader;
// ParseLintRules makes one for each pass of its loop.
struct RuleFields {
    const json& object;
    const std::string& file;
    std::string where;

    [[noreturn]] void fail(const std::string& problem) const {
        throw BadPresetInput(escape_controls(file + ": " + where + " " + problem));
    }

    // An absent optional field and a present empty one both come back empty. A field of another
    // type, null included, fails even when it is optional, and a required field may still be the
    // empty text.
    std::string text(const char* key, bool required) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            if (required) {
                fail("misses the field \"" + std::string(key) + "\"");
            }
            return {};
        }
        if (!it->is_string()) {
            fail(std::string(key) + " must be a text");
        }
        return it->get<std::string>();
    }

    // A number above `low` and at most `high`.
    double number(const char* key, double low, double high) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            fail("misses the field \"" + std::string(key) + "\"");
        }
        // The type is tested first because get<double> throws the JSON library's own error on a
        // text. The range is open below and closed above: with 0.0 and 1.0, 0 is refused and 1
        // accepted. Negating the whole comparison refuses NaN too.
        if (!it->is_number() || !(it->get<double>() > low && it->get<double>() <= high)) {
            fail(std::string(key) + " must be a number above " + json(low).dump() +
                 " and at most " + json(high).dump());
        }
        return it->get<double>();
    }
};

struct KindInfo {
    const char* name;
    LintRuleKind kind;
    // An initializer_list does not own its elements. Those in kKinds last for the whole program
    // because the table's own braces initialise them; one copied out of a temporary list would
    // dangle.
    std::initializer_list<const char*> fields; // beyond rule, what, source
};

// Used only in the error text, so it has to be kept in step with kKinds by hand.
constexpr const char* kKindNames = "circle, edge, size, square, coverage or opaque";

// A new kind needs a row here, its numbers read in ParseLintRules and a case in LintPreset.
const KindInfo kKinds[] = {
    {"circle", LintRuleKind::Circle, {"padding", "radius"}},
    {"edge", LintRuleKind::Edge, {"padding"}},
    {"size", LintRuleKind::Size, {}},
    {"square", LintRuleKind::Square, {}},
    {"coverage", LintRuleKind::Coverage, {"share"}},
    {"opaque", LintRuleKind::Opaque, {"contrast", "share"}},
};

// Takes a share of one: 0.4567 becomes "45.7 %".
std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * share);
    return text;
}

std::string pixels(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " px";
}

// The longest side, in pixels, any picture of the run draws the source at, and that picture.
struct LargestDraw {
    std::int32_t width = 0, height = 0;
    std::string path;
};

LargestDraw largest_draw(const Preset& preset, const SourceMeasure& m, bool legacy) {
    LargestDraw largest;
    for (const PresetOutput& output : preset.outputs) {
        // An output that does not set legacy counts in both modes; one that sets it counts only
        // when it equals the flag.
        if (output.legacy && *output.legacy != legacy) {
            continue;
        }
        std::int32_t box_width = output.width, box_height = output.height;
        switch (output.kind) {
        case PresetOutputKind::Png:
            break;
        case PresetOutputKind::Ico:
            // The last size stands for the biggest, so the list must not be empty and must end
            // with its largest entry.
            box_width = box_height = output.sizes.back();
            break;
        case PresetOutputKind::Icns:
            box_width = box_height = IcnsSizes().back();
            break;
        case PresetOutputKind::Svg:
            continue; // the vector itself, drawn by the browser at any size
        case PresetOutputKind::Splash: {
            SplashSpec spec;
            spec.width = output.width;
            spec.height = output.height;
            spec.logo_scale = output.logo_scale;
            const TargetFit box = SplashLogoBox(spec);
            box_width = box.width;
            box_height = box.height;
            break;
        }
        }
        // A splash's box is already the logo's own, so the shape's padding is applied to the other
        // kinds only.
        if (output.kind != PresetOutputKind::Splash) {
            const PaddedBox box = PaddedBoxOf(box_width, box_height, output.shape.padding);
            box_width = box.width;
            box_height = box.height;
        }
        const TargetFit fit = FitToTarget(m.width, m.height, box_width, box_height);
        // Longest sides are compared, so 300 x 100 beats 200 x 200. On a tie the earlier output
        // stays, and with no output counted the result keeps its zero size and empty path.
        if (std::max(fit.width, fit.height) > std::max(largest.width, largest.height)) {
            largest = {fit.width, fit.height, output.path};
        }
    }
    return largest;
}

std::string with_name(std::string path, const std::string& name) {
    // The search resumes behind the inserted name, so a name that itself holds "{name}" cannot
    // loop for ever. For "icons/{name}-{name}.png" and "app", the first match is at 6, the search
    // goes on from 9, and the result is "icons/app-app.png".
    for (std::size_t at = path.find("{name}"); at != std::string::npos;
         at = path.find("{name}", at + name.size())) {
        path.replace(at, 6, name);
    }
    return path;
}

} // namespace

std::vector<LintRule> ParseLintRules(const json& list, const std::string& file) {
    if (!list.is_array()) {
        throw BadPresetInput(escape_controls(file) + ": lint must be a list of rules");
    }
    std::vector<LintRule> rules;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Made before the type check so that fail can name the position, as in "lint[2] must be a
        // JSON object"; no field is read until that check has passed.
        const RuleFields f{list[i], file, "lint[" + std::to_string(i) + "]"};
        if (!list[i].is_object()) {
            f.fail("must be a JSON object");
        }
        const std::string name = f.text("rule", true);
        const auto info = std::find_if(std::begin(kKinds), std::end(kKinds),
                                       [&](const KindInfo& k) { return name == k.name; });
        if (info == std::end(kKinds)) {
            f.fail("rule is \"" + name + "\"; it must be " + kKindNames);
        }
        // Runs before the numbers are read, so a misspelt "paddng" is reported as unknown rather
        // than as a missing padding. A field of another kind, such as radius on an edge rule, is
        // refused too instead of being silently ignored.
        for (const auto& item : list[i].items()) {
            const std::string& key = item.key();
            const bool known = key == "rule" || key == "what" || key == "source" ||
                               key == "layer" ||
                               std::any_of(info->fields.begin(), info->fields.end(),
                                           [&](const char* field) { return key == field; });
            if (!known) {
                f.fail("has an unknown field \"" + key + "\"");
            }
        }
        LintRule rule;
        rule.kind = info->kind;
        rule.layer = f.text("layer", false);
        if (!rule.layer.empty() && std::find(std::begin(kPresetLayers), std::end(kPresetLayers),
                                             rule.layer) == std::end(kPresetLayers)) {
            f.fail("layer is \"" + rule.layer +
                   "\"; it must be foreground, monochrome, dark or tinted");
        }
        rule.source = f.text("source", true);
        // Size and square warnings never quote this text, so only the other kinds must give it.
        rule.what =
            f.text("what", rule.kind != LintRuleKind::Size && rule.kind != LintRuleKind::Square);
        // The numbers read from here on must match the kind's fields in kKinds: one read but not
        // listed there could never be supplied, and one listed but not read would be accepted
        // without effect.
        if (rule.kind == LintRuleKind::Circle || rule.kind == LintRuleKind::Edge) {
            rule.padding = f.number("padding", 0.0, 1.0);
        }
        if (rule.kind == LintRuleKind::Circle) {
            rule.radius = f.number("radius", 0.0, 1.0);
        }
        if (rule.kind == LintRuleKind::Coverage || rule.kind == LintRuleKind::Opaque) {
            rule.share = f.number("share", 0.0, 1.0);
        }
        if (rule.kind == LintRuleKind::Opaque) {
            rule.contrast = f.number("contrast", 1.0, 21.0);
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

LintSource MeasureLintSource(const TPngImage& picture, bool vector) {
    LintSource source;
    source.picture = picture;
    // The plane is kept beside the measurements because circle, edge and opaque rules go back to
    // it with their own numbers.
    source.plane = AlphaPlaneOf(picture);
    source.measure = MeasureSource(source.plane);
    source.vector = vector;
    return source;
}

// Gives at most one warning for each rule, in the preset's order, and an empty list when nothing
// is amiss.
std::vector<std::string> LintPreset(const Preset& preset, const std::string& label,
                                    const LintSource& main_source, const LintOptions& options,
                                    const std::map<std::string, LintSource>& layers) {
    std::vector<std::string> warnings;
    const std::string name = options.icon_name.empty() ? preset.default_name : options.icon_name;
    for (const LintRule& rule : preset.lint) {
        const auto layer = layers.find(rule.layer);
        // A rule for a layer that has no picture of its own is judged on the main source, and its
        // warning then names no layer.
        const bool own = !rule.layer.empty() && layer != layers.end();
        const LintSource& source = own ? layer->second : main_source;
        const SourceMeasure& m = source.measure;
        // A layer's own picture is named, so that the user knows which file to fix.
        const auto warn = [&](const std::string& text) {
            // One warning a line, quoting the preset's names and paths and the --icon-name, which
            // could break the line.
            warnings.push_back(escape_controls(
                label + ": " + (own ? "the --" + rule.layer + " picture: " : "") + text));
        };
        switch (rule.kind) {
        case LintRuleKind::Circle: {
            const PlacedContent placed = MeasurePlacement(source.plane, rule.padding, rule.radius);
            // Judged by what the circle leaves out, not by the farthest pixel: the anti-aliased
            // rim of a disc drawn up to the circle pokes out by a corner without losing anything.
            if (m.has_content && placed.outside_share >= kLintOutsideShare) {
                warn("the logo reaches " + percent(placed.farthest) +
                     " of the side from the centre, beyond " + with_name(rule.what, name) + " (" +
                     percent(rule.radius) + "): " + percent(placed.outside_share) +
                     " of the logo lies outside it");
            }
            break;
        }
        case LintRuleKind::Edge: {
            // The 0.5 only fills the radius argument: this case reads edge_gap and leaves the
            // circle's result alone.
            const PlacedContent placed = MeasurePlacement(source.plane, rule.padding, 0.5);
            if (m.has_content && placed.edge_gap < kLintTolerance) {
                warn("the logo reaches the edge of the canvas (" + percent(placed.edge_gap) +
                     " of the side away), where " + with_name(rule.what, name) + " cuts it");
            }
            break;
        }
        case LintRuleKind::Size: {
            // A vector has no pixel size to outgrow.
            if (source.vector) {
                break;
            }
            const LargestDraw largest = largest_draw(preset, m, options.legacy);
            // Drawing at exactly the source's size passes. The cast below keeps the fraction: 600
            // over 400 prints 1.5, where whole-number division would give 1.
            if (std::max(largest.width, largest.height) > std::max(m.width, m.height)) {
                char factor[32];
                std::snprintf(factor, sizeof factor, "%.1f",
                              static_cast<double>(std::max(largest.width, largest.height)) /
                                  std::max(m.width, m.height));
                warn("the source is " + pixels(m.width, m.height) + "; " +
                     with_name(largest.path, name) + " draws it at " +
                     pixels(largest.width, largest.height) + ", enlarged " + factor +
                     " times: it comes out blurry");
            }
            break;
        }
        case LintRuleKind::Square:
            // Vectors are judged here too, since the bands come from the shape and not from the
            // resolution.
            if (m.width != m.height) {
                warn("the source is " + pixels(m.width, m.height) +
                     ", not square: the square icons letterbox it, with transparent bands on " +
                     (m.width > m.height ? "top and bottom" : "left and right"));
            }
            break;
        case LintRuleKind::Coverage:
            // The share is a minimum, and meeting it exactly passes. Here the rule's text ends the
            // sentence after a colon, so it should say what follows from a small logo rather than
            // name a thing as in the circle and edge rules.
            if (m.coverage < rule.share) {
                warn("the logo covers " + percent(m.coverage) +
                     " of the square it is fitted into, " + "under " + percent(rule.share) + ": " +
                     with_name(rule.what, name));
            }
            break;
        case LintRuleKind::Opaque: {
            // Without any transparency the background never shows through, so no outline can fade
            // into it.
            if (m.transparent_share <= 0.0) {
                break;
            }
            // Text that does not parse as a colour is judged as white.
            const ColorValue background = ParseHexColour(options.background).value_or(0xFFFFFF);
            const double rim =
                RimShareNear(source.picture, source.plane, background, rule.contrast);
            // Here the share is the amount that sets the warning off, so reaching it exactly
            // warns, unlike in the coverage rule.
            if (rim >= rule.share) {
                char ratio[32];
                // Only the printed ratio is rounded to two significant digits: 4.5 gives "4.5:1"
                // and 12.6 gives "13:1".
                std::snprintf(ratio, sizeof ratio, "%.2g:1", rule.contrast);
                warn(with_name(rule.what, name) + " is flattened onto " + options.background +
                     " (--background): " + percent(rim) + " of the logo's rim has a contrast " +
                     "under " + ratio + " with it, so its outline fades into the background");
            }
            break;
        }
        }
    }
    return warnings;
}

} // namespace tarnwick
