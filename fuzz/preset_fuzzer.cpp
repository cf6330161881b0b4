// Any byte string as a preset file (--preset-file) is read into a preset or refused with
// BadPresetInput; a preset that reads is planned with names that try to climb out of OUTDIR and
// with plain ones, and every plan keeps its files inside OUTDIR, with JSON files that parse.
// Nothing is written: a plan only looks at OUTDIR, here "/", which is always a folder. Its lint
// rules are run on a small picture with a transparent margin: every rule that reads is one the
// lint can apply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jobs/preset.h"

namespace {

using namespace tarnwick;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// A ".." folder anywhere, "/../" or a last "/..", climbs out; a name that only starts with two
// dots ("/...x") is a name like any other.
void check_inside(const std::string& path) {
    if (!path.starts_with("/") || path.starts_with("//") ||
        path.find("/../") != std::string::npos || path.ends_with("/..")) {
        fail("a planned file escapes OUTDIR: " + path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Preset preset;
    try {
        preset =
            ParsePreset(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
    } catch (const BadPresetInput&) {
        return 0;
    }
    static const LintSource logo = [] {
        TPngImage picture;
        picture.CreateBlank(COLOR_RGBALPHA, 8, 7, 5);
        for (std::int32_t y = 1; y < 4; ++y) {
            std::fill_n(picture.AlphaScanline(y) + 1, 5, std::uint8_t{255});
        }
        return MeasureLintSource(picture, false);
    }();
    for (const bool legacy : {false, true}) {
        LintOptions lint;
        lint.legacy = legacy;
        for (const std::string& warning : LintPreset(preset, "fuzz", logo, lint)) {
            if (!warning.starts_with("fuzz: ")) {
                fail("a lint warning without its label: " + warning);
            }
        }
    }
    for (const char* name : {"", "icon", "../../up", "a/../../b", "/abs", "x&<y>"}) {
        for (const bool legacy : {false, true}) {
            PresetRunOptions options;
            options.icon_name = name;
            options.legacy = legacy;
            PresetPlan plan;
            try {
                plan = PlanPreset(preset, options, "/");
            } catch (const BadPresetInput&) {
                continue;
            }
            for (const Target& target : plan.pictures) {
                check_inside(target.path);
            }
            for (const auto& [path, text] : plan.texts) {
                check_inside(path);
            }
            // The files of JSON templates are written by the library, so they always parse;
            // the plan lists the files in the preset's order, each only when its run takes it.
            std::size_t next = 0;
            for (const PresetTextFile& file : preset.files) {
                // These runs give no layer a picture of its own, so a file written only with one
                // is never planned.
                if ((file.legacy && *file.legacy != legacy) || !file.with_layer.empty()) {
                    continue;
                }
                if (next >= plan.texts.size()) {
                    fail("a text file of the preset is missing from the plan");
                }
                if (file.json && !nlohmann::json::accept(plan.texts[next].second)) {
                    fail("a planned JSON file does not parse: " + plan.texts[next].first);
                }
                ++next;
            }
        }
    }
    return 0;
}
