// The target writer writes every kind of target the same way whether it renders on the spot or
// takes what its render service made ahead: the same bytes, the same Dest, the same status lines.

#include "jobs/target_writer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/files.h"
#include "raster/icon_export.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "tests/jobs/fake_host.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

struct Written {
    std::vector<std::string> lines;
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<std::vector<std::uint8_t>> dests;
};

// PNG and icon targets of these sizes, each into its own file, the last size not forecast.
Written write_targets(const TPngImage& source, bool ahead, const std::string& dir) {
    Written out;
    TargetWriter writer(source, [&](const std::string& text) { out.lines.push_back(text); });
    if (ahead) {
        writer.service = std::make_unique<RenderService>(2);
        writer.forecast({{42, 42, {}}, {44, 30, {}}}, {});
        writer.service->WaitUntilIdle();
    }
    int n = 0;
    for (const auto& [w, h] : {std::pair{42, 42}, std::pair{44, 30}, std::pair{9, 9}}) {
        const std::string png = dir + std::to_string(n) + ".png";
        const std::string ico = dir + std::to_string(n) + ".ico";
        writer.write({OutputKind::Png, w, h, png});
        writer.write({OutputKind::Icon, 0, 0, ico});
        out.files.push_back(read_bytes(png));
        out.files.push_back(read_bytes(ico));
        out.dests.push_back(writer.Dest->ToRgba());
        ++n;
    }
    if (ahead) {
        EXPECT_EQ(writer.service->HandedOut(), 2u);
    }
    return out;
}

TEST(TargetWriter, RendersAheadExactlyWhatItRendersOnTheSpot) {
    TempDir dir;
    const TPngImage source = make_picture(64, 48);
    const Written plain = write_targets(source, false, dir.file("plain-"));
    const Written ahead = write_targets(source, true, dir.file("ahead-"));
    EXPECT_EQ(ahead.files, plain.files);
    EXPECT_EQ(ahead.dests, plain.dests);
    ASSERT_EQ(plain.lines.size(), 3u);
    EXPECT_EQ(plain.lines.front(), "Resizing " + dir.file("plain-") + "0.png");

    // And each is what the raster core's own RenderToFile and icon writer give.
    std::unique_ptr<TPngImage> dest;
    RenderToFile(source, dest, 44, 30, dir.file("ref.png"), [](const std::string&) {});
    EXPECT_EQ(plain.files[2], read_bytes(dir.file("ref.png")));
    EXPECT_EQ(plain.files[3], EncodeIcon(*dest));
}

TEST(TargetWriter, RefusesWhatItHasNothingFor) {
    TempDir dir;
    std::unique_ptr<TPngImage> none;
    std::vector<std::string> lines;
    TargetWriter writer(none, [&](const std::string& text) { lines.push_back(text); });
    // No icon before a picture was rendered, and no picture without a source; nothing shown,
    // nothing written.
    EXPECT_THROW(writer.write({OutputKind::Icon, 0, 0, dir.file("a.ico")}), Error);
    EXPECT_THROW(writer.write({OutputKind::Png, 10, 10, dir.file("a.png")}), Error);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(writer.forecast({{10, 10, {}}}, {}), 0u);
}

// The source is looked up at each target, after the status line: a new picture dropped while the
// line pumps is the one rendered.
TEST(TargetWriter, ReadsTheSourceAfterTheStatusLine) {
    TempDir dir;
    auto source = std::make_unique<TPngImage>(make_picture(20, 10));
    TargetWriter writer(source, [&](const std::string&) {
        source = std::make_unique<TPngImage>(make_picture(10, 20));
    });
    writer.write({OutputKind::Png, 30, 30, dir.file("a.png")});
    std::unique_ptr<TPngImage> dest;
    RenderToFile(make_picture(10, 20), dest, 30, 30, dir.file("b.png"), [](const std::string&) {});
    EXPECT_EQ(read_bytes(dir.file("a.png")), read_bytes(dir.file("b.png")));
}

} // namespace
} // namespace tarnwick::testing
