// The lint against each platform's own rule: a full-bleed square breaks Android's 66 dp safe
// circle and reaches the corners iOS rounds, a small centred circle breaks nothing, a thin strip is
// letterboxed and lost in its canvas, a tiny bitmap is enlarged; and the rule lists a preset file
// may hold, refused when malformed.

#include "jobs/lint.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/preset.h"
#include "tests/support/error_of.h"

namespace tarnwick::testing {
namespace {

using nlohmann::json;

// An RGBA picture of `colour` (0xRRGGBB) where `inside(x, y)` holds for the pixel's centre in
// units of the picture's longer side, centred on (0, 0); transparent elsewhere.
template <typename Inside>
TPngImage picture(std::int32_t width, std::int32_t height, std::uint32_t colour, Inside inside) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, width, height);
    const double longer = std::max(width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const bool in =
                inside((x + 0.5 - width / 2.0) / longer, (y + 0.5 - height / 2.0) / longer);
            // Scanlines hold blue, green, red.
            image.Scanline(y)[3 * x] = static_cast<std::uint8_t>(colour);
            image.Scanline(y)[3 * x + 1] = static_cast<std::uint8_t>(colour >> 8);
            image.Scanline(y)[3 * x + 2] = static_cast<std::uint8_t>(colour >> 16);
            image.AlphaScanline(y)[x] = in ? 255 : 0;
        }
    }
    return image;
}

const auto kEverywhere = [](double, double) {
    return true;
};
const auto kSmallCircle = [](double x, double y) {
    return x * x + y * y <= 0.25 * 0.25;
};

// What each warning is about, by the words it is told in.
const char* kind_of(const std::string& warning) {
    const std::pair<const char*, const char*> kinds[] = {
        {"safe zone", "safe"},    {"round launcher", "round"}, {"edge of the canvas", "edge"},
        {"enlarged", "size"},     {"not square", "square"},    {"covers", "coverage"},
        {"fades into", "opaque"},
    };
    for (const auto& [words, kind] : kinds) {
        if (warning.find(words) != std::string::npos) {
            return kind;
        }
    }
    return "?";
}

std::vector<std::string> kinds_of(const std::vector<std::string>& warnings) {
    std::vector<std::string> kinds;
    for (const std::string& warning : warnings) {
        kinds.push_back(kind_of(warning));
    }
    return kinds;
}

std::vector<std::string> lint(const std::string& preset, const TPngImage& source,
                              const std::string& background = "#FFFFFF") {
    LintOptions options;
    options.background = background;
    return LintPreset(LoadBuiltInPreset(preset), preset, MeasureLintSource(source, false), options);
}

