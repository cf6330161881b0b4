// An SVG source ships itself: the web sets gain favicon.svg, the checked document without its
// comments and processing instructions, linked before the PNG favicons; a bitmap source gains
// neither. tests/app/check_icon_set.py reads both back by the platform's rules.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

// True when an interpreter path is configured and that interpreter can import PIL. The emptiness
// test comes first so that no shell command is run without a program, and the quotes keep a path
// with spaces in one word.
bool have_pillow() {
    const std::string python = TARNWICK_SYSTEM_PYTHON;
    return !python.empty() &&
           std::system(("'" + python + "' -c 'import PIL' 2>/dev/null").c_str()) == 0;
}

TEST(PresetVector, AnSvgSourceShipsItsOwnFavicon) {
    if (!have_pillow()) {
        GTEST_SKIP() << "no Python with Pillow to read the sets back";
    }
    TempDir tmp;
    const std::string body = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
                             "<circle cx=\"32\" cy=\"32\" r=\"24\" fill=\"#3A6EA5\"/></svg>\n";
    // The circle's position splits the body so that one comment lands inside the root element and
    // another before it. The stream is a temporary, closed at the end of this statement, so the
    // tool reads a complete file.
    std::ofstream(tmp.file("logo.svg"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- drawn by hand -->\n"
        << body.substr(0, body.find("<circle")) << "<!-- the disc -->"
        << body.substr(body.find("<circle"));
    // This rendering is the bitmap source of the third case, hence the assertion before the loop.
    const Result png =
        run_tool({"--quiet", "render", tmp.file("logo.svg"), "64", "64", tmp.file("logo.png")});
    ASSERT_EQ(png.code, 0) << png.err;
    const struct {
        std::string preset, source;
        bool vector;
    } cases[] = {
        {"web", "logo.svg", true},
        {"web-minimal", "logo.svg", true},
        {"web-minimal", "logo.png", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset + " " + c.source);
        // Two cases share the preset web-minimal, so a running number keeps their folders apart:
        // set0, set1, set2.
        const std::string out = tmp.file("set" + std::to_string(n++));
        const Result r = run_tool({"--quiet", "preset", c.preset, tmp.file(c.source), out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(std::filesystem::exists(out + "/favicon.svg"), c.vector);
        if (c.vector) {
            // Byte for byte: the line breaks after the XML declaration and the first comment must
            // go too, while the final one stays.
            EXPECT_EQ(slurp(out + "/favicon.svg"), body);
        }
        std::vector<std::string> check = {CHECK_ICON_SET, c.preset, out, "logo", "#FFFFFF"};
        if (c.vector) {
            check.push_back("vector");
        }
        const Result rules = run_tool(check, TARNWICK_SYSTEM_PYTHON);
        EXPECT_EQ(rules.code, 0) << rules.out << rules.err;
    }
}

} // namespace
} // namespace tarnwick::testing
