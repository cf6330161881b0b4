// The target writer over an SVG source: every smooth target drawn from the vector at its size,
// every exact target made from one drawing for the run, the same bytes whether rendered ahead or
// on the spot, and nothing of the vector left once the host holds a bitmap again.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/target_writer.h"
#include "platform/files.h"
#include "raster/icon_export.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "raster/source.h"
#include "raster/splash.h"
#include "raster/svg_source.h"
#include "tests/jobs/fake_host.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

// Passes the text's own characters as bytes, by pointer and length without a terminating zero. The
// cast is needed because the parser takes unsigned bytes.
std::shared_ptr<const VectorSource> vector_of(const std::string& text) {
    return VectorSource::FromBytes(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Has a size of its own, 50 x 30, with curved edges and a half-transparent stroke, so small
// differences between two renders show in the bytes.
const char* const kSized =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" width="50" height="30">)~"
    R"~(<ellipse cx="25" cy="15" rx="22.5" ry="12" fill="#2a8"/>)~"
    R"~(<path d="M3.5 3.5 H46.5" stroke="#c03" stroke-opacity="0.5"/></svg>)~";
// Has proportions but no size of its own, the other branch of has_intrinsic_size().
const char* const kViewBoxOnly =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 20">)~"
    R"~(<rect x="1" y="1" width="8" height="18" rx="3" fill="#03c" fill-opacity="0.8"/></svg>)~";

// Runs two drawings in two modes, each with and without a render service, and compares every
// target with a reference made outside the writer. The expected bytes do not depend on the
// service, so both ways must agree.
TEST(VectorWriter, SmoothDrawsEachSizeAndExactOneDrawingAheadOrOnTheSpot) {
    const std::vector<TargetSize> sizes = {{16, 16}, {40, 25}, {7, 30}};
    TempDir dir;
    for (const char* text : {kSized, kViewBoxOnly}) {
        const auto svg = vector_of(text);
        for (const ResampleMode mode : {ResampleMode::Exact, ResampleMode::Smooth}) {
            // Here -1 stands for no service at all, not for a service without workers.
            for (const int workers : {-1, 2}) {
                SCOPED_TRACE(std::string(svg->has_intrinsic_size() ? "sized" : "viewBox only") +
                             ", " + std::string(ResampleModeName(mode)) + ", " +
                             (workers < 0 ? "no service" : "2 workers"));
                const TPngImage host_picture; // the host's bitmap is not read for a vector
                TargetWriter writer(host_picture, [](const std::string&) {});
                writer.vector = svg;
                writer.options.mode = mode;
                // Exact targets share one drawing that depends on all sizes of the run, so the
                // sizes are announced before the forecast and before the first write.
                writer.begin_run([&] { return sizes; });
                if (workers >= 0) {
                    writer.service = std::make_unique<RenderService>(workers);
                    std::vector<ForecastTarget> targets;
                    for (const TargetSize size : sizes) {
                        targets.push_back({size.width, size.height, {}});
                    }
                    writer.forecast(targets, {});
                    // Makes sure the forecast renders are finished before the writes begin, so the
                    // count of handed out renders below does not depend on timing.
                    writer.service->wait_until_idle();
                }
                // The reference for exact mode, made from the same list of sizes that begin_run
                // was given; another list could give another drawing.
                const TPngImage drawing = DrawForExact(*svg, sizes);
                for (const TargetSize size : sizes) {
                    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
                    // Both names are used again for each size, so the files must be read before
                    // the next round overwrites them.
                    const std::string png = dir.file("t.png");
                    const std::string ico = dir.file("t.ico");
                    writer.write({OutputKind::Png, size.width, size.height, png});
                    // An icon target carries no size: it is made from Dest, the picture the PNG
                    // write just before it left. The order of the two writes therefore matters.
                    writer.write({OutputKind::Icon, 0, 0, ico});
                    const std::vector<std::uint8_t> expected =
                        mode == ResampleMode::Smooth
                            ? RenderVectorTarget(*svg, size.width, size.height, false).png
                            : RenderToBytes(drawing, size.width, size.height);
                    EXPECT_EQ(read_bytes(png), expected);
                    ASSERT_NE(writer.Dest, nullptr);
                    EXPECT_EQ(EncodePng(*writer.Dest), expected);
                    EXPECT_EQ(read_bytes(ico), EncodeIcon(*writer.Dest));
                }
                if (writer.service) {
                    // Exact targets come from one bitmap and are rendered ahead; smooth ones are
                    // drawn when they are written.
                    EXPECT_EQ(writer.service->handed_out(), mode == ResampleMode::Exact ? 3u : 0u);
                }
            }
        }
    }
}

// While a vector is set it goes before the bitmap, although the writer holds both. Clearing it is
// enough to bring the bitmap back, with no new writer and the same options.
TEST(VectorWriter, ABitmapLoadedAfterTheVectorIsWhatTheNextTargetsAreMadeOf) {
    TempDir dir;
    auto source = std::make_unique<TPngImage>(make_picture(30, 20));
    TargetWriter writer(source, [](const std::string&) {});
    writer.options.mode = ResampleMode::Smooth;
    writer.vector = vector_of(kSized);
    writer.write({OutputKind::Png, 24, 24, dir.file("a.png")});
    EXPECT_EQ(read_bytes(dir.file("a.png")), RenderVectorTarget(*writer.vector, 24, 24, false).png);

    writer.vector.reset();
    writer.write({OutputKind::Png, 24, 24, dir.file("b.png")});
    // Smooth mode is kept, so the reference has to name it too.
    EXPECT_EQ(read_bytes(dir.file("b.png")), RenderToBytes(*source, 24, 24, ResampleMode::Smooth));
}

// A splash must not replace Dest, or an icon target written after it would be made from the
// splash.
TEST(VectorWriter, ASplashIsDrawnFromTheVectorAndLeavesDestAsItWas) {
    TempDir dir;
    const TPngImage host_picture;
    TargetWriter writer(host_picture, [](const std::string&) {});
    writer.options.mode = ResampleMode::Smooth;
    writer.vector = vector_of(kViewBoxOnly);
    // Fills Dest with a 12 x 12 picture first, so there is something that the splash could wrongly
    // overwrite.
    writer.write({OutputKind::Png, 12, 12, dir.file("icon.png")});
    const std::vector<std::uint8_t> dest = writer.Dest->ToRgba();

    Target splash{OutputKind::Splash, 90, 160, dir.file("splash.png")};
    splash.splash = {0x332211, 0.4};
    writer.write(splash);
    EXPECT_EQ(read_bytes(dir.file("splash.png")),
              EncodePng(*RenderSplash(Source(writer.vector), {90, 160, 0x332211, 0.4},
                                      ResampleMode::Smooth)));
    // Compares the pixels and not just the pointer, so drawing into the old picture would be
    // noticed as well.
    EXPECT_EQ(writer.Dest->ToRgba(), dest);
}

} // namespace
} // namespace tarnwick::testing
