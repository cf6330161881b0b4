/*
 * Tests how picture files are opened and how SVG documents are fitted and drawn, mostly by
 * comparing with something outside the program: librsvg and cairo called directly, rsvg-convert,
 * or Pillow. An SVG goes from parse through Fit to Draw, and svg_cases is the shared table of
 * documents, some of which are picked by position. The OpenSource tests write files to a temporary
 * directory and check the kind, the pixels or the exact message. BitmapSources runs the Pillow
 * script once and shares the directory it fills among its tests. Tests that need a missing tool
 * are skipped.
 */
#include "raster/source.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <librsvg/rsvg.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/icon_export.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/svg_source.h"
#include "tests/raster/png_test_util.h"
#include "tests/raster/source_test_util.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::error_of;
using testing::TempDir;

// Copies by the string's own length, so zero bytes inside survive if the caller builds the string
// with an explicit length, as the WebP and EXIF cases do.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::unique_ptr<VectorSource> parse(const std::string& svg) {
    return VectorSource::FromBytes(bytes_of(svg));
}

// ---- the reference: librsvg drawing straight at the size, written by cairo's PNG writer -------

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    // Cairo hands over the PNG in successive pieces, so each one goes at the end. The closure is
    // the vector that librsvg_png passed along.
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The document drawn by librsvg into `rect` of a transparent width x height surface, as the PNG
// cairo writes of it: an independent path through the premultiplied-to-straight conversion.
std::vector<std::uint8_t> librsvg_png(const std::string& svg, std::int32_t width,
                                      std::int32_t height, const TargetFit& rect) {
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. The return
    // below stops the drawing and gives the caller an empty PNG.
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr) {
        g_clear_error(&error);
        return {};
    }
    // Must be set before drawing, since it decides how units such as mm turn into pixels. At 96
    // one inch is 96 pixels.
    rsvg_handle_set_dpi(handle, 96.0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // The viewport scales and places the document within the page. A new cairo image surface
    // starts out transparent, so whatever lies outside this rectangle stays at alpha 0.
    const RsvgRectangle viewport{double(rect.x), double(rect.y), double(rect.width),
                                 double(rect.height)};
    EXPECT_TRUE(rsvg_handle_render_document(handle, cr, &viewport, &error));
    g_clear_error(&error);
    // This drops only the context's reference to the surface. Ours keeps the surface alive for
    // writing and is released after that.
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    cairo_surface_write_to_png_stream(surface, append, &png);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return png;
}

std::vector<std::uint8_t> rgba_of_png(const std::vector<std::uint8_t>& png, std::uint32_t& width,
                                      std::uint32_t& height) {
    return testing::decode_rgba_independently(png, width, height);
}

// ---- SVG fixtures ---------------------------------------------------------------------------

struct SvgCase {
    const char* name;
    const char* svg;
    // False when the document gives only a viewBox. The width and height below are then those of
    // the viewBox, 3 x 1 in no_intrinsic_size.
    bool intrinsic;
    double width; // the size the source reports
    double height;
    // Needs at least one entry: the Pillow test takes front(), and a document without its own size
    // gets its exact drawing size from these.
    std::vector<TargetSize> targets;
};

// Tests below pick entries by position: 0 is square, 2 is no_intrinsic_size and 4 is
// gradient_transparency. Add new cases at the end, or those tests will use another document.
const std::vector<SvgCase>& svg_cases() {
    // Built at the first call and then shared by reference. The ~ in the raw strings is needed
    // because the documents contain a bracket followed by a quote, as in url(#fade), which would
    // end a plain raw string.
    static const std::vector<SvgCase> cases = {
        {"square",
         R"~(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">
              <rect x="2" y="3" width="13" height="11" fill="#33aa77"/>
              <circle cx="11" cy="10" r="6.3" fill="#cc3333" fill-opacity="0.6"/>
            </svg>)~",
         true,
         20,
         20,
         {{16, 16}, {17, 17}, {40, 25}, {1, 1}}},
        {"wide_viewbox",
         R"~(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 400 200">
              <rect width="400" height="200" fill="#1144ee"/>
              <path d="M20 180 L200 20 L380 180 Z" fill="#ffcc00"/>
            </svg>)~",
         true,
         40,
         20,
         {{30, 30}, {31, 17}, {64, 64}}},
        {"no_intrinsic_size",
         R"~(<?xml version="1.0" encoding="UTF-8"?>
            <!-- a comment first -->
            <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3 1">
              <rect width="3" height="1" fill="#222222"/>
              <circle cx="1.5" cy="0.5" r="0.4" fill="#ee8800"/>
            </svg>)~",
         false,
         3,
         1,
         {{24, 24}, {10, 10}, {7, 30}}},
        {"half_pixel_stroke",
         R"~(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
              <line x1="0" y1="4.5" x2="10" y2="4.5" stroke="#000000" stroke-width="1"/>
              <rect x="1.5" y="1.5" width="7" height="7" fill="none" stroke="#0000ff"/>
            </svg>)~",
         true,
         10,
         10,
         {{10, 10}, {16, 16}, {15, 15}}},
        {"gradient_transparency",
         R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
                 width="32" height="32">
              <defs>
                <linearGradient id="fade" x1="0" y1="0" x2="1" y2="1">
                  <stop offset="0" stop-color="#ff0000" stop-opacity="0"/>
                  <stop offset="1" stop-color="#0000ff" stop-opacity="1"/>
                </linearGradient>
                <radialGradient id="glow"><stop offset="0" stop-color="#fff" stop-opacity="0.8"/>
                  <stop offset="1" stop-color="#0f0" stop-opacity="0.1"/></radialGradient>
              </defs>
              <rect width="32" height="32" fill="url(#fade)"/>
              <circle cx="16" cy="16" r="10" fill="url(#glow)"/>
              <use xlink:href="#dot" x="3"/>
              <circle id="dot" cx="4" cy="4" r="2" fill="#808080" opacity="0.5"/>
            </svg>)~",
         true,
         32,
         32,
         {{48, 20}, {32, 32}, {7, 7}}},
    };
    return cases;
}

