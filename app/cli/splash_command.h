#pragma once

// tarnwick-batch splash SOURCE OUTDIR --sizes WxH,... [--background #RRGGBB]
// [--dark-background #RRGGBB] [--logo-scale S] [--filter MODE]: one splash screen a size
// (raster/splash.h), named splash-WxH.png, and splash-WxH-dark.png on the dark background when
// one is given.

#include <optional>
#include <string>
#include <vector>

#include "jobs/target_writer.h"

namespace tarnwick::cli {

class ConsoleOutput;
struct Options;

struct SplashRequest {
    std::vector<TargetSize> sizes;
    SplashLook light;
    std::optional<ColorValue> dark_background;
};

// The request the options give; raises UsageError naming the option and the text at fault, so
// that nothing is read or written for bad options.
SplashRequest parse_splash_request(const Options& options);

// The file names of one size.
std::string splash_file_name(TargetSize size, bool dark);

// The files of a request in `dir`, in the order the command writes them.
std::vector<Target> splash_targets(const SplashRequest& request, const std::string& dir);

void check_splash_args(const Options& options);
int run_splash(const Options& options, ConsoleOutput& output);

} // namespace tarnwick::cli
