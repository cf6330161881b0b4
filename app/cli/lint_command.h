#pragma once

// tarnwick-batch lint SOURCE [--preset NAME]... [--background #RRGGBB] [--legacy] [--strict]:
// the warnings of each preset's rules (jobs/lint.h) on standard output, one a line; and the same
// warnings that preset prints before it writes.

#include <map>
#include <string>
#include <vector>

namespace tarnwick {
struct LoadedSource;
struct Preset;
} // namespace tarnwick

namespace tarnwick::cli {

class ConsoleOutput;
struct Options;

// The warnings of `preset` (labelled `label`) on `source` with the run's --background and
// --legacy.
// `layers`: the run's --foreground, --monochrome, ... pictures, measured for the rules of their
// layer.
std::vector<std::string> lint_warnings(const Preset& preset, const std::string& label,
                                       const LoadedSource& source, const Options& options,
                                       const std::map<std::string, LoadedSource>& layers = {});

int run_lint(const Options& options, ConsoleOutput& output);

} // namespace tarnwick::cli