// wide_viewbox is the telling case: its width and height of 40 x 20 win over a viewBox of 400 x
// 200.
TEST(SvgSource, SizeIsTheIntrinsicSizeOrTheViewBox) {
    for (const SvgCase& c : svg_cases()) {
        SCOPED_TRACE(c.name);
        const auto svg = parse(c.svg);
        EXPECT_EQ(svg->has_intrinsic_size(), c.intrinsic);
        EXPECT_DOUBLE_EQ(svg->width(), c.width);
        EXPECT_DOUBLE_EQ(svg->height(), c.height);
    }
}

TEST(SvgSource, DrawingAtATargetIsLibrsvgDrawingAtThatSize) {
    for (const SvgCase& c : svg_cases()) {
        const auto svg = parse(c.svg);
        for (const TargetSize& target : c.targets) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(target.width) + " x " +
                         std::to_string(target.height));
            // The reference is drawn into this same rectangle, so the test judges the drawing and
            // not the fit. The arithmetic of the fit has its own test, FitOfWholeSizes.
            const TargetFit fit = svg->Fit(target.width, target.height);
            const TPngImage drawn = svg->Draw(target.width, target.height);
            ASSERT_EQ(drawn.Header().color_type, COLOR_RGBALPHA);
            ASSERT_EQ(drawn.Width(), target.width);
            ASSERT_EQ(drawn.Height(), target.height);
            std::uint32_t w = 0;
            std::uint32_t h = 0;
            const auto reference =
                rgba_of_png(librsvg_png(c.svg, target.width, target.height, fit), w, h);
            ASSERT_EQ(w, static_cast<std::uint32_t>(target.width));
            EXPECT_EQ(drawn.ToRgba(), reference);
            // Something was drawn, and only inside the fitted rectangle.
            bool any = false;
            for (std::int32_t y = 0; y < target.height; ++y) {
                for (std::int32_t x = 0; x < target.width; ++x) {
                    const std::uint8_t a = drawn.AlphaScanline(y)[x];
                    const bool inside =
                        x >= fit.x && x < fit.x + fit.width && y >= fit.y && y < fit.y + fit.height;
                    any = any || a != 0;
                    if (!inside) {
                        ASSERT_EQ(a, 0) << x << "," << y;
                    }
                }
            }
            // A fit cut down to a side of 0 has no pixels to draw. A fully transparent result is
            // accepted in that case and in no other.
            EXPECT_TRUE(any || fit.width == 0 || fit.height == 0);
        }
    }
}

TEST(SvgSource, RenderedTargetIsTheDrawingEncoded) {
    const auto svg = parse(svg_cases()[4].svg);
    // The last argument asks for the icon. With true it must equal EncodeIcon of the same drawing,
    // and with false it stays empty.
    const RenderedTarget target = RenderVectorTarget(*svg, 48, 20, true);
    const TPngImage drawn = svg->Draw(48, 20);
    EXPECT_EQ(target.image->ToRgba(), drawn.ToRgba());
    EXPECT_EQ(target.png, EncodePng(drawn));
    EXPECT_EQ(target.icon, EncodeIcon(drawn));
    EXPECT_TRUE(RenderVectorTarget(*svg, 8, 8, false).icon.empty());
}

// librsvg's own command-line drawer, asked for the document at the fitted size on a page of the
// target's size: not a line of our code on its side.
TEST(SvgSource, DrawingMatchesRsvgConvert) {
    if (testing::rsvg_convert().empty()) {
        GTEST_SKIP() << "rsvg-convert is not installed";
    }
    TempDir dir;
    for (const SvgCase& c : svg_cases()) {
        const auto svg = parse(c.svg);
        testing::write_text(dir.file("in.svg"), c.svg);
        for (const TargetSize& target : c.targets) {
            const TargetFit fit = svg->Fit(target.width, target.height);
            // Where the fit truncated the aspect ratio, rsvg-convert would stretch the drawing;
            // compare only where the fitted size has the document's own ratio.
            if (fit.width == 0 || fit.height == 0 ||
                std::abs(fit.width * c.height - fit.height * c.width) > 1e-9) {
                // For example, 40 x 20 in 31 x 17 fits as 31 x 15, and 31 x 20 - 15 x 40 = 20, so
                // it is skipped. In 30 x 30 it fits as 30 x 15 and the difference is 0, so it is
                // compared.
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(target.width) + " x " +
                         std::to_string(target.height));
            const std::string out = dir.file("out.png");
            // -w and -h size the drawing, the page options size the whole picture, and --left and
            // --top place the one in the other. The command is asserted because out.png is reused:
            // after a failed run the lines below could read the picture of the previous target.
            ASSERT_TRUE(testing::run_command(
                testing::quoted(testing::rsvg_convert()) + " -w " + std::to_string(fit.width) +
                " -h " + std::to_string(fit.height) + " --page-width " +
                std::to_string(target.width) + " --page-height " + std::to_string(target.height) +
                " --left " + std::to_string(fit.x) + " --top " + std::to_string(fit.y) + " -o " +
                testing::quoted(out) + " " + testing::quoted(dir.file("in.svg"))));
            std::uint32_t w = 0;
            std::uint32_t h = 0;
            const auto reference = rgba_of_png(testing::read_bytes(out), w, h);
            ASSERT_EQ(w, static_cast<std::uint32_t>(target.width));
            ASSERT_EQ(h, static_cast<std::uint32_t>(target.height));
            EXPECT_EQ(svg->Draw(target.width, target.height).ToRgba(), reference);
        }
    }
}

