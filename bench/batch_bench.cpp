// The two batch jobs timed end to end, each against its single-thread floor.
//
// Run: build/release/bench/tarnwick_bench_batch [--runs N] [--workers N,1,none]
//          [--only table,splash,containers,directory]   (bench/README.md)
//
// Scenarios: the table batch with the default tables on 1024 x 1024 and 4096 x 4096 RGBA sources,
// a splash table on the 4096 source, and the directory batch over a generated tree of 200 PNG
// files of mixed sizes and colour types with the 1024 x 1024 source, each in the exact and in the
// smooth resampling mode; then the icon containers (the default multi-size ICO and the ICNS) from
// both sources in the smooth mode. A batch's time runs from the job's start to its end, with the
// source already loaded (the window loads it when it is dropped, before any batch).
//
// The floor is the work no schedule can avoid, on one core: the level-7 deflate of every output's
// filtered rows (made in the run's mode) as one zlib stream per file and, for the directory batch,
// the decode of every listed file (each must be read whole, since a damaged one must fail the
// run). Every figure is the median of several runs; each batch run is paired with a floor run made
// just before it, and batch/floor is the median of those pairs, so that the machine's drift weighs
// on both sides alike. smooth/exact is the median of each smooth run over the exact run of the
// same worker count made just before it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_floor.h"
#include "bench/bench_pictures.h"
#include "bench/bench_timing.h"
#include "jobs/directory_batch.h"
#include "jobs/job_host.h"
#include "jobs/table_batch.h"
#include "jobs/target_writer.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "raster/icon_container.h"
#include "raster/icon_export.h"
#include "raster/png_codec.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "raster/worker_pool.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// Peak resident memory since the last reset_peak_rss(), in MiB.
double peak_rss_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// Returns freed heap to the system first, so that the peak counts what the next phase holds and
// not what an earlier phase left in the allocator.
bool reset_peak_rss() {
    ::malloc_trim(0);
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The window's part in the jobs, silent: every question answered OK, nothing to pump. With
// `workers` set it renders through a RenderService of that many workers, as the window and
// tarnwick-batch do; without, it renders every target on the spot.
class BenchHost final : public JobHost {
public:
    explicit BenchHost(std::optional<int> workers)
        : sizes_(MakeResizeTable()), types_(MakeFileTypeTable()),
          writer_(PngImage, [](const std::string&) {}) {
        if (workers) {
            writer_.service = std::make_unique<RenderService>(*workers);
        }
    }

    void SetResizeTable(std::unique_ptr<MemTable> sizes) { sizes_ = std::move(sizes); }
    // Shares the pixels (copy on write): every host of a scenario reads one copy of the source.
    void SetSource(const TPngImage& source) { PngImage = source; }
    void SetOutputDirectory(std::string dir) { output_dir_ = std::move(dir); }
    void SetBaseDirectory(std::string dir) { base_dir_ = std::move(dir); }
    const TPngImage& Source() const { return PngImage; }

    bool Confirm(const std::string&) override { return true; }
    void ProcessMessages() override {}
    void LogStatus(const std::string&) override {}
    std::string OutputDirectoryText() override { return output_dir_; }
    std::string BaseDirectoryText() override { return base_dir_; }
    void ClearFileList() override { files_.clear(); }
    void AppendFile(const std::string& path) override { files_.push_back(path); }
    int FileCount() override { return static_cast<int>(files_.size()); }
    std::string FileAt(int index) override { return files_.at(static_cast<std::size_t>(index)); }
    void ShowFileListPanel() override {}
    void SetRunButtonCaption(const std::string&) override {}
    std::optional<FileIdentity> SourceFileIdentity() override { return std::nullopt; }
    MemTable& ResizeTable() override { return *sizes_; }
    MemTable& FileTypeTable() override { return *types_; }

    TargetWriter& writer() { return writer_; }

    std::string workers() const {
        return writer_.service ? std::to_string(writer_.service->worker_count()) : "none";
    }

private:
    TPngImage PngImage;
    std::string output_dir_;
    std::string base_dir_;
    std::vector<std::string> files_;
    std::unique_ptr<MemTable> sizes_;
    std::unique_ptr<MemTable> types_;
    TargetWriter writer_;
};

struct Sizes {
    std::int32_t width, height;
};

std::vector<Sizes> table_sizes(const std::unique_ptr<MemTable>& table) {
    std::vector<Sizes> sizes;
    for (table->First(); !table->Eof(); table->Next()) {
        sizes.push_back(
            {table->FieldByName("width").AsInteger(), table->FieldByName("height").AsInteger()});
    }
    return sizes;
}

// Splash screens and store artwork: large outputs, each far above the split threshold.
std::unique_ptr<MemTable> make_splash_table() {
    auto table = MakeResizeTable();
    while (table->RecordCount() > 0) {
        table->First();
        table->Delete();
    }
    const int width = table->FindColumn("width");
    const int height = table->FindColumn("height");
    const int type = table->FindColumn("type");
    for (const Sizes s : {Sizes{2732, 2732}, Sizes{2048, 2732}, Sizes{2732, 2048},
                          Sizes{1242, 2688}, Sizes{1920, 1080}}) {
        table->Insert();
        table->SetCell(width, CellValue{s.width});
        table->SetCell(height, CellValue{s.height});
        table->SetCell(type, CellValue{1});
        table->Post();
    }
    return table;
}

struct Row {
    std::string scenario;
    std::string workers;
    double batch = 0;
    double floor = 0;
    double ratio = 0;
    double peak_mib = 0;
};

void print_row(const Row& row) {
    std::printf("%-30s %8s %10.3f %10.3f %10.2f", row.scenario.c_str(), row.workers.c_str(),
                row.batch, row.floor, row.ratio);
    if (row.peak_mib > 0) {
        std::printf(" %12.1f", row.peak_mib);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The runs of one batch with one host: each paired with the floor run made just before it, so
// that the machine's drift (other programs, clock changes) weighs on both alike.
struct Runs {
    std::vector<double> batch;
    std::vector<double> ratio;
    double peak_mib = 0;
};

Row row_of(const std::string& scenario, const std::string& workers, const Runs& runs,
           const std::vector<double>& floors) {
    return {scenario,           workers,      median(runs.batch), median(floors),
            median(runs.ratio), runs.peak_mib};
}

// Times one batch run; the peak resident memory is that of the run itself.
template <typename Batch> void time_batch(Runs& runs, double floor, bool rss, Batch batch) {
    if (rss) {
        reset_peak_rss();
    }
    const double seconds = seconds_of(batch);
    runs.batch.push_back(seconds);
    runs.ratio.push_back(seconds / floor);
    if (rss) {
        runs.peak_mib = std::max(runs.peak_mib, peak_rss_mib());
    }
}

// The default tables' outputs, filtered, ready to be deflated.
class TableFloor {
public:
    TableFloor(const TPngImage& source, const std::vector<Sizes>& sizes, ResampleMode mode) {
        for (const Sizes& s : sizes) {
            inputs_.push_back(filtered_output(source, s.width, s.height, mode));
            row_bytes_.push_back(1 + static_cast<std::size_t>(s.width) * 4);
        }
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            const auto& input = inputs_[i];
            const std::size_t png = deflate_level7(input, out);
            const std::size_t rows_per_segment =
                png_codec::split_rows_per_segment(row_bytes_[i], input.size() / row_bytes_[i]);
            if (rows_per_segment > 0) {
                ++split_outputs_;
                one_stream_bytes_ += png;
                split_bytes_ += png_codec::split_deflate(input.data(), input.size(), row_bytes_[i],
                                                         rows_per_segment)
                                    .size();
            }
            largest_result_mib_ =
                std::max(largest_result_mib_,
                         static_cast<double>(2 * input.size() + png) / (1024.0 * 1024.0));
        }
    }

    struct Times {
        double all = 0;     // the floor: every output's deflate, one after the other
        double longest = 0; // the longest of them on its own
    };
    Times time_once() const {
        std::vector<std::uint8_t> out;
        Times times;
        for (const auto& input : inputs_) {
            const double seconds = seconds_of([&] { deflate_level7(input, out); });
            times.all += seconds;
            times.longest = std::max(times.longest, seconds);
        }
        return times;
    }

    // The most one render of these targets holds while it is in flight: the composed picture,
    // its PNG bytes, and the filtered rows of a render whose rows are made on a second thread.
    double largest_result_mib() const { return largest_result_mib_; }

    // What splitting the large outputs' deflate costs in size, against one stream each.
    std::string split_cost() const {
        char text[160];
        std::snprintf(text, sizeof text,
                      "split deflate: %zu of %zu outputs, %zu bytes against %zu in one stream "
                      "(%+zd bytes, %+.3f %%)",
                      split_outputs_, inputs_.size(), split_bytes_, one_stream_bytes_,
                      static_cast<std::ptrdiff_t>(split_bytes_ - one_stream_bytes_),
                      one_stream_bytes_ == 0 ? 0.0
                                             : 100.0 *
                                                   (static_cast<double>(split_bytes_) -
                                                    static_cast<double>(one_stream_bytes_)) /
                                                   static_cast<double>(one_stream_bytes_));
        return text;
    }

private:
    std::vector<std::vector<std::uint8_t>> inputs_;
    std::vector<std::size_t> row_bytes_;
    std::size_t split_outputs_ = 0;
    std::size_t one_stream_bytes_ = 0;
    std::size_t split_bytes_ = 0;
    double largest_result_mib_ = 0;
};

struct Tree {
    std::string pristine;           // the files as generated
    std::string work;               // what each run overwrites
    std::vector<std::string> files; // relative paths
};

Tree make_tree(const std::string& root) {
    Tree tree{root + "/tree-pristine", root + "/tree", {}};
    std::uint32_t state = 20240607;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const FileKind kinds[] = {FileKind::Rgba, FileKind::Rgb,  FileKind::Rgba, FileKind::Palette,
                              FileKind::Grey, FileKind::Rgba, FileKind::Rgb};
    for (int i = 0; i < 200; ++i) {
        const std::string dir = "set" + std::to_string(i % 8) +
                                (i % 3 == 0 ? "" : "/res" + std::to_string(i % 3)) +
                                (i % 5 == 4 ? "/deep" : "");
        // Sides spread evenly on a log scale from 16 to 1024; most files square.
        const double u = static_cast<double>(next() % 10000) / 9999.0;
        const auto side = static_cast<std::int32_t>(16.0 * std::pow(64.0, u));
        const int shape = static_cast<int>(next() % 6);
        std::int32_t w = side;
        std::int32_t h = side;
        if (shape == 4) {
            h = std::max(16, side * 3 / 4);
        } else if (shape == 5) {
            w = std::max(16, side * 9 / 16);
        }
        const std::string name = dir + "/img" + std::to_string(i) + ".png";
        fs::create_directories(tree.pristine + "/" + dir);
        write_listed_png(tree.pristine + "/" + name, kinds[i % 7], w, h,
                         static_cast<std::uint32_t>(i));
        tree.files.push_back(name);
    }
    return tree;
}

void restore_tree(const Tree& tree) {
    for (const std::string& name : tree.files) {
        const fs::path target = fs::path(tree.work) / name;
        fs::create_directories(target.parent_path());
        write_file_atomic(target.string(), read_whole_file(tree.pristine + "/" + name),
                          Durability::Fast);
    }
}

// One run of the directory batch's floor: every listed file decoded, every output deflated. The
// outputs' filtered rows are made between the timed parts, one file at a time.
double directory_floor_once(const Tree& tree, const TPngImage& source, ResampleMode mode) {
    double seconds = 0;
    std::vector<std::uint8_t> out;
    TPngImage scratch;
    for (const std::string& name : tree.files) {
        const std::string path = tree.pristine + "/" + name;
        seconds += seconds_of([&] { scratch.LoadFromFile(path); });
        const std::vector<std::uint8_t> input =
            filtered_output(source, scratch.Width(), scratch.Height(), mode);
        seconds += seconds_of([&] { deflate_level7(input, out); });
    }
    return seconds;
}

// Worker counts to run each batch with; nullopt renders on the spot without a service.
using Modes = std::vector<std::optional<int>>;

// The split deflate's pool gets as many threads as the mode's render service, none without one,
// so that "1" means one thread of help all through, as TARNWICK_WORKERS=1 does.
void use_pool_of(const std::optional<int>& workers) {
    const int threads = workers.value_or(0);
    if (WorkerPoolThreads() != threads) {
        SetWorkerPoolThreads(threads);
    }
}

// Both resampling modes: exact, as the window and the default commands render, and smooth, whose
// large files are compressed in segments on the pool.
constexpr ResampleMode kResampleModes[] = {ResampleMode::Exact, ResampleMode::Smooth};
constexpr std::size_t kModeCount = std::size(kResampleModes);

std::string with_mode(const std::string& scenario, ResampleMode mode) {
    return scenario + ", " + std::string(ResampleModeName(mode));
}

// The smooth mode's cost over the exact one at the same worker count: each smooth run over the
// exact run made just before it, median of those pairs.
void print_smooth_over_exact(const std::string& scenario, const std::string& workers,
                             const Runs& exact, const Runs& smooth) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < std::min(exact.batch.size(), smooth.batch.size()); ++r) {
        ratios.push_back(smooth.batch[r] / exact.batch[r]);
    }
    std::printf("%-30s %8s   smooth/exact %.2f\n", scenario.c_str(), workers.c_str(),
                median(ratios));
}

