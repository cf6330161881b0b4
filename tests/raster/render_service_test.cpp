#include "raster/render_service.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

TPngImage picture(std::uint8_t type, std::int32_t w, std::int32_t h, int seed) {
    TPngImage image;
    image.CreateBlank(type, 8, w, h);
    for (std::int32_t y = 0; y < h; ++y) {
        std::uint8_t* color = image.Scanline(y);
        std::uint8_t* alpha = image.AlphaScanline(y);
        for (std::int32_t x = 0; x < w; ++x) {
            color[x * 3] = static_cast<std::uint8_t>(x * 5 + seed);
            color[x * 3 + 1] = static_cast<std::uint8_t>(y * 3 + x * seed);
            color[x * 3 + 2] = static_cast<std::uint8_t>((x ^ y) + seed * 7);
            if (alpha != nullptr) {
                alpha[x] = static_cast<std::uint8_t>((x + y) % 4 == 0 ? 0 : 40 + x * 9 + seed);
            }
        }
    }
    return image;
}

std::vector<ForecastTarget> sizes(std::initializer_list<std::pair<int, int>> list) {
    std::vector<ForecastTarget> targets;
    for (const auto& [w, h] : list) {
        targets.push_back({w, h, {}});
    }
    return targets;
}

// A target is handed out when a worker has started it by the time it is asked for; one that no
// worker has reached yet is left to the caller. The tests wait for the workers first, so that
// every forecast target has been started.
std::optional<RenderedTarget> take(RenderService& service, const TPngImage& source, std::int32_t w,
                                   std::int32_t h) {
    service.wait_until_idle();
    return service.take(source, w, h);
}

// What take gave must be exactly what rendering the source on the spot gives.
void expect_render_of(const std::optional<RenderedTarget>& taken, const TPngImage& source,
                      std::int32_t w, std::int32_t h) {
    ASSERT_TRUE(taken) << w << "x" << h;
    const RenderedTarget expected = RenderTarget(source, w, h, false);
    EXPECT_EQ(taken->png, expected.png) << w << "x" << h;
    EXPECT_EQ(taken->image->ToRgba(), expected.image->ToRgba()) << w << "x" << h;
    EXPECT_TRUE(taken->icon.empty()) << w << "x" << h;
}

TEST(RenderService, HandsOutExactlyTheRendersOfTheForecast) {
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        RenderService service(workers);
        const TPngImage source = picture(COLOR_RGBALPHA, 61, 47, 1);
        service.forecast(source, sizes({{36, 36}, {1, 1}, {36, 36}, {150, 7}, {426, 320}}));
        for (const auto& [w, h] :
             {std::pair{36, 36}, {1, 1}, {36, 36}, {150, 7}, std::pair{426, 320}}) {
            expect_render_of(take(service, source, w, h), source, w, h);
        }
        // Past the end of the forecast nothing is left.
        EXPECT_FALSE(service.take(source, 36, 36));
    }
}

TEST(RenderService, NothingForWhatTheForecastDoesNotHold) {
    RenderService service(2);
    const TPngImage source = picture(COLOR_RGB, 20, 30, 2);
    service.forecast(source, sizes({{10, 10}, {0, 5}, {20, 20}}));
    EXPECT_FALSE(service.take(source, 11, 10)); // another size: rendered on the spot
    // A render that raises is left to the caller, whose own render raises at its step.
    EXPECT_FALSE(service.take(source, 0, 5));
    expect_render_of(take(service, source, 20, 20), source, 20, 20);

    // A source that cannot be resampled: nothing is handed out, nothing hangs.
    TPngImage grey;
    grey.CreateBlank(COLOR_GRAYSCALE, 8, 8, 8);
    service.forecast(grey, sizes({{4, 4}}));
    EXPECT_FALSE(service.take(grey, 4, 4));
    const TPngImage empty;
    service.forecast(empty, sizes({{4, 4}}));
    EXPECT_FALSE(service.take(empty, 4, 4));
}

