/*
 * Checks a source picture against preset rules and turns the findings into warning text. Both
 * entry points reduce each picture to a LintSource and leave the judging to LintPreset.
 * lint_warnings returns one preset's warnings to its caller, with layer pictures and the icon name
 * taken into account; run_lint prints those of several presets and passes neither.
 */
#include "app/cli/lint_command.h"

#include <cstdio>

#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/console_output.h"
#include "jobs/lint.h"
#include "jobs/preset.h"
#include "jobs/source_loader.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tarnwick::cli {

std::vector<std::string> lint_warnings(const Preset& preset, const std::string& label,
                                       const LoadedSource& source, const Options& options,
                                       const std::map<std::string, LoadedSource>& layers) {
    // Keyed by the same layer names as `layers`; with no layers the map stays empty.
    std::map<std::string, LintSource> measured;
    for (const auto& [layer, picture] : layers) {
        measured.emplace(layer, MeasureLintSource(picture.picture, picture.vector != nullptr));
    }
    LintOptions lint;
    lint.background = options.background.value_or("#FFFFFF");
    lint.legacy = options.legacy;
    lint.icon_name = options.icon_name.value_or("");
    return LintPreset(preset, label, MeasureLintSource(source.picture, source.vector != nullptr),
                      lint, measured);
}

int run_lint(const Options& options, ConsoleOutput& output) {
    std::vector<std::pair<std::string, Preset>> presets;
    LoadedSource source;
    try {
        // Checked before any loading, since the text is later handed to LintPreset as it stands.
        if (options.background && !ParseHexColour(*options.background)) {
            throw BadPresetInput("Invalid colour \"" + escape_controls(*options.background) +
                                 "\": a colour is #RRGGBB, six hexadecimal digits");
        }
        const std::vector<std::string> names =
            options.presets.empty() ? BuiltInPresetNames() : options.presets;
        // Every preset and the source load before the first warning prints, so a failure here
        // leaves standard output empty. A name given twice is linted and counted twice.
        for (const std::string& name : names) {
            presets.emplace_back(name, LoadBuiltInPreset(name));
        }
        source = LoadSourceFile(options.args[0]);
    } catch (const Error& e) {
        output.message(with_full_stop(e.what()));
        return kExitUsage;
    }
    // The measurement is shared: one source, every preset's rules.
    const LintSource measured = MeasureLintSource(source.picture, source.vector != nullptr);
    LintOptions lint;
    lint.background = options.background.value_or("#FFFFFF");
    lint.legacy = options.legacy;
    std::size_t count = 0;
    for (const auto& [name, preset] : presets) {
        for (const std::string& warning : LintPreset(preset, name, measured, lint)) {
            std::printf("%s\n", warning.c_str());
            ++count;
        }
    }
    // Flushed first so that on a shared terminal the count on standard error follows the warnings.
    std::fflush(stdout);
    output.status(count == 0 ? std::string("No warnings")
                             : std::to_string(count) + (count == 1 ? " warning" : " warnings"));
    // Two warnings give kExitJobError under --strict and kExitDone without it.
    return options.strict && count > 0 ? kExitJobError : kExitDone;
}

} // namespace tarnwick::cli
