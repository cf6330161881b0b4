// The background layer from a picture of its own (--background-image), and the icons that the
// platforms still take as one picture composed from the layers: Android's adaptive icon names
// @mipmap/NAME_background in place of the colour, and every drawable it names is a file in every
// density; the legacy and round icons, and the web's maskable icon, show the background picture
// where the foreground is transparent, the foreground where it is not.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "raster/png_image.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

constexpr ColorValue kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x00FF00;

enum class Picture { Halves, Disc, Square };

// A 240 px picture: red on its left half and blue on its right (Halves), a green disc of a fifth
// of the side on a transparent ground (Disc), or opaque green (Square).
void save_picture(const std::string& path, Picture picture) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, 240, 240);
    for (std::int32_t y = 0; y < 240; ++y) {
        for (std::int32_t x = 0; x < 240; ++x) {
            const double dx = (x + 0.5) / 240 - 0.5, dy = (y + 0.5) / 240 - 0.5;
            const bool in_disc = dx * dx + dy * dy <= 0.2 * 0.2;
            const bool halves = picture == Picture::Halves;
            image.SetPixels(x, y, halves ? (x < 120 ? kRed : kBlue) : kGreen);
            image.AlphaScanline(y)[x] = picture != Picture::Disc || in_disc ? 255 : 0;
        }
    }
    image.SaveToFile(path);
}

// Whether a and b differ by at most a few steps in every channel (the edges are resampled).
bool near(ColorValue a, ColorValue b) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                     static_cast<int>((b >> shift) & 0xFF)) > 8) {
            return false;
        }
    }
    return true;
}

// A side x side 8-bit greyscale PNG (colour type 0), all mid grey.
std::vector<std::uint8_t> grey_png(std::uint32_t side) {
    const auto put32 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
        for (const int shift : {24, 16, 8, 0}) {
            out.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        put32(png, static_cast<std::uint32_t>(data.size()));
        png.insert(png.end(), body.begin(), body.end());
        put32(png,
              static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    std::vector<std::uint8_t> header;
    put32(header, side);
    put32(header, side);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    std::vector<std::uint8_t> rows;
    for (std::uint32_t y = 0; y < side; ++y) {
        rows.push_back(0); // filter None
        rows.insert(rows.end(), side, 128);
    }
    std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(rows.size())));
    uLongf packed_size = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()));
    packed.resize(packed_size);
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

struct Probe {
    double x, y; // shares of the side
    ColorValue colour;
};