std::string workers_name(const std::optional<int>& workers) {
    return workers ? std::to_string(*workers) : "none";
}

RenderedTarget smooth_frame(const TPngImage& source, std::int32_t size) {
    return RenderTarget(source, size, size, false, nullptr, ResampleMode::Smooth);
}

// The PNG frames the two containers carry: the ICO's 256 (its smaller frames are bitmaps, which
// need no deflate) and every ICNS size, the 256 among them, whose PNG the ICO carries as it is.
std::vector<std::int32_t> container_png_sizes() {
    std::vector<std::int32_t> sizes = IcnsSizes();
    if (std::find(sizes.begin(), sizes.end(), kMaxIcoSize) == sizes.end()) {
        sizes.push_back(kMaxIcoSize);
    }
    return sizes;
}

// The scenario kinds --only names: table, splash, containers, directory. Empty: all of them.
using Kinds = std::vector<std::string>;

bool wanted(const Kinds& only, const std::string& kind) {
    return only.empty() || std::find(only.begin(), only.end(), kind) != only.end();
}

std::vector<std::string> comma_list(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

int run(int runs, const Modes& modes, const Kinds& only) {
    char root_template[] = "/tmp/tarnwick-bench-XXXXXX";
    if (::mkdtemp(root_template) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = root_template;
    const bool rss = reset_peak_rss();

    std::printf("tarnwick_bench_batch: %d cores available, load average %s at start, %d runs\n",
                cores_available(), load_average().c_str(), runs);
    std::printf("%-30s %8s %10s %10s %10s %12s\n", "scenario", "workers", "batch s", "floor s",
                "batch/floor", "peak RSS MiB");
    std::printf(
        "(medians of %d runs; batch/floor is the median of each run over the floor run made "
        "just before it)\n",
        runs);

    TPngImage source_1024;
    TPngImage source_4096;
    const auto source_of = [&](std::int32_t side) -> const TPngImage& {
        TPngImage& source = side == 1024 ? source_1024 : source_4096;
        if (source.Empty()) {
            const std::string source_path = root + "/source-" + std::to_string(side) + ".png";
            textured_source(side).SaveToFile(source_path);
            source.LoadFromFile(source_path);
        }
        return source;
    };
    struct Scenario {
        std::string name;
        std::int32_t side;
        bool splash;
    };
    for (const Scenario& scenario :
         {Scenario{"table, 1024x1024", 1024, false}, Scenario{"table, 4096x4096", 4096, false},
          Scenario{"splash, 4096x4096", 4096, true}}) {
        if (!wanted(only, scenario.splash ? "splash" : "table")) {
            continue;
        }
        const std::int32_t side = scenario.side;
        const TPngImage& source = source_of(side);
        const auto table = [&] {
            return scenario.splash ? make_splash_table() : MakeResizeTable();
        };
        const std::string out = root + "/out-" + std::to_string(side) + "/";
        fs::create_directories(out);

        // [mode][worker count]
        std::vector<TableFloor> floor_of;
        std::vector<std::vector<std::unique_ptr<BenchHost>>> hosts(kModeCount);
        for (std::size_t k = 0; k < kModeCount; ++k) {
            floor_of.emplace_back(source, table_sizes(table()), kResampleModes[k]);
            for (const std::optional<int>& workers : modes) {
                hosts[k].push_back(std::make_unique<BenchHost>(workers));
                hosts[k].back()->SetSource(source);
                hosts[k].back()->SetOutputDirectory(out);
                hosts[k].back()->SetResizeTable(table());
                hosts[k].back()->writer().options.mode = kResampleModes[k];
            }
        }
        std::vector<std::vector<double>> floors(kModeCount);
        std::vector<std::vector<double>> longest(kModeCount);
        std::vector<std::vector<Runs>> runs_of(kModeCount, std::vector<Runs>(modes.size()));
        for (int r = 0; r < runs; ++r) {
            for (std::size_t k = 0; k < kModeCount; ++k) {
                const TableFloor::Times times = floor_of[k].time_once();
                floors[k].push_back(times.all);
                longest[k].push_back(times.longest / times.all);
                for (std::size_t m = 0; m < modes.size(); ++m) {
                    use_pool_of(modes[m]);
                    time_batch(runs_of[k][m], floors[k].back(), rss,
                               [&] { run_table_batch(*hosts[k][m], hosts[k][m]->writer()); });
                }
            }
        }
        for (std::size_t k = 0; k < kModeCount; ++k) {
            const std::string name = with_mode(scenario.name, kResampleModes[k]);
            // A file's zlib stream is one sequence that no two cores can share, so no schedule
            // that keeps a file in one stream ends before its longest single deflate does.
            std::printf("%-30s %8s   longest single deflate: %.2f of the floor\n", name.c_str(), "",
                        median(longest[k]));
            if (kResampleModes[k] == ResampleMode::Smooth) {
                std::printf("%-30s %8s   %s\n", "", "", floor_of[k].split_cost().c_str());
            }
            for (std::size_t m = 0; m < modes.size(); ++m) {
                print_row(row_of(name, hosts[k][m]->workers(), runs_of[k][m], floors[k]));
                if (side == 4096 && modes[m]) {
                    // The peak allowed: twice the decoded source (4 bytes a pixel) + 64 MiB + the
                    // results in flight (workers + 1 at most).
                    const double source_mib = 4.0 * side * side / (1024.0 * 1024.0);
                    const int places = *modes[m] + 1;
                    std::printf("%-30s %8s   peak RSS bound 2 x %.0f + 64 + %d x %.1f = %.1f MiB\n",
                                "", "", source_mib, places, floor_of[k].largest_result_mib(),
                                2 * source_mib + 64 + places * floor_of[k].largest_result_mib());
                }
            }
        }
        for (std::size_t m = 0; m < modes.size(); ++m) {
            print_smooth_over_exact(scenario.name, hosts[0][m]->workers(), runs_of[0][m],
                                    runs_of[1][m]);
        }
    }

    // The icon containers, smooth, as ico and icns write them: the frames are rendered on the
    // pool, largest first, which also compresses the large frames in segments; the worker count
    // is the pool's.
    for (const std::int32_t side : {1024, 4096}) {
        if (!wanted(only, "containers")) {
            break;
        }
        const TPngImage& source = source_of(side);
        const std::string name =
            "containers, " + std::to_string(side) + "x" + std::to_string(side) + ", smooth";
        const std::string out = root + "/containers-" + std::to_string(side) + "/";
        fs::create_directories(out);
        std::vector<Sizes> png_sizes;
        for (const std::int32_t size : container_png_sizes()) {
            png_sizes.push_back({size, size});
        }
        const TableFloor floor(source, png_sizes, ResampleMode::Smooth);
        const std::vector<std::int32_t> icns_sizes = IcnsSizes();
        std::vector<double> floors;
        std::vector<Runs> runs_of(modes.size());
        for (int r = 0; r < runs; ++r) {
            floors.push_back(floor.time_once().all);
            for (std::size_t m = 0; m < modes.size(); ++m) {
                use_pool_of(modes[m]);
                time_batch(runs_of[m], floors.back(), rss, [&] {
                    SaveMultiSizeIconFile(
                        RenderIconFramesOnWorkers(source, kDefaultIcoSizes, smooth_frame),
                        out + "app.ico");
                    SaveIcnsFile(RenderIconFramesOnWorkers(source, icns_sizes, smooth_frame),
                                 out + "app.icns");
                });
            }
        }
        std::printf("%-30s %8s   %s\n", name.c_str(), "", floor.split_cost().c_str());
        for (std::size_t m = 0; m < modes.size(); ++m) {
            print_row(row_of(name, workers_name(modes[m]), runs_of[m], floors));
        }
    }

    if (wanted(only, "directory")) {
        const Tree tree = make_tree(root);
        const TPngImage& source = source_of(1024);
        std::vector<std::vector<std::unique_ptr<BenchHost>>> hosts(kModeCount);
        for (std::size_t k = 0; k < kModeCount; ++k) {
            for (const std::optional<int>& workers : modes) {
                hosts[k].push_back(std::make_unique<BenchHost>(workers));
                hosts[k].back()->SetSource(source);
                hosts[k].back()->SetBaseDirectory(tree.work);
                hosts[k].back()->writer().options.mode = kResampleModes[k];
            }
        }
        std::vector<std::vector<double>> floors(kModeCount);
        std::vector<std::vector<Runs>> runs_of(kModeCount, std::vector<Runs>(modes.size()));
        for (int r = 0; r < runs; ++r) {
            for (std::size_t k = 0; k < kModeCount; ++k) {
                floors[k].push_back(directory_floor_once(tree, source, kResampleModes[k]));
                for (std::size_t m = 0; m < modes.size(); ++m) {
                    restore_tree(tree);
                    use_pool_of(modes[m]);
                    run_directory_scan(*hosts[k][m]);
                    time_batch(runs_of[k][m], floors[k].back(), rss,
                               [&] { run_directory_batch(*hosts[k][m], hosts[k][m]->writer()); });
                }
            }
        }
        for (std::size_t k = 0; k < kModeCount; ++k) {
            for (std::size_t m = 0; m < modes.size(); ++m) {
                print_row(row_of(with_mode("directory, 200 files", kResampleModes[k]),
                                 hosts[k][m]->workers(), runs_of[k][m], floors[k]));
            }
        }
        for (std::size_t m = 0; m < modes.size(); ++m) {
            print_smooth_over_exact("directory, 200 files", hosts[0][m]->workers(), runs_of[0][m],
                                    runs_of[1][m]);
        }
    }

    std::printf("load average %s at the end\n", load_average().c_str());
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    int runs = 5;
    tarnwick::bench::Modes modes = {tarnwick::RenderService::default_worker_count(), 1};
    tarnwick::bench::Kinds only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--workers" && i + 1 < argc) {
            // A comma-separated list; "none" renders without a service.
            modes.clear();
            for (const std::string& item : tarnwick::bench::comma_list(argv[++i])) {
                if (item == "none") {
                    modes.push_back(std::nullopt);
                } else {
                    modes.push_back(std::max(0, std::atoi(item.c_str())));
                }
            }
        } else if (arg == "--only" && i + 1 < argc) {
            only = tarnwick::bench::comma_list(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--workers N,1,none] "
                         "[--only table,splash,containers,directory]\n",
                         argv[0]);
            return 2;
        }
    }
    return tarnwick::bench::run(runs, modes, only);
}