TEST(RenderService, HandsOutOnlyRendersOfTheModeAskedFor) {
    RenderService service(2);
    const TPngImage source = picture(COLOR_RGBALPHA, 50, 40, 5);
    service.forecast(source, sizes({{20, 20}, {30, 30}, {12, 12}}), {}, ResampleMode::Smooth);
    service.wait_until_idle();
    const std::optional<RenderedTarget> smooth = service.take(source, 20, 20, ResampleMode::Smooth);
    ASSERT_TRUE(smooth);
    const RenderedTarget expected =
        RenderTarget(source, 20, 20, false, nullptr, ResampleMode::Smooth);
    EXPECT_EQ(smooth->png, expected.png);
    EXPECT_NE(smooth->png, RenderTarget(source, 20, 20, false).png);
    // The plan is smooth: an exact request is rendered on the spot by the caller.
    EXPECT_FALSE(service.take(source, 30, 30, ResampleMode::Exact));
    // Nor is a smooth render handed out for an exact request further on.
    EXPECT_FALSE(service.take(source, 12, 12, ResampleMode::Exact));
}

TEST(RenderService, SkippedTargetsAreGivenUp) {
    RenderService service(2);
    const TPngImage source = picture(COLOR_RGBALPHA, 30, 30, 3);
    service.forecast(source, sizes({{10, 10}, {11, 11}, {12, 12}, {13, 13}}));
    expect_render_of(take(service, source, 12, 12), source, 12, 12);
    EXPECT_FALSE(service.take(source, 11, 11)); // behind the walk now
    expect_render_of(take(service, source, 13, 13), source, 13, 13);
}

// A new source loaded, or the source written to, while the batch pumped: every render handed
// out afterwards is of the content the source has when it is asked for. Each change comes while
// renders of the content before it wait to be taken, and the targets after it are handed out, so
// that an older render would be caught, not merely left unused.
TEST(RenderService, ARenderOfAnOlderSourceIsNeverHandedOut) {
    RenderService service(3); // at most 4 results held at a time
    TPngImage source = picture(COLOR_RGBALPHA, 40, 30, 4);
    service.forecast(source, sizes({{20, 20}, {21, 21}, {22, 22}, {23, 23}, {24, 24}, {25, 25}}));
    EXPECT_EQ(service.wait_until_idle(), 4u);
    expect_render_of(take(service, source, 20, 20), source, 20, 20);
    EXPECT_EQ(service.wait_until_idle(), 4u); // 21 to 24 rendered from the first source

    const TPngImage first = source;
    source = picture(COLOR_RGB, 33, 17, 5); // a load replaces the content
    ASSERT_NE(RenderTarget(first, 22, 22, false).png, RenderTarget(source, 22, 22, false).png);
    const auto after_load = service.take(source, 21, 21);
    if (after_load) {
        expect_render_of(after_load, source, 21, 21);
    }
    expect_render_of(take(service, source, 22, 22), source, 22, 22);
    EXPECT_EQ(service.wait_until_idle(), 3u); // 23 to 25 rendered from the loaded source

    const TPngImage before_write = source;
    source.Scanline(3)[0] ^= 0xFF; // a write in place
    ASSERT_NE(RenderTarget(before_write, 24, 24, false).png,
              RenderTarget(source, 24, 24, false).png);
    const auto after_write = service.take(source, 23, 23);
    if (after_write) {
        expect_render_of(after_write, source, 23, 23);
    }
    expect_render_of(take(service, source, 24, 24), source, 24, 24);
    expect_render_of(take(service, source, 25, 25), source, 25, 25);
    EXPECT_EQ(service.handed_out(), 4u + (after_load ? 1u : 0u) + (after_write ? 1u : 0u));
}

TEST(RenderService, ANewForecastDropsTheOld) {
    RenderService service(2);
    const TPngImage source = picture(COLOR_RGB, 25, 25, 6);
    const std::uint64_t first = service.forecast(source, sizes({{10, 10}, {12, 12}}));
    EXPECT_TRUE(service.is_current_forecast(first));
    const std::uint64_t second = service.forecast(source, sizes({{14, 14}}));
    EXPECT_FALSE(service.is_current_forecast(first));
    EXPECT_TRUE(service.is_current_forecast(second));
    EXPECT_FALSE(service.take(source, 10, 10));
    expect_render_of(take(service, source, 14, 14), source, 14, 14);
}

TEST(RenderService, WithoutWorkersEverythingIsRenderedOnTheSpot) {
    RenderService service(0);
    const TPngImage source = picture(COLOR_RGB, 25, 25, 7);
    service.forecast(source, sizes({{10, 10}}));
    EXPECT_FALSE(service.take(source, 10, 10));
    EXPECT_EQ(service.wait_until_idle(), 0u);
}

