// The target writer writes every kind of target the same way whether it renders on the spot or
// takes what its render service made ahead: the same bytes, the same Dest, the same status lines.

#include "jobs/target_writer.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/files.h"
#include "raster/icon_container.h"
#include "raster/icon_export.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "raster/worker_pool.h"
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
        writer.service->wait_until_idle();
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
        EXPECT_EQ(writer.service->handed_out(), 2u);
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

// A container is the raster encoders' file of the renders at each size, with a status line per
// frame; a new source loaded while one of those lines pumps waits for the next target, so that no
// file mixes two pictures.
TEST(TargetWriter, WritesContainersFromOneSourceWithALinePerFrame) {
    TempDir dir;
    const TPngImage first = make_picture(40, 26);
    auto source = std::make_unique<TPngImage>(first);
    std::vector<std::string> lines;
    TargetWriter writer(source, [&](const std::string& text) {
        lines.push_back(text);
        source = std::make_unique<TPngImage>(make_picture(12, 30));
    });
    const std::vector<std::int32_t> sizes = {3, 16, 256};
    writer.write({OutputKind::MultiSizeIcon, 0, 0, dir.file("a.ico"), sizes});
    EXPECT_EQ(read_bytes(dir.file("a.ico")), EncodeMultiSizeIcon(RenderIconFrames(first, sizes)));
    EXPECT_EQ(lines, (std::vector<std::string>{"Resizing " + dir.file("a.ico") + " (3 x 3)",
                                               "Resizing " + dir.file("a.ico") + " (16 x 16)",
                                               "Resizing " + dir.file("a.ico") + " (256 x 256)"}));
    EXPECT_FALSE(writer.Dest); // a container is no picture for a later icon target

    const TPngImage second = *source;
    lines.clear();
    writer.write({OutputKind::Icns, 0, 0, dir.file("a.icns")});
    EXPECT_EQ(read_bytes(dir.file("a.icns")), EncodeIcns(RenderIconFrames(second, IcnsSizes())));
    EXPECT_EQ(lines.size(), IcnsSizes().size());

    lines.clear();
    writer.write({OutputKind::MultiSizeIcon, 0, 0, dir.file("b.ico")});
    EXPECT_EQ(lines.size(), kDefaultIcoSizes.size()); // no sizes: the default list

    // A store that fails leaves nothing behind.
    EXPECT_THROW(writer.write({OutputKind::Icns, 0, 0, dir.file("none") + "/a.icns"}), Error);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.icns", "a.ico", "b.ico"}));
}

// A preset picture with a plain shape is the plain render; a shaped one is what the shape makes of
// the render at the padded size, in a container too; none of them touches Dest.
TEST(TargetWriter, WritesShapedPicturesAndContainers) {
    TempDir dir;
    const TPngImage source = make_picture(30, 22);
    TargetWriter writer(source, [](const std::string&) {});
    writer.write({OutputKind::PresetPng, 17, 12, dir.file("plain.png")});
    EXPECT_EQ(read_bytes(dir.file("plain.png")), RenderTarget(source, 17, 12, false).png);

    IconShape shape;
    shape.padding = 0.5;
    shape.mask = IconMask::Circle;
    shape.flatten = true;
    shape.background = 0x336699;
    writer.write({OutputKind::PresetPng, 20, 20, dir.file("shaped.png"), {}, shape});
    const auto fitted = RenderTarget(source, 10, 10, false);
    EXPECT_EQ(read_bytes(dir.file("shaped.png")),
              EncodePng(*ApplyIconShape(*fitted.image, 20, 20, shape)));
    EXPECT_EQ(read_bytes(dir.file("shaped.png"))[25], COLOR_RGB);

    shape.flatten = false;
    writer.write({OutputKind::MultiSizeIcon, 0, 0, dir.file("a.ico"), {8, 16}, shape});
    std::vector<IconFrame> frames;
    for (const std::int32_t size : {8, 16}) {
        const auto inner = RenderTarget(source, size / 2, size / 2, false);
        frames.push_back({size, ApplyIconShape(*inner.image, size, size, shape), {}});
    }
    EXPECT_EQ(read_bytes(dir.file("a.ico")), EncodeMultiSizeIcon(frames));
    EXPECT_FALSE(writer.Dest);

    shape.flatten = true;
    EXPECT_THROW(writer.write({OutputKind::Icns, 0, 0, dir.file("a.icns"), {}, shape}), Error);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.ico", "plain.png", "shaped.png"}));
}

