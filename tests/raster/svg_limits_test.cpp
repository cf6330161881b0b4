// What an SVG document may ask of librsvg: the checks made before it is handed over (kernels,
// octaves, entities, texts, CSS escapes), the child process every read and draw runs in, and
// how the kind of a source is told past a long prolog.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/source.h"
#include "raster/svg_source.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

// The helpers assemble small SVG documents as strings, and the tests hand them to the steps that
// lie between raw bytes and a drawn picture. SniffSource tells the kind, PrepareSvgText returns a
// reason for refusal or fills in a replacement text, and FindExternalReference looks for CSS that
// points outside the document. VectorSource::FromBytes and OpenSource then run the real reading,
// so a refusal is seen as a thrown Error and an accepted document can be drawn. Nothing is shared
// between the tests.
std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The body goes in verbatim, so a test can place broken or hostile markup. The raw strings here
// use the delimiter ~ because bodies such as url(#f)" contain the )" that would end a plain one.
std::string svg(const std::string& body, const std::string& prolog = {}) {
    return prolog + R"~(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32">)~" + body +
           "</svg>";
}

// A view, not a copy: the string must outlive the use of the span. A temporary argument lasts
// until the end of the full expression.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The order and the number of values are independent, so a case can break one limit alone: order 3
// with 257 values is refused for its values, not its order.
std::string kernel(const std::string& order, std::size_t values) {
    return svg(R"~(<filter id="f"><feConvolveMatrix order=")~" + order + R"~(" kernelMatrix=")~" +
               repeated("1 ", values) +
               R"~("/></filter><rect width="9" height="9" filter="url(#f)"/>)~");
}

// The text is put between double quotes, so it must hold none itself; markup passed in here quotes
// its attributes with apostrophes.
std::string entity(const std::string& name, const std::string& text) {
    return "<!ENTITY " + name + " \"" + text + "\">";
}

// The reason PrepareSvgText gives, or "" when it takes the text.
std::string problem_of(const std::string& text) {
    // Thrown away: these cases look at the verdict only. The octave test checks the rewritten
    // text.
    std::string prepared;
    return PrepareSvgText(text, prepared);
}

