// The raster core's costs on the sizes the batches see: a 4096 x 4096 RGBA source rendered to a
// 960 x 720 target. Run: build/release/bench/tarnwick_bench_raster

#include <cstdio>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench/bench_pictures.h"
#include "platform/files.h"
#include "raster/png_codec.h"
#include "raster/png_fast_read.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/smooth_resize.h"
#include "raster/svg_source.h"

namespace tarnwick {
namespace {

constexpr std::int32_t kSourceSide = 4096;
constexpr std::int32_t kTargetWidth = 960;
constexpr std::int32_t kTargetHeight = 720;

// Built on the first call and kept until the process ends, so all benchmarks share one picture and
// pay for it once.
const TPngImage& source_image() {
    static const TPngImage image = bench::textured_source(kSourceSide);
    return image;
}

// Made from source_image(), so the first call here may have to build both pictures.
const TPngImage& target_image() {
    static const TPngImage image = [] {
        TPngImage result;
        result.Assign(*ComposeTarget(source_image(), kTargetWidth, kTargetHeight));
        return result;
    }();
    return image;
}

// The process id keeps two benchmark runs on one machine from overwriting each other's files.
std::string temp_path(const char* name) {
    return "/tmp/tarnwick-bench-" + std::to_string(::getpid()) + "-" + name;
}

// Arguments: who wrote the file (0 our writer, 1 libpng's, with its own filter choice) and
// whether the fast path may decode it (0 libpng only, 1 as the program loads).
void BM_LoadSource(benchmark::State& state) {
    const std::string path = temp_path("source.png");
    if (state.range(0) == 0) {
        source_image().SaveToFile(path);
    } else {
        bench::write_with_libpng(path, source_image());
    }
    // Set before the loop starts, so every timed load takes the same path. The switch outlives
    // this function, hence the reset to true after the loop, without which later benchmarks would
    // run with the last setting.
    png_fast::set_enabled(state.range(1) != 0);
    TPngImage image;
    for (auto _ : state) {
        image.LoadFromFile(path);
        // Makes the loaded pixels count as used, so the compiler cannot drop work whose result
        // nobody reads.
        benchmark::DoNotOptimize(image.Scanline(0));
    }
    png_fast::set_enabled(true);
    std::remove(path.c_str());
    // The library multiplies this by the iterations and divides by the time: a load is about 16.8
    // Mpx, so 100 ms per load shows as about 168 Mpx/s.
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(kSourceSide) * kSourceSide / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SmoothResize(benchmark::State& state) {
    for (auto _ : state) {
        // SmoothResize works on the image it is given, so each pass needs the full source again;
        // the pause keeps that preparation out of the time.
        state.PauseTiming();
        TPngImage working;
        working.Assign(source_image());
        state.ResumeTiming();
        SmoothResize(working, kTargetWidth, kTargetHeight);
        benchmark::DoNotOptimize(working.Scanline(0));
    }
    // Output pixels: each costs the same four-pixel blend whatever the source size.
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(kTargetWidth) * kTargetHeight / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SaveTarget(benchmark::State& state) {
    const std::string path = temp_path("target.png");
    for (auto _ : state) {
        target_image().SaveToFile(path);
    }
    // Encoded once more outside the loop, only for its size, to be set beside the bytes of
    // BM_ZlibLevel7Alone.
    state.counters["bytes"] = static_cast<double>(EncodePng(target_image()).size());
    std::remove(path.c_str());
}

void BM_RenderToFile(benchmark::State& state) {
    const std::string path = temp_path("render.png");
    // Lives across the iterations, so each call gets the object the one before left behind.
    std::unique_ptr<TPngImage> dest;
    for (auto _ : state) {
        RenderToFile(source_image(), dest, kTargetWidth, kTargetHeight, path,
                     [](const std::string&) {});
    }
    std::remove(path.c_str());
}

// zlib at the writer's settings on the target's filtered rows, with no chunking or file: the
// floor under BM_SaveTarget.
void BM_ZlibLevel7Alone(benchmark::State& state) {
    const TPngImage& image = target_image();
    const std::size_t row_bytes = png_codec::filtered_row_bytes(image);
    // Rows lie end to end, row y at row_bytes * y, so zlib can take them as one input. They are
    // filtered here, ahead of the timed loop.
    std::vector<std::uint8_t> filtered(row_bytes * static_cast<std::size_t>(image.Height()));
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        png_codec::sub_filter_row(image, y,
                                  filtered.data() + row_bytes * static_cast<std::size_t>(y));
    }
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(filtered.size())));
    std::size_t compressed = 0;
    for (auto _ : state) {
        // The zeroed struct makes zlib use its default allocator. Setting up and ending the stream
        // are inside the loop, so their cost is part of the figure.
        z_stream z{};
        deflateInit2(&z, png_codec::kZlibLevel, Z_DEFLATED, png_codec::kZlibWindowBits,
                     png_codec::kZlibMemLevel, Z_DEFAULT_STRATEGY);
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // All the input is handed over at once, so Z_FINISH asks for the complete stream in this
        // one call.
        deflate(&z, Z_FINISH);
        compressed = z.total_out;
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(compressed);
}

// One draw of a small document (gradient, shapes, a blur) at a side of range(0) pixels: what a
// vector target costs beyond its PNG, with the process the draw runs in (raster/svg_source.h).
void BM_DrawSvg(benchmark::State& state) {
    static constexpr char kDocument[] =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">)svg"
        R"svg(<defs><linearGradient id="g"><stop offset="0" stop-color="#1060c0"/>)svg"
        R"svg(<stop offset="1" stop-color="#f0a020"/></linearGradient>)svg"
        R"svg(<filter id="b"><feGaussianBlur stdDeviation="1.5"/></filter></defs>)svg"
        R"svg(<rect x="4" y="4" width="56" height="56" rx="12" fill="url(#g)"/>)svg"
        R"svg(<circle cx="32" cy="32" r="16" fill="#fff" opacity="0.8" filter="url(#b)"/>)svg"
        R"svg(<path d="M20 44 L32 16 L44 44 Z" fill="none" stroke="#222" stroke-width="3"/></svg>)svg";
    const auto svg = VectorSource::FromBytes(
        {reinterpret_cast<const std::uint8_t*>(kDocument), sizeof kDocument - 1});
    const auto side = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        const TPngImage drawn = svg->Draw(side, side);
        benchmark::DoNotOptimize(drawn.Scanline(0));
    }
}

BENCHMARK(BM_DrawSvg)->Arg(16)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadSource)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_SmoothResize)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaveTarget)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RenderToFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ZlibLevel7Alone)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
} // namespace tarnwick

// Defines main(), so it must stand outside the namespaces; it runs the benchmarks registered
// above.
BENCHMARK_MAIN();