TEST(Lint, EachPlatformsRuleOnTheTypicalSources) {
    // 1024 px: no preset draws a picture larger than the App Store's 1024 px icon, so the size
    // rule stays quiet except for the tiny source.
    const TPngImage square = picture(1024, 1024, 0x3366CC, kEverywhere);
    const TPngImage circle = picture(1024, 1024, 0x3366CC, kSmallCircle);
    const TPngImage strip = picture(1024, 32, 0x3366CC, kEverywhere);
    const TPngImage tiny = picture(16, 16, 0x3366CC, kSmallCircle);
    using Kinds = std::vector<std::string>;
    const struct {
        const char* source_name;
        const TPngImage& source;
        std::string preset;
        Kinds kinds;
    } cases[] = {
        // Android: the foreground's 66 dp square has its corners 33 sqrt(2) dp from the centre,
        // beyond the 33 dp safe circle; the round icon's circle cuts a full square's corners.
        {"square", square, "android", {"safe", "round"}},
        // iOS rounds every icon's corners; a full square reaches them.
        {"square", square, "ios", {"edge"}},
        // The maskable icon holds the source in the square inscribed in the 40 % circle.
        {"square", square, "web", {}},
        {"square", square, "macos", {}},
        {"square", square, "windows", {}},
        {"square", square, "linux", {}},
        // The Store's large tile at scale-400 is 310 x 4 = 1240 px.
        {"square", square, "msix", {"size"}},
        {"circle", circle, "android", {}},
        {"circle", circle, "ios", {}},
        {"circle", circle, "web", {}},
        {"circle", circle, "macos", {}},
        {"circle", circle, "windows", {}},
        {"circle", circle, "linux", {}},
        // 32 of 1024: 3.1 % of its square, under the 10 % the presets ask for; its ends reach the
        // sides iOS masks.
        {"strip", strip, "android", {"square", "coverage"}},
        {"strip", strip, "ios", {"edge", "square", "coverage"}},
        {"strip", strip, "web", {"square", "coverage"}},
        {"strip", strip, "windows", {"square", "coverage"}},
        {"tiny", tiny, "android", {"size"}},
        {"tiny", tiny, "ios", {"size"}},
        {"tiny", tiny, "web", {"size"}},
        {"tiny", tiny, "macos", {"size"}},
        {"tiny", tiny, "windows", {"size"}},
        {"tiny", tiny, "linux", {"size"}},
        {"tiny", tiny, "msix", {"size"}},
        {"tiny", tiny, "web-minimal", {"size"}},
        {"square", square, "web-minimal", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source_name) + " " + c.preset);
        const std::vector<std::string> warnings = lint(c.preset, c.source);
        EXPECT_EQ(kinds_of(warnings), c.kinds) << ::testing::PrintToString(warnings);
        for (const std::string& warning : warnings) {
            EXPECT_TRUE(warning.starts_with(c.preset + ": ")) << warning;
        }
    }
}

TEST(Lint, WarningsGiveThePlatformsNumbers) {
    const TPngImage square = picture(1024, 1024, 0x3366CC, kEverywhere);
    const auto android = lint("android", square);
    ASSERT_EQ(android.size(), 2u);
    // 33 sqrt(2) / 108 of the side, beyond 33 / 108; the circle leaves out 1 - pi / 4 of a square.
    EXPECT_NE(android[0].find("43.2 %"), std::string::npos) << android[0];
    EXPECT_NE(android[0].find("30.6 %"), std::string::npos) << android[0];
    EXPECT_NE(android[0].find("21.5 % of the logo lies outside"), std::string::npos) << android[0];

    // The largest picture of each set: the App Store's 1024 px icon, the 512 px manifest icon,
    // the ICO's 256 px frame; a 16 px source is enlarged 64, 32 and 16 times.
    const TPngImage tiny = picture(16, 16, 0x3366CC, kSmallCircle);
    const struct {
        std::string preset, drawn, factor;
    } sizes[] = {
        {"ios", "1024 x 1024 px", "64.0 times"},
        {"web", "512 x 512 px", "32.0 times"},
        {"windows", "256 x 256 px", "16.0 times"},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.preset);
        const auto warnings = lint(s.preset, tiny);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("the source is 16 x 16 px"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(s.drawn), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(s.factor), std::string::npos) << warnings[0];
    }

    const auto strip = lint("web", picture(1024, 32, 0x3366CC, kEverywhere));
    EXPECT_NE(strip[0].find("1024 x 32 px, not square"), std::string::npos) << strip[0];
    EXPECT_NE(strip[0].find("top and bottom"), std::string::npos) << strip[0];
    EXPECT_NE(strip[1].find("covers 3.1 %"), std::string::npos) << strip[1];
}

