// The default table job as whole processes, ours against other image tools, in the same run.
//
// Run: scripts/bench peers [--runs N] [--sides 1024,4096]       (bench/README.md)
//
// Ours is `tarnwick-batch --yes --quiet table SOURCE DIR`: one process that loads the source,
// renders the 13 rows of the default resize table and writes 13 PNGs and 3 icons; and the same
// with `--filter smooth`, the smooth resampling mode. Each peer does
// the same 13 pictures (fitted into the row's size keeping the aspect, centred on a transparent
// canvas, written as 8-bit RGBA PNG) the way its command line does them, one process per picture,
// as many at a time as there are cores, so that it has every core too; it writes no icons. Each
// tool's time is the whole job's wall time, the median of the runs; the floor is ours, the
// level-7 deflate of the 13 outputs (in the mode of the run) one after the other on one core,
// measured in this process just before each run of ours. tool/ours is against our exact run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_floor.h"
#include "bench/bench_pictures.h"
#include "bench/bench_timing.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

// Linux puts the 1, 5 and 15 minute averages first in this file. If it cannot be opened the three
// strings stay empty and the result is just the two spaces.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A name with a slash, such as /usr/bin/python3, is tested as it stands and the search path plays
// no part, as in a shell; a bare name is looked up in each directory of PATH.
bool on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    std::size_t start = 0;
    // The <= and the min let the last entry, which has no colon after it, be read too: for "/a:/b"
    // start is 0, then 3, then 6, which is past the size of 5 and ends the loop.
    while (start <= dirs.size()) {
        const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, colon - start);
        // Empty entries are passed over, so an unset PATH, read as one empty entry, finds nothing.
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        start = colon + 1;
    }
    return false;
}

