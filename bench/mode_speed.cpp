// The default table batch's renders in the smooth mode against the exact mode, all workers and one.
//
// Run: build/release/bench/tarnwick_bench_modes [--runs N] [--workers N,1]   (bench/README.md)
//
// The tarnwick-batch option that picks the mode is wired elsewhere, so this drives the render the
// way the render service does: a pool of workers takes the 13 rows of the default resize table in
// walk order, renders each in one pass (RenderTarget, rows on a second thread while a worker would
// otherwise idle), makes the icon of every type-2 row and writes the files. Sources: the sample
// picture examples/logo.png and the benchmark's 1024 x 1024 and 4096 x 4096 pictures. Each smooth
// run is paired with an exact run made just before it; smooth/exact is the median of the pairs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_pictures.h"
#include "bench/bench_timing.h"
#include "platform/files.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "raster/resample_mode.h"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

struct Row {
    std::int32_t width, height;
    bool icon;
};

// The default resize table (tables/default_tables.cpp), in its order; type 2 rows make icons.
constexpr Row kDefaultRows[] = {
    {36, 36, false},   {48, 48, false},   {72, 72, false},   {96, 96, false},   {144, 144, false},
    {192, 192, false}, {426, 320, false}, {470, 320, false}, {640, 480, false}, {960, 720, false},
    {42, 42, true},    {44, 44, true},    {150, 150, true},
};

void run_batch(const TPngImage& source, int workers, ResampleMode mode, const fs::path& dir) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= std::size(kDefaultRows)) {
                return;
            }
            const Row& row = kDefaultRows[i];
            const RenderedTarget target =
                RenderTarget(source, row.width, row.height, row.icon, nullptr, mode);
            const std::string name = std::to_string(i);
            write_file_atomic((dir / (name + ".png")).string(), target.png, Durability::Fast);
            if (row.icon) {
                write_file_atomic((dir / (name + ".ico")).string(), target.icon, Durability::Fast);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < workers; ++t) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    using namespace tarnwick;
    using namespace tarnwick::bench;
    int runs = 5;
    std::vector<int> worker_counts = {RenderService::default_worker_count(), 1};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--workers") {
            worker_counts.clear();
            std::string list = argv[i + 1];
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                worker_counts.push_back(
                    std::max(1, std::atoi(list.substr(at, comma - at).c_str())));
                at = comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--workers N,1]\n", argv[0]);
            return 2;
        }
    }

    struct Source {
        std::string name;
        TPngImage image;
    };
    std::vector<Source> sources;
    {
        Source logo{"examples/logo.png", {}};
        logo.image.LoadFromFile(TARNWICK_SOURCE_DIR "/examples/logo.png");
        sources.push_back(std::move(logo));
    }
    sources.push_back({"textured 1024 x 1024", textured_source(1024)});
    sources.push_back({"textured 4096 x 4096", textured_source(4096)});

    const fs::path dir =
        fs::temp_directory_path() / ("tarnwick-bench-modes-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("cores available: %d, runs: %d\n", cores_available(), runs);
    std::printf("%-22s %8s %10s %10s %14s\n", "source", "workers", "exact s", "smooth s",
                "smooth/exact");
    for (const Source& source : sources) {
        for (const int workers : worker_counts) {
            std::vector<double> exact, smooth, ratio;
            run_batch(source.image, workers, ResampleMode::Smooth, dir); // warm-up
            for (int r = 0; r < runs; ++r) {
                const double e =
                    seconds_of([&] { run_batch(source.image, workers, ResampleMode::Exact, dir); });
                const double s = seconds_of(
                    [&] { run_batch(source.image, workers, ResampleMode::Smooth, dir); });
                exact.push_back(e);
                smooth.push_back(s);
                ratio.push_back(s / e);
            }
            std::printf("%-22s %8d %10.3f %10.3f %14.2f\n", source.name.c_str(), workers,
                        median(exact), median(smooth), median(ratio));
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir);
    return 0;
}