// The App Store icon and the Apple touch icon are flattened: a white logo on a transparent square
// disappears into the default white, not into black; an opaque source has nothing to fill.
TEST(Lint, AFlattenedPictureWarnsWhenTheLogoFadesIntoItsBackground) {
    const TPngImage white = picture(1024, 1024, 0xFFFFFF, kSmallCircle);
    const TPngImage dark = picture(1024, 1024, 0x202020, kSmallCircle);
    const struct {
        const TPngImage& source;
        std::string preset, background;
        bool warns;
    } cases[] = {
        {white, "ios", "#FFFFFF", true},
        {white, "web", "#FFFFFF", true},
        {white, "ios", "#000000", false},
        {white, "android", "#FFFFFF", false},
        {dark, "ios", "#000000", true},
        {dark, "web", "#FFFFFF", false},
        {picture(1024, 1024, 0xFFFFFF, kEverywhere), "web", "#FFFFFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset + " " + c.background);
        const auto warnings = lint(c.preset, c.source, c.background);
        const bool warned = std::any_of(warnings.begin(), warnings.end(), [](const auto& w) {
            return std::string(kind_of(w)) == "opaque";
        });
        EXPECT_EQ(warned, c.warns) << ::testing::PrintToString(warnings);
        if (warned) {
            EXPECT_NE(warnings[0].find("onto " + c.background), std::string::npos) << warnings[0];
        }
    }
}

// With a foreground of its own, Android's safe zone is the foreground's business: the rule
// measures that picture and says so, while the round icon, drawn from the source, stays the
// source's.
TEST(Lint, ALayersRuleMeasuresThatLayersOwnPicture) {
    const TPngImage square = picture(1024, 1024, 0x3366CC, kEverywhere);
    const TPngImage circle = picture(1024, 1024, 0x3366CC, kSmallCircle);
    const Preset android = LoadBuiltInPreset("android");
    const struct {
        const TPngImage& source;
        const TPngImage& foreground;
        std::vector<std::string> kinds;
        bool named;
    } cases[] = {
        {square, circle, {"round"}, false},
        {circle, square, {"safe"}, true},
    };
    for (const auto& c : cases) {
        std::map<std::string, LintSource> layers;
        layers.emplace("foreground", MeasureLintSource(c.foreground, false));
        const auto warnings =
            LintPreset(android, "android", MeasureLintSource(c.source, false), {}, layers);
        EXPECT_EQ(kinds_of(warnings), c.kinds) << ::testing::PrintToString(warnings);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].starts_with("android: the --foreground picture: "), c.named)
            << warnings[0];
    }
}

// An SVG is drawn at each size it is asked for: never enlarged, whatever its own size.
TEST(Lint, AVectorSourceIsNeverEnlarged) {
    const auto warnings =
        LintPreset(LoadBuiltInPreset("ios"), "ios",
                   MeasureLintSource(picture(16, 16, 0x3366CC, kSmallCircle), true), LintOptions{});
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
}

TEST(Lint, RefusesARuleListThatIsNotOneNamingTheField) {
    const struct {
        std::string text, message;
    } cases[] = {
        {R"({})", "f.json: lint must be a list of rules"},
        {R"([3])", "f.json: lint[0] must be a JSON object"},
        {R"([{"source": "s"}])", "f.json: lint[0] misses the field \"rule\""},
        {R"([{"rule": "blur", "source": "s"}])",
         "f.json: lint[0] rule is \"blur\"; it must be circle, edge, size, square, coverage or "
         "opaque"},
        {R"([{"rule": "size"}])", "f.json: lint[0] misses the field \"source\""},
        {R"([{"rule": "size", "source": "s", "padding": 1}])",
         "f.json: lint[0] has an unknown field \"padding\""},
        {R"([{"rule": "circle", "source": "s", "what": "w", "radius": 0.3}])",
         "f.json: lint[0] misses the field \"padding\""},
        {R"([{"rule": "circle", "source": "s", "what": "w", "padding": 0, "radius": 0.3}])",
         "f.json: lint[0] padding must be a number above 0.0 and at most 1.0"},
        {R"([{"rule": "coverage", "source": "s", "what": "w", "share": "x"}])",
         "f.json: lint[0] share must be a number above 0.0 and at most 1.0"},
        {R"([{"rule": "opaque", "source": "s", "what": "w", "share": 0.5}])",
         "f.json: lint[0] misses the field \"contrast\""},
        {R"([{"rule": "edge", "source": "s", "padding": 1}])",
         "f.json: lint[0] misses the field \"what\""},
        {R"([{"rule": "size", "source": "s", "layer": "background"}])",
         "f.json: lint[0] layer is \"background\"; it must be foreground, monochrome, dark or "
         "tinted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of([&] { ParseLintRules(json::parse(c.text), "f.json"); }), c.message);
    }
}

} // namespace
} // namespace tarnwick::testing