TEST(SvgLimits, RefusesWhatLibrsvgCannotDrawInBounds) {
    // Exactly 1000 bytes, which makes the sums below easy: 60 references give 60,000 bytes, under
    // the 65,536 of 64 KiB, and 70 give 70,000, over it. In the multiplying case a is 1000 bytes,
    // b 10,000 and c 100,000, though the document itself stays short.
    const std::string thousand = repeated("ABCDEFGHIJ", 100);
    const std::string doctype = "<!DOCTYPE svg [ " + entity("e", thousand) + " ]>";
    const struct {
        const char* what;
        std::string svg;
        std::string problem; // a part of the message; "" when the text is taken
    } cases[] = {
        {"the largest kernel", kernel("16", 256), ""},
        {"a kernel of order 24", kernel("24", 576),
         "an feConvolveMatrix of order \"24\"; kernels above 16 x 16 are not drawn"},
        {"one side above 16", kernel("3 17", 51), "of order \"3 17\""},
        {"an order written as a real number", kernel(" 2.4e1 ", 1), "of order \"2.4e1\""},
        {"more kernel values than 16 x 16", kernel("3", 257), "of 257 kernel values"},
        {"an order given by an entity",
         svg(R"~(<filter><feConvolveMatrix order="&o;"/></filter>)~",
             "<!DOCTYPE svg [ " + entity("o", "24") + " ]>"),
         "gives the order of an feConvolveMatrix through an entity"},
        {"a kernel spelled out in an entity",
         svg("<filter>&k;</filter>",
             "<!DOCTYPE svg [ " + entity("k", "<feConvolveMatrix order='24'/>") + " ]>"),
         "of order \"24\""},
        {"entities of 60 KB outside a text",
         svg("<desc>" + repeated("&e;", 60) + "</desc>", doctype), ""},
        {"entities of 70 KB", svg("<desc>" + repeated("&e;", 70) + "</desc>", doctype),
         "entities expand to more than 64 KiB of text"},
        {"entities of 70 KB in attributes", svg(repeated(R"~(<g id="&e;"/>)~", 70), doctype),
         "expand to more than 64 KiB"},
        {"entities that multiply",
         svg("<desc>&c;</desc>", "<!DOCTYPE svg [ " + entity("a", thousand) +
                                     entity("b", repeated("&a;", 10)) +
                                     entity("c", repeated("&b;", 10)) + " ]>"),
         "expand to more than 64 KiB"},
        {"an entity that refers to itself",
         svg("<desc>&a;</desc>",
             "<!DOCTYPE svg [ " + entity("a", "x&b;") + entity("b", "&a;y") + " ]>"),
         "The picture's entity \"a\" refers to itself"},
        {"a parameter entity", svg("", "<!DOCTYPE svg [ <!ENTITY % p \"\"> ]>"),
         "declares a parameter entity"},
        {"a parameter entity reference", svg("", "<!DOCTYPE svg [ %p; ]>"),
         "refers to a parameter entity"},
        {"a text of 4096 bytes", svg("<text>" + repeated("abcd", 1024) + "</text>"), ""},
        {"a text of 4097 bytes", svg("<text>" + repeated("abcd", 1024) + "e</text>"),
         "a text of more than 4096 bytes"},
        {"a text made long by its spans",
         svg("<text>" + repeated("<tspan>" + repeated("x", 1000) + "</tspan>", 5) + "</text>"),
         "a text of more than 4096 bytes"},
        {"a text made long in CDATA", svg("<text><![CDATA[" + repeated("<x>", 1400) + "]]></text>"),
         "a text of more than 4096 bytes"},
        {"a text made long by an entity", svg("<text>" + repeated("&e;", 5) + "</text>", doctype),
         "a text of more than 4096 bytes"},
        {"16 texts of 4000 bytes", svg(repeated("<text>" + repeated("x", 4000) + "</text>", 16)),
         ""},
        {"17 texts of 4000 bytes", svg(repeated("<text>" + repeated("x", 4000) + "</text>", 17)),
         "more than 64 KiB of text"},
        {"text outside a text element", svg("<desc>" + repeated("x", 10000) + "</desc>"), ""},
        {"a million ampersands", svg("<desc>" + repeated("&", 1000000) + "</desc>"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty expectation needs its own branch, since searching for "" succeeds in any
        // message and would hide a refusal.
        const std::string problem = problem_of(c.svg);
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            // The loader must refuse the document too, not just the check called on its own.
            EXPECT_THROW(VectorSource::FromBytes(bytes_of(c.svg)), Error);
        }
    }
}

// Each octave adds noise of half the amplitude of the one before, so ten draw what a million
// would, in a hundred-thousandth of the time.
TEST(SvgLimits, TurbulenceOctavesAreClampedToTen) {
    // The two documents differ in the octave count alone, so comparing whole texts also proves
    // that the clamp touches nothing else.
    const auto document = [](const std::string& octaves) {
        return svg(R"~(<filter id="t"><feTurbulence baseFrequency="0.1" numOctaves=")~" + octaves +
                   R"~("/></filter><rect width="32" height="32" filter="url(#t)"/>)~");
    };
    std::string prepared;
    EXPECT_EQ(PrepareSvgText(document("1000000"), prepared), "");
    EXPECT_EQ(prepared, document("10"));
    // The string still holds the text of the call before, so this also shows that it is emptied
    // when nothing needs changing. A caller must then go on with the original text.
    EXPECT_EQ(PrepareSvgText(document("4"), prepared), "");
    EXPECT_EQ(prepared, ""); // drawn as it is

    const std::string many = document("1000000");
    const std::string ten = document("10");
    // Goes through the loader, to show that the picture of the unclamped document matches, pixel
    // for pixel, the one that asks for ten.
    EXPECT_EQ(VectorSource::FromBytes(bytes_of(many))->Draw(24, 24).ToRgba(),
              VectorSource::FromBytes(bytes_of(ten))->Draw(24, 24).ToRgba());
}