TEST(PresetStack, StackedIconsShowTheBackgroundPictureWhereTheForegroundIsClear) {
    TempDir tmp;
    const std::string halves = tmp.file("halves.png"), disc = tmp.file("disc.png");
    save_picture(halves, Picture::Halves);
    save_picture(disc, Picture::Disc);
    // Left and right at mid height lie inside the round icon's circle and outside the disc; the
    // centre is the disc's.
    const std::vector<Probe> halves_under_disc = {
        {0.1, 0.5, kRed}, {0.9, 0.5, kBlue}, {0.5, 0.5, kGreen}};
    const std::vector<Probe> colour_under_disc = {
        {0.1, 0.5, 0x302010}, {0.9, 0.5, 0x302010}, {0.5, 0.5, kGreen}};
    // Android's launchers show the inner 72 dp of the 108 dp layers and the foreground fills the
    // 66 dp safe zone: an opaque foreground leaves 3/72 of each side to the background.
    const std::string square = tmp.file("square.png");
    save_picture(square, Picture::Square);
    const std::vector<Probe> square_in_safe_zone = {{1.0 / 48, 0.5, kRed},
                                                    {0.25, 1.0 / 48, kRed},
                                                    {3.5 / 48, 0.5, kGreen},
                                                    {44.5 / 48, 0.5, kGreen},
                                                    {46.5 / 48, 0.5, kBlue}};
    // The same halves and disc as SVG documents, which the stack draws at the sizes it lays them.
    const std::string halves_svg = tmp.file("halves.svg"), disc_svg = tmp.file("disc.svg");
    write_text(halves_svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\">"
                           "<rect width=\"4\" height=\"8\" fill=\"#FF0000\"/>"
                           "<rect x=\"4\" width=\"4\" height=\"8\" fill=\"#0000FF\"/></svg>\n");
    write_text(disc_svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                         "<circle cx=\"5\" cy=\"5\" r=\"2\" fill=\"#00FF00\"/></svg>\n");
    const struct {
        std::string preset;
        std::string source;
        std::vector<std::string> options;
        std::vector<std::string> files;
        std::vector<Probe> probes;
    } cases[] = {
        {"android",
         disc,
         {"--background-image", halves},
         {"res/mipmap-mdpi/ic_launcher.png", "res/mipmap-xxxhdpi/ic_launcher.png",
          "res/mipmap-hdpi/ic_launcher_round.png", "res/mipmap-xxxhdpi/ic_launcher_round.png"},
         halves_under_disc},
        {"android",
         halves,
         {"--background-image", halves, "--foreground", disc},
         {"res/mipmap-xhdpi/ic_launcher.png", "res/mipmap-xxhdpi/ic_launcher_round.png"},
         halves_under_disc},
        {"android",
         halves,
         {"--foreground", disc, "--background", "#102030"},
         {"res/mipmap-mdpi/ic_launcher.png", "res/mipmap-xxxhdpi/ic_launcher_round.png"},
         colour_under_disc},
        {"android",
         square,
         {"--background-image", halves},
         {"res/mipmap-mdpi/ic_launcher.png", "res/mipmap-xxxhdpi/ic_launcher.png"},
         square_in_safe_zone},
        {"android",
         disc_svg,
         {"--background-image", halves_svg},
         {"res/mipmap-mdpi/ic_launcher.png", "res/mipmap-xxxhdpi/ic_launcher_round.png"},
         halves_under_disc},
        {"web", disc, {"--background-image", halves}, {"icon-maskable-512.png"}, halves_under_disc},
        {"web-minimal",
         halves,
         {"--background-image", halves, "--foreground", disc},
         {"icon-maskable-512.png"},
         halves_under_disc},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = tmp.file("set" + std::to_string(n++));
        std::vector<std::string> args = {"--quiet", "preset", c.preset, c.source, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(joined(args));
        const Result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const std::string& file : c.files) {
            TPngImage image;
            image.LoadFromFile(out + "/" + file);
            for (const Probe& p : c.probes) {
                const auto x = static_cast<std::int32_t>(p.x * image.Width());
                const auto y = static_cast<std::int32_t>(p.y * image.Height());
                EXPECT_TRUE(near(image.Pixels(x, y), p.colour))
                    << file << " at " << x << "," << y << ": " << std::hex << image.Pixels(x, y)
                    << " is not " << p.colour;
                if (image.Header().color_type == COLOR_RGBALPHA) {
                    EXPECT_EQ(image.AlphaScanline(y)[x], 255) << file << " at " << x << "," << y;
                }
            }
        }
    }
}

// The drawables an adaptive icon's XML names, as (TYPE, NAME) of each
// android:drawable="@TYPE/NAME".
std::vector<std::pair<std::string, std::string>> drawables_of(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> found;
    const std::string attribute = "android:drawable=\"@";
    for (std::size_t at = xml.find(attribute); at != std::string::npos;
         at = xml.find(attribute, at)) {
        at += attribute.size();
        const std::size_t slash = xml.find('/', at), quote = xml.find('"', at);
        if (slash == std::string::npos || quote == std::string::npos || slash > quote) {
            ADD_FAILURE() << "a drawable without TYPE/NAME in " << xml;
            break;
        }
        found.emplace_back(xml.substr(at, slash - at), xml.substr(slash + 1, quote - slash - 1));
    }
    return found;
}

