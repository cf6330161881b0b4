/*
 * Pairs each raster library's name with its version, asking libpng, zlib, libwebp and cairo at run
 * time and taking header macros for libdeflate, libjpeg-turbo and librsvg.
 */
#include "raster/library_versions.h"

#include <cairo.h>
#include <cstdio>
#include <libdeflate.h>
#include <librsvg/rsvg.h>
#include <webp/decode.h>

#include <png.h>
#include <zlib.h>

// jpeglib.h needs the declarations of stdio.h before it.
#include <jconfig.h>
#include <jpeglib.h>

namespace tarnwick {

namespace {

#define TARNWICK_TEXT(x) #x
// The extra step expands x before # quotes it; TARNWICK_TEXT alone would yield the macro's name,
// not its value.
#define TARNWICK_EXPANDED_TEXT(x) TARNWICK_TEXT(x)

// libwebp packs its version as 0xMMmmpp.
std::string webp_version() {
    const int packed = WebPGetDecoderVersion();
    // Each byte prints in decimal, so 0x010203 gives "1.2.3".
    return std::to_string((packed >> 16) & 0xFF) + "." + std::to_string((packed >> 8) & 0xFF) +
           "." + std::to_string(packed & 0xFF);
}

} // namespace

std::vector<std::pair<std::string, std::string>> RasterLibraryVersions() {
    return {
        {"libpng", png_get_libpng_ver(nullptr)},
        {"zlib", zlibVersion()},
        {"libdeflate", LIBDEFLATE_VERSION_STRING},
        {"libjpeg-turbo", TARNWICK_EXPANDED_TEXT(LIBJPEG_TURBO_VERSION)},
        {"libwebp", webp_version()},
        {"librsvg", LIBRSVG_VERSION},
        {"cairo", cairo_version_string()},
    };
}

} // namespace tarnwick
