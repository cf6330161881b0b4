// The two batch jobs timed end to end, each against its single-thread floor.
//
// Run: build/release/bench/tarnwick_bench_batch [--runs N]
//
// Scenarios: the table batch with the default tables on 1024 x 1024 and 4096 x 4096 RGBA sources,
// and the directory batch over a generated tree of 200 PNG files of mixed sizes and colour types
// with the 1024 x 1024 source. A batch's time runs from the job's start to its end, with the
// source already loaded (the window loads it when it is dropped, before any batch).
//
// The floor is the work no schedule can avoid, on one core: the level-7 deflate of every output's
// filtered rows and, for the directory batch, the decode of every listed file (each must be read
// whole, since a damaged one must fail the run). Every figure is the median of several runs.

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

#include <zlib.h>

#include "bench/bench_pictures.h"
#include "jobs/directory_batch.h"
#include "jobs/job_host.h"
#include "jobs/table_batch.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "raster/icon_export.h"
#include "raster/png_codec.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& action) {
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int cores_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
    return 1;
}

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
        : sizes_(MakeResizeTable()), types_(MakeFileTypeTable()) {
        if (workers) {
            service_ = std::make_unique<RenderService>(*workers);
        }
    }

    void LoadSource(const std::string& path) { PngImage.LoadFromFile(path); }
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
    void RenderToFile(std::int32_t width, std::int32_t height, const std::string& path) override {
        const auto quiet = [](const std::string&) {
        };
        if (service_) {
            tarnwick::RenderToFile(*service_, PngImage, Dest, width, height, path, quiet);
        } else {
            tarnwick::RenderToFile(PngImage, Dest, width, height, path, quiet);
        }
    }
    void SaveIcon(const std::string& name) override {
        if (service_) {
            SaveIconFile(*service_, *Dest, join_path(output_dir_, name));
        } else {
            SaveIconFile(*Dest, join_path(output_dir_, name));
        }
    }
    std::uint64_t AnnounceTargets(std::vector<PlannedTarget> targets) override {
        return service_ ? service_->Plan(PngImage, std::move(targets)) : 0;
    }
    bool TargetsStillAnnounced(std::uint64_t announcement) override {
        return !service_ || service_->IsCurrentPlan(announcement);
    }
    std::optional<TargetSize> PreReadTargetSize(const std::string& path) override {
        return service_ ? service_->KnownSize(path) : std::nullopt;
    }
    std::optional<FileIdentity> SourceFileIdentity() override { return std::nullopt; }
    MemTable& ResizeTable() override { return *sizes_; }
    MemTable& FileTypeTable() override { return *types_; }

    std::string workers() const {
        return service_ ? std::to_string(service_->WorkerCount()) : "none";
    }

private:
    TPngImage PngImage;
    std::unique_ptr<TPngImage> Dest;
    std::string output_dir_;
    std::string base_dir_;
    std::vector<std::string> files_;
    std::unique_ptr<MemTable> sizes_;
    std::unique_ptr<MemTable> types_;
    std::unique_ptr<RenderService> service_;
};

// The filtered rows of the PNG that RenderToFile writes for `source` at width x height, as one
// block: the input of that file's deflate.
std::vector<std::uint8_t> filtered_output(const TPngImage& source, std::int32_t width,
                                          std::int32_t height) {
    const auto image = ComposeTarget(source, width, height);
    const std::size_t row_bytes = png_codec::filtered_row_bytes(*image);
    std::vector<std::uint8_t> rows(row_bytes * static_cast<std::size_t>(image->Height()));
    for (std::int32_t y = 0; y < image->Height(); ++y) {
        png_codec::sub_filter_row(*image, y, rows.data() + row_bytes * static_cast<std::size_t>(y));
    }
    return rows;
}