// Exact mode: the document drawn once at its own size, then the exact pipeline, gives the same
// bytes as a PNG of that drawing going through the PNG pipeline.
TEST(SvgSource, ExactModeIsThePngPipelineOverTheDrawing) {
    for (const SvgCase& c : svg_cases()) {
        SCOPED_TRACE(c.name);
        const auto svg = parse(c.svg);
        // Documents with their own size are drawn at that size whatever the targets are.
        // no_intrinsic_size is drawn at 24 x 8, the largest fit among its targets.
        const TargetSize size = ExactDrawingSize(*svg, c.targets);
        std::vector<std::uint8_t> png;
        if (c.intrinsic) {
            EXPECT_EQ(size.width, static_cast<std::int32_t>(c.width));
            EXPECT_EQ(size.height, static_cast<std::int32_t>(c.height));
        }
        png = librsvg_png(c.svg, size.width, size.height, svg->Fit(size.width, size.height));
        TPngImage from_png;
        from_png.LoadFromMemory(png);
        // One drawing serves every target. Both sides then go through RenderToBytes, so a
        // difference can come only from the drawing or from reading the PNG back.
        const TPngImage drawn = DrawForExact(*svg, c.targets);
        for (const TargetSize& target : c.targets) {
            if (target.width == 1 || size.width == 1 || size.height == 1) {
                continue; // the exact resampler refuses one-pixel sources; tested elsewhere
            }
            SCOPED_TRACE(std::to_string(target.width) + " x " + std::to_string(target.height));
            EXPECT_EQ(RenderToBytes(drawn, target.width, target.height),
                      RenderToBytes(from_png, target.width, target.height));
        }
    }
}

TEST(SvgSource, ExactDrawingSizeWithoutAnIntrinsicSizeIsTheLargestFit) {
    const auto svg = parse(svg_cases()[2].svg); // viewBox 3 x 1
    const std::vector<TargetSize> targets = {{24, 24}, {10, 10}, {7, 30}, {48, 9}};
    // Fits: 24 x 8, 10 x 3, 7 x 2, 27 x 9; the last is the largest.
    const TargetSize size = ExactDrawingSize(*svg, targets);
    // The 48 x 9 target is bound by its height: 9 x 3 = 27 columns, more than the 24 that the 24 x
    // 24 target allows.
    EXPECT_EQ(size.width, 27);
    EXPECT_EQ(size.height, 9);
    EXPECT_EQ(DrawForExact(*svg, targets).ToRgba(), svg->Draw(27, 9).ToRgba());
    // Without a size of its own and without targets there is nothing to derive a size from, so
    // this must be an error and not a default.
    EXPECT_EQ(error_of([&] { ExactDrawingSize(*svg, {}); }),
              "An SVG picture without a width and height needs a target size");
    // With an intrinsic size the targets do not matter.
    const auto square = parse(svg_cases()[0].svg);
    EXPECT_EQ(ExactDrawingSize(*square, targets).width, 20);
}

TEST(SvgSource, OurPngOfADrawingReadsTheSameInPillow) {
    if (testing::pillow_python().empty()) {
        GTEST_SKIP() << "Debian's python3 with Pillow is not installed";
    }
    TempDir dir;
    for (const SvgCase& c : svg_cases()) {
        SCOPED_TRACE(c.name);
        const auto svg = parse(c.svg);
        const TargetSize target = c.targets.front();
        const TPngImage drawn = svg->Draw(target.width, target.height);
        testing::write_bytes(dir.file("drawn.png"), EncodePng(drawn));
        // The decode command reads the PNG with Pillow and leaves a dump at the second path, which
        // read_rgba_dump turns into a size and pixels. Asserting it keeps a failed run from
        // leading to a read of a missing or earlier dump.
        ASSERT_TRUE(testing::run_command(
            testing::quoted(testing::pillow_python()) + " " +
            testing::quoted(TARNWICK_TEST_SOURCE_DIR "/pillow_decode.py") + " decode " +
            testing::quoted(dir.file("drawn.png")) + " " + testing::quoted(dir.file("out.rgba"))));
        const testing::Rgba pillow = testing::read_rgba_dump(dir.file("out.rgba"));
        EXPECT_EQ(pillow.width, static_cast<std::uint32_t>(target.width));
        EXPECT_EQ(pillow.height, static_cast<std::uint32_t>(target.height));
        EXPECT_EQ(pillow.pixels, drawn.ToRgba());
    }
}