// However long the forecast, no more than workers + 1 results exist at once; taking one lets the
// workers go on.
TEST(RenderService, ResultsHeldNeverExceedTheWorkersPlusOne) {
    RenderService service(2);
    const TPngImage source = picture(COLOR_RGBALPHA, 50, 50, 8);
    std::vector<ForecastTarget> targets;
    for (int i = 0; i < 40; ++i) {
        targets.push_back({10 + i, 10 + i, {}});
    }
    service.forecast(source, targets);
    EXPECT_EQ(service.wait_until_idle(), 3u);
    expect_render_of(take(service, source, 10, 10), source, 10, 10);
    EXPECT_EQ(service.wait_until_idle(), 3u);
    for (int i = 1; i < 40; ++i) {
        expect_render_of(take(service, source, 10 + i, 10 + i), source, 10 + i, 10 + i);
    }
    EXPECT_EQ(service.wait_until_idle(), 0u);
}

TEST(RenderService, ListedFileSizesCountOnlyForTheFileThatWasRead) {
    testing::TempDir dir;
    const std::string same = dir.file("same.png");
    const std::string changed = dir.file("changed.png");
    const std::string broken = dir.file("broken.png");
    const std::string missing = dir.file("missing.png");
    picture(COLOR_RGB, 17, 9, 1).SaveToFile(same);
    picture(COLOR_RGB, 23, 11, 1).SaveToFile(changed);
    testing::write_text(broken, "not a picture");

    RenderService service(2);
    const TPngImage source = picture(COLOR_RGBALPHA, 30, 30, 10);
    std::vector<ForecastTarget> targets;
    for (const std::string& path : {same, changed, broken, missing}) {
        targets.push_back({0, 0, path});
    }
    service.forecast(source, targets, [](const std::string& path) {
        TPngImage file;
        file.LoadFromFile(path);
        return TargetSize{file.Width(), file.Height()};
    });
    service.wait_until_idle();
    picture(COLOR_RGB, 5, 6, 2).SaveToFile(changed); // replaced after it was read

    EXPECT_EQ(service.forecast_size(same), (TargetSize{17, 9}));
    expect_render_of(take(service, source, 17, 9), source, 17, 9);
    EXPECT_EQ(service.forecast_size(changed), std::nullopt);
    // Read again by the caller at its new size: the render of the old size is not handed out.
    EXPECT_FALSE(service.take(source, 5, 6));
    EXPECT_EQ(service.forecast_size(broken), std::nullopt);
    EXPECT_FALSE(service.take(source, 1, 1));
    EXPECT_EQ(service.forecast_size(missing), std::nullopt);
    EXPECT_EQ(service.forecast_size(dir.file("never listed.png")), std::nullopt);
}

// Stopping while renders run: the destructor gives the renders in progress up at their next row
// instead of waiting for them to end, and returns once every worker has come back. The source
// tells what runs: the plan holds it once, and each render at work twice (the worker's copy of
// the pointer and the image it reads through).
TEST(RenderService, StopsWhileItRenders) {
    using Clock = std::chrono::steady_clock;
    const TPngImage source = picture(COLOR_RGBALPHA, 300, 300, 11);
    const std::shared_ptr<const TPngImage::Content> content = source.Snapshot();
    const long unused = content.use_count(); // the image and `content`
    // The smallest render of the plan, alone: anything that waited for the renders would take
    // about this long at least.
    const Clock::time_point alone_start = Clock::now();
    RenderTarget(source, 1700, 1700, false);
    const Clock::duration alone = Clock::now() - alone_start;

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto service = std::make_unique<RenderService>(4);
        service->forecast(source, sizes({{2000, 2000}, {1900, 1900}, {1800, 1800}, {1700, 1700}}));
        const long all_at_work = unused + 1 + 2 * 4;
        const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
        while (content.use_count() < all_at_work && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_EQ(content.use_count(), all_at_work) << "the four renders did not start";

        const Clock::time_point stop_start = Clock::now();
        service.reset();
        const Clock::duration stopping = Clock::now() - stop_start;
        EXPECT_EQ(content.use_count(), unused); // no worker holds anything any more
        // The four renders had only just started, so waiting for them would take about a whole
        // render; half of one leaves room for a loaded machine.
        EXPECT_LT(stopping, alone / 2)
            << "stopping took " << std::chrono::duration<double>(stopping).count()
            << " s, one render alone " << std::chrono::duration<double>(alone).count() << " s";
    }
}

} // namespace
} // namespace tarnwick
