// favicon.svg's text: the document without its comments and processing instructions, everything
// else as it was, character data and CDATA that merely look like them included.

#include "raster/svg_text.h"

#include <string>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Runs whole documents through SvgWithoutCommentsOrInstructions and compares the result exactly,
// so a lost or added byte fails. The cases pair markup that must go with lookalikes that must
// stay, in CDATA, a quoted attribute and a DOCTYPE subset.
TEST(SvgText, LeavesOutCommentsAndInstructionsOnly) {
    const struct {
        const char* what;
        // Whitespace counts: in the first case the line breaks between the declaration, the
        // comment and the root go too, while the one after the root stays.
        std::string text, kept;
    } cases[] = {
        {"declaration and comment before the root",
         "<?xml version=\"1.0\"?>\n<!-- by hand -->\n<svg><g/></svg>\n", "<svg><g/></svg>\n"},
        {"inside the root", "<svg><?pi data?><!-- x --><rect/><!--y--></svg>",
         "<svg><rect/></svg>"},
        {"a comment holding markup", "<svg><!-- <rect/> --></svg>", "<svg></svg>"},
        {"CDATA that looks like both", "<svg><style><![CDATA[ <!-- a --> <?b?> ]]></style></svg>",
         "<svg><style><![CDATA[ <!-- a --> <?b?> ]]></style></svg>"},
        {"an attribute holding > and a quote", "<svg><rect title='a > \"b\"'/></svg>",
         "<svg><rect title='a > \"b\"'/></svg>"},
        {"a DOCTYPE whose subset declares an entity",
         "<!DOCTYPE svg [<!ENTITY c \"red\">]><svg fill=\"&c;\"/>",
         "<!DOCTYPE svg [<!ENTITY c \"red\">]><svg fill=\"&c;\"/>"},
        {"an unterminated comment drops the rest", "<svg/><!-- and so on", "<svg/>"},
        {"nothing but a comment", "<!-- only -->", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SvgWithoutCommentsOrInstructions(c.text), c.kept);
    }
}

} // namespace
} // namespace tarnwick