// Restores the pool's default size after a test that changed it.
class RenderAhead : public ::testing::Test {
protected:
    void TearDown() override { SetWorkerPoolThreads(RenderService::default_worker_count()); }
};

// The pictures of a set rendered ahead on the pool are the pictures rendered on the spot, for
// any number of pool threads; a source that a status line replaces, or a mode changed there,
// is what the target is written from.
TEST_F(RenderAhead, WritesWhatTheSpotWouldForAnySourceItEndsUpWith) {
    TempDir dir;
    IconShape shaped;
    shaped.padding = 0.75;
    shaped.mask = IconMask::Circle;
    IconShape flat;
    flat.flatten = true;
    flat.background = 0x204080;
    const std::vector<Target> targets = {
        {OutputKind::PresetPng, 17, 12, dir.file("a.png")},
        {OutputKind::PresetPng, 64, 64, dir.file("b.png"), {}, shaped},
        {OutputKind::PresetPng, 31, 31, dir.file("c.png"), {}, flat},
        {OutputKind::MultiSizeIcon, 0, 0, dir.file("d.ico"), {16, 48}},
        {OutputKind::PresetPng, 64, 64, dir.file("e.png")},
    };
    // What each file holds when every target is rendered on the spot, from `source_at(i)`.
    const auto spot = [&](const std::function<TPngImage(std::size_t)>& source_at,
                          ResampleMode mode) {
        std::vector<std::vector<std::uint8_t>> files;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const TPngImage source = source_at(i);
            TargetWriter writer(source, [](const std::string&) {});
            writer.options.mode = mode;
            writer.write(targets[i]);
            files.push_back(read_bytes(targets[i].path));
        }
        return files;
    };
    const TPngImage first = make_picture(40, 30);
    const TPngImage second = make_picture(25, 50);
    const auto always_first = [&](std::size_t) {
        return first;
    };
    // The status line before the third target loads the second picture.
    const auto second_from_third = [&](std::size_t i) {
        return i < 2 ? first : second;
    };

    const struct {
        const char* what;
        bool replace;
        bool change_mode;
        std::function<TPngImage(std::size_t)> expected_source;
    } cases[] = {
        {"nothing changes", false, false, always_first},
        {"a new source", true, false, second_from_third},
        {"a new mode", false, true, always_first},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::uint8_t>> expected =
            spot(c.expected_source, ResampleMode::Smooth);
        if (c.change_mode) {
            const auto exact = spot(c.expected_source, ResampleMode::Exact);
            std::copy(exact.begin() + 2, exact.end(), expected.begin() + 2);
        }
        for (const int threads : {0, 1, 16}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            SetWorkerPoolThreads(threads);
            auto source = std::make_unique<TPngImage>(first);
            std::size_t lines = 0;
            TargetWriter* self = nullptr;
            TargetWriter writer(source, [&](const std::string& text) {
                if (text.starts_with("Resizing " + targets[2].path) && lines++ == 0) {
                    if (c.replace) {
                        source = std::make_unique<TPngImage>(second);
                    }
                    if (c.change_mode) {
                        self->options.mode = ResampleMode::Exact;
                    }
                }
            });
            self = &writer;
            writer.options.mode = ResampleMode::Smooth;
            writer.render_ahead(targets);
            for (const Target& target : targets) {
                writer.write(target);
            }
            for (std::size_t i = 0; i < targets.size(); ++i) {
                EXPECT_EQ(read_bytes(targets[i].path), expected[i]) << targets[i].path;
            }
        }
    }
}

} // namespace
} // namespace tarnwick::testing