// zlib at the writer's settings, one stream. Returns the compressed size.
std::size_t deflate_level7(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out) {
    z_stream z{};
    deflateInit2(&z, png_codec::kZlibLevel, Z_DEFLATED, png_codec::kZlibWindowBits,
                 png_codec::kZlibMemLevel, Z_DEFAULT_STRATEGY);
    out.resize(compressBound(static_cast<uLong>(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

struct Sizes {
    std::int32_t width, height;
};

std::vector<Sizes> default_table_sizes() {
    const auto table = MakeResizeTable();
    std::vector<Sizes> sizes;
    for (table->First(); !table->Eof(); table->Next()) {
        sizes.push_back(
            {table->FieldByName("width").AsInteger(), table->FieldByName("height").AsInteger()});
    }
    return sizes;
}

struct Row {
    std::string scenario;
    std::string workers;
    double batch = 0;
    double floor = 0;
    double peak_mib = 0;
};

void print_row(const Row& row) {
    std::printf("%-30s %8s %10.3f %10.3f %10.2f", row.scenario.c_str(), row.workers.c_str(),
                row.batch, row.floor, row.batch / row.floor);
    if (row.peak_mib > 0) {
        std::printf(" %12.1f", row.peak_mib);
    }
    std::printf("\n");
    std::fflush(stdout);
}

struct TableFloor {
    double seconds = 0;
    // The most one render of these targets holds while it is in flight: the composed picture,
    // its PNG bytes, and the filtered rows of a render whose rows are made on a second thread.
    double largest_result_mib = 0;
};

TableFloor table_floor(const TPngImage& source, int runs) {
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const Sizes& s : default_table_sizes()) {
        inputs.push_back(filtered_output(source, s.width, s.height));
    }
    TableFloor floor;
    std::vector<double> times;
    std::vector<std::uint8_t> out;
    for (const auto& input : inputs) {
        const std::size_t png = deflate_level7(input, out);
        floor.largest_result_mib =
            std::max(floor.largest_result_mib,
                     static_cast<double>(2 * input.size() + png) / (1024.0 * 1024.0));
    }
    for (int r = 0; r < runs; ++r) {
        times.push_back(seconds_of([&] {
            for (const auto& input : inputs) {
                deflate_level7(input, out);
            }
        }));
    }
    floor.seconds = median(times);
    return floor;
}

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

double directory_floor(const Tree& tree, const TPngImage& source, int runs) {
    std::vector<std::string> paths;
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const std::string& name : tree.files) {
        paths.push_back(tree.pristine + "/" + name);
        TPngImage file;
        file.LoadFromFile(paths.back());
        inputs.push_back(filtered_output(source, file.Width(), file.Height()));
    }
    std::vector<double> times;
    std::vector<std::uint8_t> out;
    for (int r = 0; r < runs; ++r) {
        times.push_back(seconds_of([&] {
            TPngImage scratch;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                scratch.LoadFromFile(paths[i]);
                deflate_level7(inputs[i], out);
            }
        }));
    }
    return median(times);
}

// Worker counts to run each batch with; nullopt renders on the spot without a service.
using Modes = std::vector<std::optional<int>>;

int run(int runs, const Modes& modes) {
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

    std::string source_1024;
    for (const std::int32_t side : {1024, 4096}) {
        const std::string source_path = root + "/source-" + std::to_string(side) + ".png";
        textured_source(side).SaveToFile(source_path);
        if (side == 1024) {
            source_1024 = source_path;
        }
        TableFloor floor;
        {
            TPngImage source;
            source.LoadFromFile(source_path);
            floor = table_floor(source, runs);
        }
        const std::string out = root + "/out-" + std::to_string(side) + "/";
        fs::create_directories(out);
        for (const std::optional<int>& workers : modes) {
            BenchHost host(workers);
            host.SetOutputDirectory(out);
            if (rss) {
                reset_peak_rss();
            }
            host.LoadSource(source_path);
            std::vector<double> times;
            for (int r = 0; r < runs; ++r) {
                times.push_back(seconds_of([&] { run_table_batch(host); }));
            }
            const std::string name = "table, " + std::to_string(side) + "x" + std::to_string(side);
            print_row(
                {name, host.workers(), median(times), floor.seconds, rss ? peak_rss_mib() : 0});
            if (side == 4096 && workers) {
                // The peak allowed: 2.5 x the decoded source (4 bytes a pixel) + 64 MiB + the
                // results in flight (workers + 1 at most).
                const double source_mib = 4.0 * side * side / (1024.0 * 1024.0);
                const double in_flight = (*workers + 1) * floor.largest_result_mib;
                std::printf("%-30s %8s   peak RSS bound 2.5 x %.0f + 64 + %d x %.1f = %.1f MiB\n",
                            "", "", source_mib, *workers + 1, floor.largest_result_mib,
                            2.5 * source_mib + 64 + in_flight);
            }
        }
    }

    const Tree tree = make_tree(root);
    double floor = 0;
    {
        TPngImage source;
        source.LoadFromFile(source_1024);
        floor = directory_floor(tree, source, runs);
    }
    for (const std::optional<int>& workers : modes) {
        BenchHost host(workers);
        host.LoadSource(source_1024);
        host.SetBaseDirectory(tree.work);
        std::vector<double> times;
        double peak = 0;
        for (int r = 0; r < runs; ++r) {
            restore_tree(tree);
            run_directory_scan(host);
            if (rss) {
                reset_peak_rss();
            }
            times.push_back(seconds_of([&] { run_directory_batch(host); }));
            peak = std::max(peak, rss ? peak_rss_mib() : 0);
        }
        print_row({"directory, 200 files", host.workers(), median(times), floor, peak});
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
    tarnwick::bench::Modes modes = {tarnwick::RenderService::DefaultWorkerCount(), 1};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--workers" && i + 1 < argc) {
            // A comma-separated list; "none" renders without a service.
            modes.clear();
            std::string list = argv[++i];
            std::size_t start = 0;
            while (start <= list.size()) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                const std::string item = list.substr(start, comma - start);
                if (item == "none") {
                    modes.push_back(std::nullopt);
                } else {
                    modes.push_back(std::max(0, std::atoi(item.c_str())));
                }
                start = comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--workers N,1,none]\n", argv[0]);
            return 2;
        }
    }
    return tarnwick::bench::run(runs, modes);
}
