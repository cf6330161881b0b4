// Renders targets in either mode for the quality benchmark (bench/quality/quality.py), which
// scores them against pictures drawn directly at the target size.
//
// Reads lines of "MODE SOURCE WIDTH HEIGHT OUTPUT.png" from standard input and writes each
// composed target as the program's own PNG. MODE is exact or smooth (SOURCE a PNG, resampled), or
// svg (SOURCE an SVG, drawn by our own reader straight at the target size, as a smooth render of
// an SVG source is). Prints one line per target,
// "ok" or the error, so that the caller can tell a refused source from a crash.

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/error.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/resample_mode.h"
#include "raster/source.h"
#include "raster/svg_source.h"

int main() {
    using namespace tarnwick;
    std::string line;
    std::string loaded_path;
    TPngImage source;
    while (std::getline(std::cin, line)) {
        std::istringstream fields(line);
        std::string mode_name, source_path, output_path;
        std::int32_t width = 0, height = 0;
        if (!(fields >> mode_name >> source_path >> width >> height >> output_path)) {
            std::cout << "error: bad line" << std::endl;
            continue;
        }
        if (mode_name == "svg") {
            try {
                const Source svg = OpenSource(source_path);
                if (!svg.is_vector()) {
                    throw Error(source_path + " is not an SVG file");
                }
                RenderVectorTarget(*svg.vector(), width, height, false)
                    .image->SaveToFile(output_path);
                std::cout << "ok" << std::endl;
            } catch (const std::exception& e) {
                std::cout << "error: " << e.what() << std::endl;
            }
            continue;
        }
        const auto mode = ParseResampleMode(mode_name);
        if (!mode) {
            std::cout << "error: unknown mode " << mode_name << std::endl;
            continue;
        }
        try {
            if (source_path != loaded_path) {
                source.LoadFromFile(source_path);
                loaded_path = source_path;
            }
            ComposeTarget(source, width, height, *mode)->SaveToFile(output_path);
            std::cout << "ok" << std::endl;
        } catch (const std::exception& e) {
            std::cout << "error: " << e.what() << std::endl;
        }
    }
    return 0;
}
