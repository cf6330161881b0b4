/*
 * Makes splash screens, one PNG for each requested size and a second one in dark colours when a
 * dark background is given. The options are parsed into a SplashRequest, which is turned into a
 * list of targets that a TargetWriter draws one after the other. Parsing and listing touch no
 * files, so the project commands use the same two steps to plan a splash output.
 */
#include "app/cli/splash_command.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <sys/stat.h>

#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/console_output.h"
#include "jobs/source_loader.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "raster/splash.h"

namespace tarnwick::cli {

namespace {

// Splits at commas, so "1170x2532,2048x1536" gives two sizes. A trailing comma leaves an empty
// item, which has no "x" and is refused, as is a capital "X". The function returns only after a
// valid last item, so the list is never empty.
std::vector<TargetSize> parse_sizes(const std::string& text) {
    std::vector<TargetSize> sizes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t x = item.find('x');
        const std::optional<int> width =
            x == std::string::npos ? std::nullopt : parse_int32(item.substr(0, x));
        const std::optional<int> height =
            x == std::string::npos ? std::nullopt : parse_int32(item.substr(x + 1));
        if (!width || !height || *width < 1 || *height < 1) {
            throw UsageError("--sizes takes WIDTHxHEIGHT sizes of at least 1x1 separated by "
                             "commas, not \"" +
                             escape_controls(item) + "\"");
        }
        sizes.push_back({*width, *height});
        if (comma == std::string::npos) {
            return sizes;
        }
        start = comma + 1;
    }
}

// The bytes change places, as red is first in the text and lowest in a ColorValue: "#336699" is
// read as 0x336699 and returned as 0x996633, with green left in the middle.
ColorValue parse_color(const char* option, const std::string& text) {
    unsigned value = 0;
    const char* first = text.data() + 1;
    const char* last = text.data() + text.size();
    // The length is tested first, so the characters are looked at only when all seven are there.
    // Parsing has to reach the end, so a letter beyond F anywhere is an error.
    const bool ok = text.size() == 7 && text[0] == '#' &&
                    std::from_chars(first, last, value, 16).ptr == last &&
                    std::isxdigit(static_cast<unsigned char>(text[1]));
    if (!ok) {
        throw UsageError(std::string(option) + " takes a colour as #RRGGBB, not \"" +
                         escape_controls(text) + "\"");
    }
    // #RRGGBB to a ColorValue, whose red is in the low byte.
    return ((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16);
}

// Accepts "0.5" and "1"; refuses "0", "1.5" and "50%", where parsing stops before the end.
// from_chars ignores the locale, so the decimal sign is a point on every machine.
double parse_scale(const std::string& text) {
    double value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    // from_chars also reads "inf" and "nan", hence the isfinite test.
    if (text.empty() || error != std::errc{} || end != last || !std::isfinite(value) ||
        !(value > 0) || !(value <= 1)) {
        throw UsageError("--logo-scale takes a share of the short side above 0 and at most 1, "
                         "not \"" +
                         escape_controls(text) + "\"");
    }
    return value;
}

} // namespace

// Turns the options into a checked request. Options that are absent leave the request's defaults,
// and without a dark background no dark files are planned.
SplashRequest parse_splash_request(const Options& options) {
    if (!options.sizes) {
        throw UsageError("splash needs --sizes WIDTHxHEIGHT,...");
    }
    SplashRequest request;
    request.sizes = parse_sizes(*options.sizes);
    if (options.background) {
        request.light.background = parse_color("--background", *options.background);
    }
    if (options.dark_background) {
        request.dark_background = parse_color("--dark-background", *options.dark_background);
    }
    if (options.logo_scale) {
        request.light.logo_scale = parse_scale(*options.logo_scale);
    }
    // Called only for what it throws: a size that cannot hold the logo at this scale is reported
    // as a usage error now, not halfway through the writing. The background and scale must already
    // be set.
    for (const TargetSize size : request.sizes) {
        try {
            SplashLogoBox(
                {size.width, size.height, request.light.background, request.light.logo_scale});
        } catch (const Error& e) {
            throw UsageError(std::string("--sizes: ") + e.what());
        }
    }
    return request;
}

// For 1170 by 2532 the names are "splash-1170x2532.png" and "splash-1170x2532-dark.png".
std::string splash_file_name(TargetSize size, bool dark) {
    return "splash-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
           (dark ? "-dark.png" : ".png");
}

// Parses for the errors alone and drops the result; no source is loaded.
void check_splash_args(const Options& options) {
    static_cast<void>(parse_splash_request(options));
}

int run_splash(const Options& options, ConsoleOutput& output) {
    const SplashRequest request = parse_splash_request(options);
    // Loaded before the output directory is made, so that a bad source leaves nothing behind.
    LoadedSource source = LoadSourceFile(options.args[0]);
    TargetWriter writer(source.picture,
                        [&output](const std::string& text) { output.status(text); });
    writer.vector = std::move(source.vector);
    writer.source_file = identify_file(options.args[0]);
    // Splash screens are new work with no bytes of old to keep: they default to the smooth mode.
    writer.options.mode = options.filter.value_or(ResampleMode::Smooth);
    // The dark pictures have the same sizes as the light ones, so the request's list covers both.
    writer.begin_run([&] { return request.sizes; });

    const std::string& dir = options.args[1];
    // One level only, as the table command: a mistyped parent stays an error.
    static_cast<void>(::mkdir(dir.c_str(), 0777));
    // An exception ends the run at that file; those written before it stay.
    for (const Target& target : splash_targets(request, dir)) {
        writer.write(target);
    }
    output.finish();
    return kExitDone;
}

// Lists the light file of each size, followed by its dark one. run_splash and the project planner
// both take their files from here, so they agree on names and order.
std::vector<Target> splash_targets(const SplashRequest& request, const std::string& dir) {
    std::vector<Target> targets;
    for (const TargetSize size : request.sizes) {
        Target target{OutputKind::Splash, size.width, size.height,
                      join_path(dir, splash_file_name(size, false))};
        target.splash = request.light;
        targets.push_back(target);
        // The light target has been copied into the list, so it can be reused: only path and
        // background change, and the logo scale stays the same.
        if (request.dark_background) {
            target.path = join_path(dir, splash_file_name(size, true));
            target.splash.background = *request.dark_background;
            targets.push_back(target);
        }
    }
    return targets;
}

} // namespace tarnwick::cli