TEST(SvgLimits, CssEscapesAreReadAsLibrsvgReadsThem) {
    // A CSS escape is a backslash and up to six hex digits, and one space after them belongs to
    // it: \72 and \000072 with its space are both r, and \75 followed by a space is u. The l after
    // \72 is no hex digit and ends the escape. A backslash before a letter that is no hex digit,
    // as in \r, gives that letter. \23 is #, so that url stays a local reference.
    const struct {
        std::string svg;
        bool refused;
    } cases[] = {
        {svg(R"~(<style>rect{fill:u\72l(x.svg#g)}</style>)~"), true},
        {svg(R"~(<style>rect{fill:u\000072 l(x.svg#g)}</style>)~"), true},
        {svg(R"~(<style>rect{fill:u\rl(x.svg#g)}</style>)~"), true},
        {svg(R"~(<style>@\69mport "x.css";</style>)~"), true},
        {svg(R"~(<style>@\49\4d\50\4f\52\54 "x.css";</style>)~"), true},
        {svg(R"~(<rect style="fill:\75\72\6c(http://example.com/p.svg#g)"/>)~"), true},
        {svg(R"~(<rect fill="\75 rl(p.svg#g)"/>)~"), true},
        // Escapes that stay inside the document.
        {svg(R"~(<style>rect{fill:url(\23 g)}</style>)~"), false},
        {svg(R"~(<rect style="fill:u\72l(#g)"/>)~"), false},
        {svg(R"~(<style>.a\:b{fill:red} .c\\{fill:blue}</style>)~"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.svg);
        const std::string found = FindExternalReference(c.svg);
        EXPECT_EQ(!found.empty(), c.refused) << found;
    }
}

// A document that makes librsvg abort ends its child, not the program: the kernel is hidden from
// the checks behind a character reference, and librsvg panics on it while it reads.
TEST(SvgLimits, AnAbortInsideLibrsvgFailsOnlyThatDocument) {
    // The parser turns &#60; into < when it reads the declaration, so the entity's text becomes an
    // element only where &k; is expanded. Order 21 is above the limit of 16, and 21 x 21 = 441
    // values make the kernel complete.
    const std::string hidden =
        svg(R"~(<filter id="f">&k;</filter><rect width="9" height="9" filter="url(#f)"/>)~",
            "<!DOCTYPE svg [ " +
                entity("k", "&#60;feConvolveMatrix order='21' kernelMatrix='" +
                                repeated("1 ", 441) + "'/>") +
                " ]>");
    // Caught by hand instead of with EXPECT_THROW, so that the whole message can be compared.
    try {
        VectorSource::FromBytes(bytes_of(hidden));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The SVG picture cannot be read: librsvg stopped with \"Aborted\"");
    }
    // The same program must still read and draw after a child has died. The rectangle fills the
    // canvas, so even the last pixel of the 4 x 4 drawing is opaque.
    const auto good = VectorSource::FromBytes(bytes_of(svg(R"~(<rect width="32" height="32"/>)~")));
    const TPngImage drawn = good->Draw(4, 4);
    EXPECT_EQ(drawn.AlphaScanline(3)[3], 255);
}

TEST(SvgLimits, TheKindOfASourceIsToldPastItsProlog) {
    // 200 times 32 bytes, 6400 in all, so the root lies beyond the first 4 KiB.
    const std::string licence = "<!-- " + repeated("Licensed under the terms below. ", 200) + "-->";
    // Also longer than 4 KiB. The lone apostrophe, the ] and the > in the comment, and those in
    // the quoted values, must not be taken for the end of the DOCTYPE.
    const std::string doctype =
        "<!DOCTYPE svg [ <!-- it's \"quoted\" ] > --> " +
        repeated(entity("c", "(c) the authors > all rights [reserved]"), 120) + " ]>";
    // Png is the answer for whatever is not recognised as SVG. An svg tag directly after an html
    // tag still counts, but one 5000 spaces further on does not. A comment or DOCTYPE that never
    // closes swallows the tag after it.
    const struct {
        std::string text;
        SourceKind kind;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n" + licence + "\n" + svg(""), SourceKind::Svg},
        {doctype + "\n" + svg(""), SourceKind::Svg},
        {"\xEF\xBB\xBF" + licence + "<?pi x?>" + doctype + "<svg:svg xmlns:svg=\"x\"/>",
         SourceKind::Svg},
        {licence + "<html>" + repeated(" ", 5000) + "<svg/></html>", SourceKind::Png},
        {licence + "<html><svg/></html>", SourceKind::Svg},
        {"<!-- not closed " + svg(""), SourceKind::Png},
        {"<!DOCTYPE svg [ " + svg(""), SourceKind::Png},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(SniffSource(bytes_of(c.text)), c.kind);
    }
    // From a file, whose first 4 KiB are all licence.
    const std::string path = dir.file("licensed.svg");
    testing::write_text(path, licence + "\n" + svg(R"~(<rect width="32" height="32"/>)~"));
    const Source source = OpenSource(path);
    // Fatal on failure, because the next line uses the vector source.
    ASSERT_TRUE(source.is_vector());
    EXPECT_EQ(source.vector()->width(), 32);
}

} // namespace
} // namespace tarnwick