TEST(PresetStack, AdaptiveIconNamesOnlyDrawablesThatExistInEveryDensity) {
    TempDir tmp;
    const std::string halves = tmp.file("halves.png"), disc = tmp.file("disc.png");
    save_picture(halves, Picture::Halves);
    save_picture(disc, Picture::Disc);
    // Android's densities and the 108 dp layer's side in each.
    const std::vector<std::pair<std::string, std::int32_t>> densities = {
        {"mdpi", 108}, {"hdpi", 162}, {"xhdpi", 216}, {"xxhdpi", 324}, {"xxxhdpi", 432}};
    const struct {
        std::vector<std::string> options;
        std::string background; // what the adaptive icon's background names
    } cases[] = {
        {{}, "@color/app_background"},
        {{"--foreground", disc}, "@color/app_background"},
        {{"--background-image", halves}, "@mipmap/app_background"},
        {{"--background-image", halves, "--foreground", disc, "--monochrome", disc},
         "@mipmap/app_background"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = tmp.file("set" + std::to_string(n++));
        std::vector<std::string> args = {"--quiet", "preset", "android", disc,
                                         out,       "--name", "app"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(joined(args));
        const Result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const char* xml : {"app.xml", "app_round.xml"}) {
            const std::string text = slurp(out + "/res/mipmap-anydpi-v26/" + xml);
            const auto drawables = drawables_of(text);
            ASSERT_EQ(drawables.size(), 3U) << text;
            EXPECT_EQ("@" + drawables[0].first + "/" + drawables[0].second, c.background) << xml;
            for (const auto& [type, name] : drawables) {
                if (type == "color") {
                    const std::string values = slurp(out + "/res/values/" + name + ".xml");
                    EXPECT_NE(values.find("<color name=\"" + name + "\">"), std::string::npos)
                        << values;
                    continue;
                }
                ASSERT_EQ(type, "mipmap") << xml;
                for (const auto& [density, side] : densities) {
                    const std::string png = out + "/res/mipmap-" + density + "/" + name + ".png";
                    ASSERT_TRUE(std::filesystem::is_regular_file(png)) << png;
                    TPngImage image;
                    image.LoadFromFile(png);
                    EXPECT_EQ(image.Width(), side) << png;
                    EXPECT_EQ(image.Height(), side) << png;
                }
            }
        }
        // Without a background picture no background layer file is left for nothing to name.
        const bool with_picture = c.background.starts_with("@mipmap/");
        EXPECT_EQ(std::filesystem::exists(out + "/res/mipmap-mdpi/app_background.png"),
                  with_picture);
    }
}

TEST(PresetStack, BackgroundImageOnlyWherePresetHasTheLayer) {
    TempDir tmp;
    const std::string halves = tmp.file("halves.png"), out = tmp.file("out");
    save_picture(halves, Picture::Halves);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"preset", "windows", halves, out, "--background-image", halves}, "--background-image: "},
        {{"preset", "ios", halves, out, "--background-image", halves}, "has no background layer"},
        {{"preset", "android", halves, out, "--background-image", ""},
         "--background-image needs a file name"},
        {{"preset", "android", halves, out, "--background-image", tmp.file("none.png")},
         "No such file or directory."},
        {{"icns", halves, tmp.file("a.icns"), "--background-image", halves},
         "--background-image belongs to the preset command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = run_tool(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(PresetStack, APictureTheStackCannotFitStopsTheRunBeforeItsFirstFile) {
    TempDir tmp;
    const std::string disc = tmp.file("disc.png"), grey = tmp.file("grey.png"),
                      out = tmp.file("out");
    save_picture(disc, Picture::Disc);
    // The exact resampler takes RGB and RGBA pictures only: a 16 px grey PNG, which the loader
    // keeps as it is.
    write_bytes(grey, grey_png(16));
    const Result r =
        run_tool({"preset", "android", disc, out, "--background-image", grey, "--filter", "exact"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Cannot stack the layers (" + disc + " over " + grey +
                         "), nothing was written: Only COLOR_RGBALPHA and COLOR_RGB formats are "
                         "supported."),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
} // namespace tarnwick::testing