TEST(SvgSource, FitOfWholeSizesIsFitToTarget) {
    // The sizes mix equal, uneven and extreme ratios, up to 65535 x 1. With such ratios, two ways
    // of computing a truncated fit most easily end up a pixel apart.
    for (std::int32_t sw : {1, 2, 3, 7, 16, 100, 333, 65535}) {
        for (std::int32_t sh : {1, 2, 5, 9, 16, 99, 1000, 65535}) {
            for (auto [tw, th] : {std::pair{16, 16}, {17, 5}, {1, 1}, {640, 480}, {7, 1000}}) {
                const TargetFit a = FitToTarget(sw, sh, tw, th);
                const TargetFit b = FitSizeToTarget(sw, sh, tw, th);
                ASSERT_EQ(a.width, b.width) << sw << "x" << sh << " in " << tw << "x" << th;
                ASSERT_EQ(a.height, b.height);
                ASSERT_EQ(a.x, b.x);
                ASSERT_EQ(a.y, b.y);
            }
        }
    }
}

TEST(SvgSource, RefusedDrawingSizes) {
    const auto svg = parse(svg_cases()[0].svg);
    const std::string too_small = "Invalid target size 0 x 5: width and height must be at least 1";
    EXPECT_EQ(error_of([&] { svg->Draw(0, 5); }), too_small);
    EXPECT_EQ(error_of([&] { svg->Draw(-3, 5); }),
              "Invalid target size -3 x 5: width and height must be at least 1");
    // 40000 x 2 is only 80000 pixels, so this case meets the limit on a side and not the one on
    // the pixel count.
    EXPECT_EQ(error_of([&] { svg->Draw(40000, 2); }),
              "Cannot draw an SVG picture of 40000 x 2: at most 32767 pixels a side are "
              "supported");
    // Both sides are below 32767 here, but 20000 x 20000 is 400000000 pixels, above the 268435456
    // allowed.
    EXPECT_EQ(error_of([&] { svg->Draw(20000, 20000); }),
              "Image size 20000 x 20000 is too large: at most 268435456 pixels are supported");
    // The size to be fitted is the divisor, so a side of 0 is reported as a division by zero.
    EXPECT_EQ(error_of([] { FitSizeToTarget(0, 1, 5, 5); }), "Division by zero");
}

// librsvg on its own, given bytes with no base file, draws no outside file: the refusal below is
// for the user's sake, not the only guard.
TEST(SvgSource, LibrsvgWithoutABaseFileLoadsNoOutsideFile) {
    TempDir dir;
    TPngImage red;
    red.CreateBlank(COLOR_RGB, 8, 4, 4);
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 4; ++x) {
            red.SetPixels(x, y, 0x0000FF);
        }
    }
    // The picture really exists and is opaque red, so an image element that loaded it would leave
    // bytes other than 0 in the result.
    red.SaveToFile(dir.file("red.png"));
    // The same file is named as a file URL, as an absolute path and as a bare name, since a loader
    // could treat each form differently.
    for (const std::string& href :
         {"file://" + dir.file("red.png"), dir.file("red.png"), std::string("red.png")}) {
        SCOPED_TRACE(href);
        const std::string svg = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)~"
                                R"~(<image href=")~" +
                                href + R"~(" width="8" height="8"/></svg>)~";
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        const auto rgba = rgba_of_png(librsvg_png(svg, 8, 8, {8, 8, 0, 0}), w, h);
        // Has to come before the check for zeros: all_of is true for an empty vector, which is
        // what a failed drawing could produce.
        ASSERT_EQ(rgba.size(), 8u * 8 * 4);
        EXPECT_TRUE(std::all_of(rgba.begin(), rgba.end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_NE(FindExternalReference(svg), "");
    }
}

// Nor does it define an external entity, base file or not: the document fails to parse.
TEST(SvgSource, LibrsvgDefinesNoExternalEntity) {
    TempDir dir;
    // The part exists and is well formed, so the failure below cannot be blamed on a missing or
    // broken file.
    testing::write_text(dir.file("part.xml"), R"~(<rect width="8" height="8" fill="red"/>)~");
    const std::string svg = "<!DOCTYPE svg [ <!ENTITY r SYSTEM \"file://" + dir.file("part.xml") +
                            "\"> ]><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" "
                            "height=\"8\">&r;</svg>";
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    EXPECT_EQ(handle, nullptr);
    // Reached only if the parse succeeds against expectation; the handle is then released so that
    // the failing test does not leak it.
    if (handle != nullptr) {
        g_object_unref(handle);
    }
    g_clear_error(&error);
    EXPECT_NE(FindExternalReference(svg), "");
}

// Draws from several threads take turns on the one librsvg handle and agree with a lone draw.
TEST(SvgSource, DrawsFromSeveralThreads) {
    const auto svg = parse(svg_cases()[4].svg);
    const std::vector<std::uint8_t> alone = svg->Draw(33, 21).ToRgba();
    // Sized before the threads start, because each thread holds a reference to its own element and
    // a growing vector would move them.
    std::vector<std::vector<std::uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // Capturing result by reference binds to the vector element, not to the loop variable, so
        // each thread goes on writing to its own slot.
        threads.emplace_back([&svg, &result] {
            // Several draws per thread make it likelier that they overlap. The last one is kept
            // for the comparison.
            for (int i = 0; i < 5; ++i) {
                result = svg->Draw(33, 21).ToRgba();
            }
        });
    }
    for (auto& thread : threads) {
        // Joining comes before the results are read. It also keeps svg and results alive for as
        // long as a thread uses them.
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, alone);
    }
}