// Runs the shell command lines, at most `parallel` at a time. False when any failed.
bool run_all(const std::vector<std::string>& commands, int parallel) {
    std::size_t next = 0;
    int running = 0;
    bool ok = true;
    // Once the last command has started, running > 0 keeps the loop waiting, so the caller's
    // timing covers the slowest child as well.
    while (next < commands.size() || running > 0) {
        while (running < parallel && next < commands.size()) {
            const pid_t pid = ::fork();
            // In the child, exec returns only on failure, and 127 then reports a command that
            // could not be run. _exit skips the stdio flush, which would otherwise print the
            // parent's buffered output a second time.
            if (pid == 0) {
                ::execl("/bin/sh", "sh", "-c", commands[next].c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (pid < 0) {
                return false;
            }
            ++running;
            ++next;
        }
        int status = 0;
        // Takes whichever child ends first, so its slot is refilled on the next turn. A child
        // killed by a signal counts as failed; a failure is remembered in ok but does not stop the
        // remaining commands.
        if (::wait(&status) > 0) {
            --running;
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    return ok;
}

// Wraps the text in single quotes for sh. A single quote cannot be escaped inside them, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

struct Size {
    std::int32_t width, height;
};

// Walks the table with its own cursor, so the peers and the floor follow its rows and their order
// with no second list of sizes to keep in step.
std::vector<Size> default_table_sizes() {
    const auto table = MakeResizeTable();
    std::vector<Size> sizes;
    for (table->First(); !table->Eof(); table->Next()) {
        sizes.push_back(
            {table->FieldByName("width").AsInteger(), table->FieldByName("height").AsInteger()});
    }
    return sizes;
}

// One picture of a peer's job: `source` fitted into w x h, centred, transparent around it.
struct Peer {
    std::string name;
    std::string program; // must be installed
    // Returns one shell line that makes one picture. size is the full canvas and fit the scaled
    // picture inside it; a tool that works out the fit itself ignores the latter.
    std::function<std::string(const std::string& source, const std::string& out, Size size,
                              Size fit)>
        command;
};

// sharp_dir may be empty, which leaves sharp out. Being in the list does not mean a tool is
// installed: run() checks each program before using it.
std::vector<Peer> peers(const std::string& sharp_dir) {
    const auto wh = [](Size s) {
        return std::to_string(s.width) + "x" + std::to_string(s.height);
    };
    std::vector<Peer> list = {
        {"ImageMagick (convert)", "convert",
         [wh](const std::string& in, const std::string& out, Size size, Size) {
             // -resize keeps the aspect within the box and -extent pads to the full canvas: a
             // square source for a 426x320 row becomes 320x320 with 53 clear columns on each side.
             // PNG32: forces 8-bit RGBA output.
             return "convert " + quoted(in) + " -resize " + wh(size) +
                    " -background none -gravity center -extent " + wh(size) +
                    " PNG32:" + quoted(out);
         }},
        {"GraphicsMagick (gm)", "gm",
         [wh](const std::string& in, const std::string& out, Size size, Size) {
             // The same steps as for convert, through the convert subcommand of the single gm
             // program.
             return "gm convert " + quoted(in) + " -resize " + wh(size) +
                    " -background transparent -gravity center -extent " + wh(size) +
                    " PNG32:" + quoted(out);
         }},
        {"libvips (vips)", "vips",
         [](const std::string& in, const std::string& out, Size size, Size fit) {
             // Two vips commands are needed, so the scaled picture passes between them in a file
             // of vips's own .v format. The && chain stops at the first failure, and its status
             // reaches run_all through the shell.
             const std::string temp = out + ".v";
             return "vips thumbnail " + quoted(in) + " " + quoted(temp) + " " +
                    std::to_string(fit.width) + " --height " + std::to_string(fit.height) +
                    " && vips gravity " + quoted(temp) + " " + quoted(out) + " centre " +
                    std::to_string(size.width) + " " + std::to_string(size.height) +
                    " --extend background --background '0 0 0 0' && rm -f " + quoted(temp);
         }},
        {"Pillow (/usr/bin/python3)", "/usr/bin/python3",
         [](const std::string& in, const std::string& out, Size size, Size fit) {
             // The Python code sits in single quotes for the shell, so its own strings must use
             // double quotes. Paths go in as arguments, not as part of the code, so quoting them
             // for the shell is enough. A new RGBA image starts fully transparent, which supplies
             // the surround.
             return "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                    "s = Image.open(sys.argv[1]).convert(\"RGBA\").resize((" +
                    std::to_string(fit.width) + ", " + std::to_string(fit.height) +
                    "), Image.LANCZOS); c = Image.new(\"RGBA\", (" + std::to_string(size.width) +
                    ", " + std::to_string(size.height) + ")); c.paste(s, (" +
                    std::to_string((size.width - fit.width) / 2) + ", " +
                    std::to_string((size.height - fit.height) / 2) + ")); c.save(sys.argv[2])' " +
                    quoted(in) + " " + quoted(out);
         }},
    };
    if (!sharp_dir.empty() && fs::exists(fs::path(sharp_dir) / "node_modules" / "sharp")) {
        list.push_back(
            {"sharp (node)", "node",
             [sharp_dir](const std::string& in, const std::string& out, Size size, Size fit) {
                 // The cd lets require find the module under sharp_dir, so the picture paths must
                 // be absolute, as those below /tmp are. With -e there is no script name, so the
                 // first path is argv[1]. Bottom and right take what the halved top and left
                 // leave: 5 spare rows split into 2 and 3, and the canvas size comes out exact.
                 return "cd " + quoted(sharp_dir) +
                        " && node -e 'require(\"sharp\")(process.argv[1]).resize(" +
                        std::to_string(fit.width) + ", " + std::to_string(fit.height) +
                        ").extend({top: " + std::to_string((size.height - fit.height) / 2) +
                        ", bottom: " +
                        std::to_string(size.height - fit.height - (size.height - fit.height) / 2) +
                        ", left: " + std::to_string((size.width - fit.width) / 2) + ", right: " +
                        std::to_string(size.width - fit.width - (size.width - fit.width) / 2) +
                        ", background: {r: 0, g: 0, b: 0, alpha: 0}}).png().toFile(process."
                        "argv[2])' " +
                        quoted(in) + " " + quoted(out);
             }});
    }
    return list;
}

// The floor: the level-7 deflate of every output's filtered rows, one after the other.
class Floor {
public:
    // Rendering and filtering are done here, once per table row, so that time_once() measures
    // nothing but the compression.
    Floor(const TPngImage& source, ResampleMode mode) {
        for (const Size s : default_table_sizes()) {
            inputs_.push_back(filtered_output(source, s.width, s.height, mode));
        }
    }
    // Adds up the separate times of the rows, one after the other. The inputs are left unchanged,
    // so it can be repeated for every run.
    double time_once() const {
        std::vector<std::uint8_t> out;
        double seconds = 0;
        for (const auto& input : inputs_) {
            seconds += seconds_of([&] { deflate_level7(input, out); });
        }
        return seconds;
    }

private:
    std::vector<std::vector<std::uint8_t>> inputs_;
};

// Returns the exit status of the process: 1 when the setup or our own program fails. A failing
// peer is only marked in the results and the others go on.
int run(int runs, const std::vector<int>& sides, const std::string& sharp_dir) {
    const std::string batch = TARNWICK_BATCH_EXE;
    // The floor and the peers take their sizes from MakeResizeTable(), so a batch program reading
    // another table would be timed on different work.
    if (fs::exists(fs::path(batch).parent_path() / "resizetable.dat")) {
        std::fprintf(stderr, "a resizetable.dat beside %s would replace the default table\n",
                     batch.c_str());
        return 1;
    }
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char root_template[] = "/tmp/tarnwick-peers-XXXXXX";
    if (::mkdtemp(root_template) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = root_template;
    const int cores = cores_available();
    std::printf("tarnwick_bench_peers: %d cores available, load average %s at start, %d runs\n",
                cores, load_average().c_str(), runs);
    std::vector<Peer> installed;
    for (Peer& peer : peers(sharp_dir)) {
        // Only an installed peer is moved from, so the name printed in the other branch is still
        // intact.
        if (on_path(peer.program)) {
            installed.push_back(std::move(peer));
        } else {
            std::printf("(%s is not installed: left out)\n", peer.name.c_str());
        }
    }
    std::printf("%-28s %-6s %10s %12s %14s\n", "tool", "source", "job s", "job/floor", "tool/ours");

    for (const int side : sides) {
        const std::string source_path = root + "/source-" + std::to_string(side) + ".png";
        // Saved and then loaded again, so the floor is built from the same file that our program
        // and the peers read.
        textured_source(side).SaveToFile(source_path);
        TPngImage source;
        source.LoadFromFile(source_path);
        // Exact, then smooth.
        const ResampleMode our_modes[] = {ResampleMode::Exact, ResampleMode::Smooth};
        // Index 0 is exact and 1 is smooth, here and in floors and ours below; the medians further
        // down rely on that order.
        const Floor floor_of[] = {Floor(source, our_modes[0]), Floor(source, our_modes[1])};

        std::vector<double> floors[2];
        std::vector<double> ours[2];
        // Both vectors share their index with installed. They are made anew for each side, so a
        // peer that failed on one source size is tried again on the next.
        std::vector<std::vector<double>> theirs(installed.size());
        std::vector<bool> failed(installed.size(), false);
        // Each round times the floor, our two modes and every peer once, so a slow change in the
        // machine's load falls on all of them and not on one tool's runs alone.
        for (int r = 0; r < runs; ++r) {
            for (std::size_t k = 0; k < 2; ++k) {
                const std::string out = root + "/ours-" + std::to_string(r);
                floors[k].push_back(floor_of[k].time_once());
                // Exact is the default: no --filter, the command as users type it.
                const std::string filter =
                    k == 0 ? "" : " --filter " + std::string(ResampleModeName(our_modes[k]));
                const std::string command = quoted(batch) + " --yes --quiet" + filter + " table " +
                                            quoted(source_path) + " " + quoted(out);
                bool ok = true;
                // Ours goes through run_all as well, so its time includes a fork and a shell
                // start, just as each peer command does.
                const double seconds = seconds_of([&] { ok = run_all({command}, 1); });
                // Every ratio in the table divides by our time, so without it there is nothing to
                // report.
                if (!ok) {
                    std::fprintf(stderr, "tarnwick-batch failed\n");
                    return 1;
                }
                ours[k].push_back(seconds);
                // Done outside the timed call. Both modes of a round write to the same directory,
                // so the smooth run must not find the exact run's files.
                fs::remove_all(out);
            }
            for (std::size_t p = 0; p < installed.size(); ++p) {
                const std::string dir = root + "/peer-" + std::to_string(p);
                fs::create_directories(dir);
                std::vector<std::string> commands;
                int n = 0;
                for (const Size s : default_table_sizes()) {
                    // The sources are square, hence side twice. This and the building of the
                    // command lines happen before the clock starts.
                    const TargetFit fit = FitToTarget(side, side, s.width, s.height);
                    commands.push_back(
                        installed[p].command(source_path, dir + "/" + std::to_string(n++) + ".png",
                                             s, {fit.width, fit.height}));
                }
                // A failed job still adds its time, which keeps the code simple and does no harm:
                // the failed mark keeps that median from being printed.
                theirs[p].push_back(seconds_of([&] {
                    if (!run_all(commands, cores)) {
                        failed[p] = true;
                    }
                }));
                fs::remove_all(dir);
            }
        }
        const double our_time = median(ours[0]);
        const double floor_time = median(floors[0]);
        const double smooth_time = median(ours[1]);
        const double smooth_floor = median(floors[1]);
        const std::string name = std::to_string(side) + "^2";
        std::printf("%-28s %-6s %10.3f %12.2f %14s\n", "tarnwick-batch table", name.c_str(),
                    our_time, our_time / floor_time, "1.00");
        // job/floor uses the floor of the smooth outputs, but the last column still divides by the
        // exact run: 1.5 s against an exact 2.0 s prints 0.75.
        std::printf("%-28s %-6s %10.3f %12.2f %14.2f\n", "tarnwick-batch table smooth",
                    name.c_str(), smooth_time, smooth_time / smooth_floor, smooth_time / our_time);
        // Zero stands for no peer measured yet; the first one that worked replaces it and later
        // ones can only lower it.
        double fastest = 0;
        for (std::size_t p = 0; p < installed.size(); ++p) {
            if (failed[p]) {
                std::printf("%-28s %-6s %10s\n", installed[p].name.c_str(), name.c_str(), "failed");
                continue;
            }
            const double t = median(theirs[p]);
            fastest = fastest == 0 ? t : std::min(fastest, t);
            std::printf("%-28s %-6s %10.3f %12.2f %14.2f\n", installed[p].name.c_str(),
                        name.c_str(), t, t / floor_time, t / our_time);
        }
        std::printf("%-28s %-6s %10.3f   (floor: level-7 deflate of the 13 outputs, one core)\n",
                    "floor", name.c_str(), floor_time);
        std::printf("%-28s %-6s %10.3f   (the same of the smooth outputs)\n", "floor smooth",
                    name.c_str(), smooth_floor);
        // Still zero when no peer is installed or all of them failed, and the line is then left
        // out. A fastest peer of 6 s against our 2 s prints 3.00.
        if (fastest > 0) {
            std::printf("%-28s %-6s   the fastest peer takes %.2f x our exact time, %.2f x our "
                        "smooth time\n",
                        "", name.c_str(), fastest / our_time, fastest / smooth_time);
        }
        // Shows the finished block before the next source size starts, even when the output goes
        // to a pipe or file and is buffered.
        std::fflush(stdout);
    }
    std::printf("load average %s at the end\n", load_average().c_str());
    fs::remove_all(root);
    return 0;
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<int> sides = {1024, 4096};
    std::string sharp_dir;
    // Names the directory whose node_modules holds sharp; unset, it leaves sharp_dir empty.
    if (const char* dir = std::getenv("TARNWICK_SHARP_DIR")) {
        sharp_dir = dir;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A flag given last with no value fails this test and ends in the usage message.
        if (arg == "--runs" && i + 1 < argc) {
            // At least one run, since the medians need a value; text that is not a number reads as
            // 0 and becomes 1.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sides" && i + 1 < argc) {
            sides.clear();
            std::string list = argv[++i];
            // "1024,4096" has 9 characters: start is 0, then 5, then 10, which ends the loop after
            // two sides.
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                sides.push_back(std::atoi(list.substr(start, comma - start).c_str()));
                start = comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--sides 1024,4096]\n", argv[0]);
            return 2;
        }
    }
    return tarnwick::bench::run(runs, sides, sharp_dir);
}