TEST(SvgSource, OutsideReferences) {
    struct Case {
        const char* svg;
        bool refused;
    };
    // The refused rows cover href, url() in attributes and in style text, @import, stylesheet
    // instructions, external entities and xi:include. One row writes the f of file: as a character
    // reference, and another uses an entity that is not defined. References to # names and data:
    // URLs pass.
    const Case cases[] = {
        {R"~(<svg><image href="file:///etc/hostname"/></svg>)~", true},
        {R"~(<svg><image xlink:href="http://example.com/a.png"/></svg>)~", true},
        {R"~(<svg><image HREF="x"/><image svg:href='pic.png'/></svg>)~", true},
        {R"~(<svg><use href="other.svg#part"/></svg>)~", true},
        {R"~(<svg><image href="&#102;ile:///etc/passwd"/></svg>)~", true},
        {R"~(<svg><image href="&where;"/></svg>)~", true},
        {R"~(<svg><rect fill="url(paint.svg#g)"/></svg>)~", true},
        {R"~(<svg><rect style="fill: url( 'http://x/y#g' )"/></svg>)~", true},
        {R"~(<svg><style>rect { fill: url(other.svg#p) }</style></svg>)~", true},
        {R"~(<svg><style><![CDATA[ @import "x.css"; ]]></style></svg>)~", true},
        {R"~(<?xml-stylesheet type="text/css" href="style.css"?><svg/>)~", true},
        {R"~(<!DOCTYPE svg [ <!ENTITY e SYSTEM "file:///etc/passwd"> ]><svg>&e;</svg>)~", true},
        {R"~(<svg><xi:include href="other.svg"/></svg>)~", true},
        // Inside the document, data: URLs, hyperlinks, comments, text and an external DTD that
        // nothing loads.
        {R"~(<svg><use href="#a"/><use xlink:href=" #b "/><rect fill="url(#g)"/></svg>)~", false},
        {R"~(<svg><image href="data:image/png;base64,iVBOR"/><a href="https://x.org">t</a></svg>)~",
         false},
        {R"~(<svg><!-- <image href="x.png"/> --><text>url(x.png) @import</text></svg>)~", false},
        {R"~(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN"
             "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [ <!ENTITY ns "http://a/"> ]>
             <svg xmlns:x="&ns;"><style>rect { fill: url(#g) }</style></svg>)~",
         false},
        {R"~(<svg><rect style="fill:url(&quot;#g&quot;)"/></svg>)~", false},
        // Damaged text is left to librsvg, which refuses it.
        {R"~(<svg><image href="x)~", false},
        {"<", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svg);
        // The function returns the reference it found, or an empty string if there is none. The
        // text is printed on failure to show what was matched.
        const std::string found = FindExternalReference(c.svg);
        EXPECT_EQ(!found.empty(), c.refused) << found;
    }
}

// ---- opening files ---------------------------------------------------------------------------

TEST(OpenSource, RefusedSvgFilesNameTheFileAndTheReason) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* svg;
        // The expected text after the fixed start, which names the file. The two together must
        // equal the whole message.
        const char* reason;
    };
    // A size that fits an integer is quoted as written, 100000 x 10, while 1e30 is reported as
    // 65536, just past the limit. In huge_pixel_count each side is allowed and only the product,
    // 400000000, is too large.
    const Case cases[] = {
        {"external_image",
         R"~(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)~"
         R"~(<image href="file:///etc/hostname" width="8" height="8"/></svg>)~",
         "The picture refers to the outside resource \"file:///etc/hostname\"; only its own "
         "elements and data: URLs may be referenced"},
        {"huge_declared_size",
         R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="10"/>)~",
         "Image size 100000 x 10 is too large: width and height must be below 65536"},
        {"huge_pixel_count",
         R"~(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"/>)~",
         "Image size 20000 x 20000 is too large: at most 268435456 pixels are supported"},
        {"absurd_size", R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1e30" height="1e30"/>)~",
         "Image size 65536 x 65536 is too large: width and height must be below 65536"},
        {"no_size", R"~(<svg xmlns="http://www.w3.org/2000/svg"><rect width="3"/></svg>)~",
         "The picture gives neither a width and height in pixels nor a viewBox, so its size is "
         "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".svg");
        testing::write_text(path, c.svg);
        EXPECT_EQ(error_of([&] { OpenSource(path); }),
                  "Invalid SVG file \"" + path + "\". " + c.reason);
    }
    // librsvg's own words for text that is not XML, after our prefix.
    const std::string path = dir.file("malformed.svg");
    testing::write_text(path, R"~(<svg xmlns="http://www.w3.org/2000/svg"><rect></svg>)~");
    const std::string malformed = error_of([&] { OpenSource(path); });
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text.
    EXPECT_EQ(malformed.rfind("Invalid SVG file \"" + path + "\". ", 0), 0u) << malformed;
    // More than five characters must follow the start, which shows that a reason was passed on
    // without fixing librsvg's wording.
    EXPECT_GT(malformed.size(), ("Invalid SVG file \"" + path + "\". ").size() + 5);
    // Bytes opened without a name have no file to mention, so the message begins with the general
    // form.
    EXPECT_EQ(error_of([&] {
                  OpenSourceFromMemory(bytes_of("<svg><rect></svg>"));
              }).rfind("Invalid SVG image. ", 0),
              0u);
}

TEST(OpenSource, SniffsByContent) {
    struct Case {
        std::vector<std::uint8_t> head;
        SourceKind kind;
    };
    // Png is also the answer for anything unrecognised, such as HTML, plain text, a RIFF file that
    // is not WebP, or no bytes at all. The SVG rows show that a byte order mark, spaces and an XML
    // declaration may come before the root element, but other text may not. The RIFF strings carry
    // an explicit length of 16 because they contain zero bytes.
    const Case cases[] = {
        {{137, 80, 78, 71, 13, 10, 26, 10}, SourceKind::Png},
        {{0xFF, 0xD8, 0xFF, 0xE0}, SourceKind::Jpeg},
        {bytes_of(std::string("RIFF\x10\0\0\0WEBPVP8L", 16)), SourceKind::Webp},
        {bytes_of(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), SourceKind::Png},
        {bytes_of("<svg/>"), SourceKind::Svg},
        {bytes_of("\xEF\xBB\xBF\n  <?xml version=\"1.0\"?><svg/>"), SourceKind::Svg},
        {bytes_of("<html><body/></html>"), SourceKind::Png},
        {bytes_of("text <svg"), SourceKind::Png},
        {{}, SourceKind::Png},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SniffSource(c.head), c.kind)
            << std::string(c.head.begin(), c.head.end()).substr(0, 20);
    }
}

// A PNG keeps going through the PNG loader: the same picture and the same messages.
TEST(OpenSource, PngIsThePngLoader) {
    TempDir dir;
    testing::PngFixture fixture;
    fixture.width = 5;
    fixture.height = 3;
    fixture.color_type = 3;
    fixture.bit_depth = 4;
    fixture.palette = {{1, 2, 3}, {200, 100, 50}, {9, 9, 9}};
    // Two alpha values for three colours: in a PNG the entries left out are opaque, so the third
    // colour has alpha 255.
    fixture.palette_alpha = {0, 128};
    fixture.samples = testing::noise_samples(fixture, 7);
    const std::string good = dir.file("good.png");
    testing::write_bytes(good, testing::write_fixture_png(fixture));
    const Source source = OpenSource(good);
    ASSERT_FALSE(source.is_vector());
    EXPECT_EQ(source.kind(), SourceKind::Png);
    TPngImage loaded;
    loaded.LoadFromFile(good);
    // A PNG keeps its own colour type, here a palette, whereas the JPEG and WebP sources tested
    // below come as COLOR_RGBALPHA.
    EXPECT_EQ(source.bitmap()->Header().color_type, 3);
    EXPECT_EQ(source.bitmap()->ToRgba(), loaded.ToRgba());

    std::vector<std::uint8_t> cut = testing::write_fixture_png(fixture);
    // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the last 8 bytes of the
    // chunk before it.
    cut.resize(cut.size() - 20);
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> bad = {
        {"empty.png", {}},
        {"text.png", bytes_of("hello")},
        {"cut.png", cut},
    };
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        testing::write_bytes(path, bytes);
        TPngImage image;
        // The expected text is taken from the loader itself, so the test demands equal messages
        // without fixing their wording. Opening the same bytes from memory under that path must
        // give the same text too.
        const std::string expected = error_of([&] { image.LoadFromFile(path); });
        EXPECT_EQ(error_of([&] { OpenSource(path); }), expected);
        EXPECT_EQ(error_of([&] { OpenSourceFromMemory(bytes, path); }), expected);
    }
    EXPECT_EQ(error_of([&] { OpenSource(dir.file("missing.png")); }),
              "Cannot open file \"" + dir.file("missing.png") + "\". No such file or directory");
    // A directory can be opened for reading on Linux, so its refusal is checked separately from
    // that of a missing file.
    EXPECT_EQ(error_of([&] { OpenSource(dir.path().string()); }),
              "Cannot open file \"" + dir.path().string() + "\". Is a directory");
    const std::string fifo = dir.file("fifo");
    // Asserted because without the pipe the next check would meet a missing file and fail for the
    // wrong reason.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Refused without waiting for a writer that never comes.
    EXPECT_EQ(error_of([&] { OpenSource(fifo); }),
              "Cannot open file \"" + fifo + "\". Not a regular file");
}

// ---- JPEG and WebP against Pillow ------------------------------------------------------------

class BitmapSources : public ::testing::Test {
protected:
    // Runs once before the suite's first test and has the script write the pictures along with
    // their expected pixels. Without Pillow dir_ stays null, and SetUp skips each test before its
    // body can use it.
    static void SetUpTestSuite() {
        if (testing::pillow_python().empty()) {
            return;
        }
        dir_ = new TempDir();
        // The outcome is only recorded here. SetUp turns a failure into a failed test, so each
        // test reports it and none reads a half-filled directory.
        made_ = testing::run_command(testing::quoted(testing::pillow_python()) + " " +
                                     testing::quoted(TARNWICK_TEST_SOURCE_DIR "/pillow_decode.py") +
                                     " fixtures " + testing::quoted(dir_->path().string()));
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also works when Pillow was missing and no
        // directory was made.
        delete dir_;
        dir_ = nullptr;
    }
    // Neither a skip nor a failed ASSERT here lets the test body run, so the bodies can use dir_
    // without checking it.
    void SetUp() override {
        if (testing::pillow_python().empty()) {
            GTEST_SKIP() << "Debian's python3 with Pillow is not installed";
        }
        ASSERT_TRUE(made_) << "pillow_decode.py fixtures failed";
    }

    static void expect_same_as_pillow(const std::string& name, SourceKind kind) {
        SCOPED_TRACE(name);
        const std::string path = dir_->file(name);
        const Source source = OpenSource(path);
        EXPECT_EQ(source.kind(), kind);
        ASSERT_FALSE(source.is_vector());
        const TPngImage& image = *source.bitmap();
        // Grey and opaque pictures must come as 8-bit RGBA as well, which lets one comparison with
        // Pillow's dump serve every file.
        EXPECT_EQ(image.Header().color_type, COLOR_RGBALPHA);
        EXPECT_EQ(image.Header().bit_depth, 8);
        // The script leaves each picture's expected pixels beside it, under the same name with
        // .rgba added.
        const testing::Rgba pillow = testing::read_rgba_dump(path + ".rgba");
        EXPECT_EQ(static_cast<std::uint32_t>(image.Width()), pillow.width);
        EXPECT_EQ(static_cast<std::uint32_t>(image.Height()), pillow.height);
        EXPECT_EQ(image.ToRgba(), pillow.pixels);
    }

    static inline TempDir* dir_ = nullptr;
    static inline bool made_ = false;
};

TEST_F(BitmapSources, JpegEveryExifOrientationAsPillow) {
    // EXIF defines the values 1 to 8. Those from 5 upwards swap width and height, so comparing the
    // size matters as much as comparing the pixels.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        expect_same_as_pillow("orientation" + std::to_string(orientation) + ".jpg",
                              SourceKind::Jpeg);
    }
    // 6: the stored 13 x 7 picture is turned a quarter clockwise.
    const Source turned = OpenSource(dir_->file("orientation6.jpg"));
    EXPECT_EQ(turned.bitmap()->Width(), 7);
    EXPECT_EQ(turned.bitmap()->Height(), 13);
}

TEST_F(BitmapSources, JpegProgressiveAndGreyAsPillow) {
    expect_same_as_pillow("progressive.jpg", SourceKind::Jpeg);
    expect_same_as_pillow("grey.jpg", SourceKind::Jpeg);
}

TEST_F(BitmapSources, WebpAsPillow) {
    expect_same_as_pillow("lossless.webp", SourceKind::Webp);
    expect_same_as_pillow("lossy_alpha.webp", SourceKind::Webp);
    expect_same_as_pillow("lossy.webp", SourceKind::Webp);
    // Lossless with alpha gives back exactly the pixels that were saved.
    EXPECT_EQ(OpenSource(dir_->file("lossless.webp")).bitmap()->ToRgba(),
              testing::read_rgba_dump(dir_->file("lossless.webp.pattern")).pixels);
}

TEST_F(BitmapSources, DamagedFilesNameTheFile) {
    struct Case {
        const char* from;
        std::size_t keep; // bytes kept of the good file
        const char* message_start;
    };
    // Even the shortest cuts keep the mark of their format: three bytes for a JPEG, and for a WebP
    // the twelve that hold RIFF, a length and WEBP. The message must therefore name that format
    // and not PNG.
    const Case cases[] = {
        {"orientation1.jpg", 300, "Invalid JPEG file \""},
        {"orientation1.jpg", 3, "Invalid JPEG file \""},
        {"lossless.webp", 30, "Invalid WebP file \""},
        {"lossless.webp", 12, "Invalid WebP file \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " cut to " + std::to_string(c.keep));
        std::vector<std::uint8_t> bytes = testing::read_bytes(dir_->file(c.from));
        bytes.resize(c.keep);
        const std::string path = dir_->file("cut");
        testing::write_bytes(path, bytes);
        const std::string message = error_of([&] { OpenSource(path); });
        // Just the start is compared, since the reason after it depends on how far the decoder
        // got.
        EXPECT_EQ(message.rfind(c.message_start + path + "\". ", 0), 0u) << message;
    }
}

// A JPEG's declared size is judged on its header, before libjpeg or we allocate for it.
TEST_F(BitmapSources, JpegDeclaredSizes) {
    const std::vector<std::uint8_t> good = testing::read_bytes(dir_->file("orientation1.jpg"));
    std::size_t sof = 0;
    // Looks for the marker of a baseline or extended frame header, starting after the two-byte
    // start of image. The bound keeps i + 8, the last byte patched below, inside the file. 0 can
    // stand for not found because the search begins at 2.
    for (std::size_t i = 2; i + 9 < good.size(); ++i) {
        if (good[i] == 0xFF && (good[i + 1] == 0xC0 || good[i + 1] == 0xC1)) {
            sof = i;
            break;
        }
    }
    ASSERT_NE(sof, 0u);
    struct Case {
        std::uint16_t width, height;
        std::string reason;
    };
    // 30000 x 30000 is 900000000 pixels and breaks the limit. 20000 x 10000 is 200000000, which
    // the limit allows, so it must be refused by comparing it with the length of the file.
    const Case cases[] = {
        {30000, 30000,
         "Image size 30000 x 30000 is too large: at most 268435456 pixels are supported"},
        {20000, 10000, "The file is too small for an image of 20000 x 10000"},
        {0, 7, "Invalid image size 0 x 7: width and height must be at least 1"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        // After the marker come a two-byte length and a one-byte precision, so the height starts
        // at offset 5 and the width at 7, each high byte first. 20000 is 0x4E20 and is stored as
        // 4E 20.
        bytes[sof + 5] = static_cast<std::uint8_t>(c.height >> 8);
        bytes[sof + 6] = static_cast<std::uint8_t>(c.height);
        bytes[sof + 7] = static_cast<std::uint8_t>(c.width >> 8);
        bytes[sof + 8] = static_cast<std::uint8_t>(c.width);
        const std::string path = dir_->file("sized.jpg");
        testing::write_bytes(path, bytes);
        const std::string message = error_of([&] { OpenSource(path); });
        // libjpeg refuses a width of 0 in its own words.
        if (c.width == 0) {
            EXPECT_EQ(message.rfind("Invalid JPEG file \"" + path + "\". ", 0), 0u) << message;
        } else {
            EXPECT_EQ(message, "Invalid JPEG file \"" + path + "\". " + c.reason);
        }
    }
}

// ---- the EXIF orientation tag ----------------------------------------------------------------

std::vector<std::uint8_t> exif(bool big_endian, std::uint16_t tag, std::uint16_t type,
                               std::uint32_t count, std::uint16_t value, std::size_t cut = 0) {
    // Builds 44 bytes: a 6-byte identifier, an 8-byte TIFF header, a 2-byte entry count, two
    // 12-byte entries and a 4-byte link to the next directory. Callers vary the second entry, and
    // cut, at most 44, removes bytes from the end.
    std::vector<std::uint8_t> out = bytes_of(std::string("Exif\0\0", 6));
    const auto put16 = [&](std::uint16_t v) {
        if (big_endian) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        } else {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    };
    // Both the order of the halves and the bytes within them follow the chosen order: 8 becomes 00
    // 00 00 08 in big endian and 08 00 00 00 in little endian.
    const auto put32 = [&](std::uint32_t v) {
        if (big_endian) {
            put16(static_cast<std::uint16_t>(v >> 16));
            put16(static_cast<std::uint16_t>(v));
        } else {
            put16(static_cast<std::uint16_t>(v));
            put16(static_cast<std::uint16_t>(v >> 16));
        }
    };
    // MM announces big endian and II little endian. The letters are pushed as single bytes because
    // they must read the same in either order.
    out.push_back(big_endian ? 'M' : 'I');
    out.push_back(big_endian ? 'M' : 'I');
    put16(42);
    // The offset of the directory counts from the byte order mark, not from the start of the
    // segment, so 8 means right after this header.
    put32(8);
    put16(2); // two entries: another tag first
    // A complete entry of another kind, so a reader has to step over 12 bytes to reach the tag
    // under test.
    put16(0x010F);
    put16(2);
    put32(4);
    put32(0);
    put16(tag);
    put16(type);
    put32(count);
    // A SHORT fills the first two bytes of the four-byte value field in both orders, so the
    // padding follows it. In big endian 8 is stored as 00 08 00 00, and reading all four bytes as
    // one number would give 524288.
    put16(value);
    put16(0);
    put32(0);
    // A cut of 5 takes the link and the last byte of the second entry, leaving 39 bytes. A cut of
    // 30 leaves 14, which is the header with no directory behind it.
    out.resize(out.size() - cut);
    return out;
}

TEST(ExifOrientation, ReadsTheTagBoundsChecked) {
    struct Case {
        std::vector<std::uint8_t> segment;
        int expected;
    };
    // Whatever cannot be used must give 1, the picture as stored. The handwritten rows at the end
    // try an identifier without its zeros, an unknown byte order mark, a directory offset of
    // 0xFFFFFFFF, far past the end and liable to wrap when added to, and no bytes at all.
    const Case cases[] = {
        {exif(false, 0x0112, 3, 1, 6), 6},
        {exif(true, 0x0112, 3, 1, 8), 8},
        {exif(true, 0x0112, 3, 1, 9), 1},      // out of range
        {exif(false, 0x0112, 4, 1, 6), 1},     // LONG, not SHORT
        {exif(false, 0x0112, 3, 2, 6), 1},     // two values
        {exif(false, 0x0131, 3, 1, 6), 1},     // another tag
        {exif(false, 0x0112, 3, 1, 6, 5), 1},  // the entry cut
        {exif(false, 0x0112, 3, 1, 6, 30), 1}, // the directory cut
        {bytes_of("Exif"), 1},
        {bytes_of(std::string("Exif\0\0XX\x2A\0\x08\0\0\0", 14)), 1},
        {bytes_of(std::string("Exif\0\0II\x2A\0\xFF\xFF\xFF\xFF", 14)), 1},
        {{}, 1},
    };
    // The cases carry no names, so the position in the table tells which one failed.
    int row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(ExifOrientation(c.segment), c.expected) << "row " << row;
        ++row;
    }
}

} // namespace
} // namespace tarnwick
