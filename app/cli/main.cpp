// tarnwick-batch: the two batch jobs and a single render, without the window, for scripts and
// continuous integration.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/console_host.h"
#include "app/cli/console_output.h"
#include "jobs/directory_batch.h"
#include "jobs/table_batch.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/settings_location.h"
#include "platform/version.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "tables/default_tables.h"

namespace tarnwick::cli {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitJobError = 1;
constexpr int kExitUsage = 2;

// A table named on the command line must load; one in the window's settings folder is read when
// it is there, as the window reads it; otherwise the built-in rows stand.
void load_table(MemTable& table, const std::optional<std::string>& named, const char* file_name) {
    if (named) {
        table.LoadFromBinaryFile(*named);
        return;
    }
    const std::string beside = settings_dir() + file_name;
    std::error_code ignored;
    if (std::filesystem::exists(beside, ignored)) {
        table.LoadFromBinaryFile(beside);
    }
}

int run_render(const Options& options, ConsoleOutput& output) {
    TPngImage source;
    source.LoadFromFile(options.args[0]);
    std::unique_ptr<TPngImage> dest;
    RenderToFile(source, dest, *parse_int32(options.args[1]), *parse_int32(options.args[2]),
                 options.args[3], [&output](const std::string& text) { output.status(text); });
    return kExitDone;
}

int run_command(const Options& options, ConsoleOutput& output) {
    if (options.command == Command::Render) {
        return run_render(options, output);
    }

    ConsoleHost host(output, options.yes);
    switch (options.command) {
    case Command::Table: {
        auto resize_table = MakeResizeTable();
        auto file_type_table = MakeFileTypeTable();
        load_table(*resize_table, options.resize_table, "resizetable.dat");
        load_table(*file_type_table, options.file_types, "filetypes.dat");
        host.SetTables(std::move(resize_table), std::move(file_type_table));
        host.LoadSource(options.args[0]);
        host.SetOutputDirectory(options.args[1]);
        host.CreateOutputDirectoryWhenMissing();
        run_table_batch(host);
        break;
    }
    case Command::Scan:
        host.SetBaseDirectory(options.args[0]);
        run_directory_scan(host);
        output.end_line(false);
        for (const std::string& path : host.Files()) {
            std::printf("%s\n", path.c_str());
        }
        break;
    case Command::Dir:
        host.LoadSource(options.args[0]);
        host.SetBaseDirectory(options.args[1]);
        run_directory_scan(host);
        run_directory_batch(host);
        break;
    case Command::Render:
        break;
    }
    if (host.Cancelled()) {
        output.message("Cancelled.");
        return kExitJobError;
    }
    output.finish();
    return kExitDone;
}

int run(const std::vector<std::string>& args) {
    Options options;
    try {
        options = parse_command_line(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tarnwick-batch: %s\n\n%s", e.what(), usage_text());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(usage_text(), stdout);
        return kExitDone;
    }

    const bool asks = options.command == Command::Table || options.command == Command::Dir;
    if (asks && !options.yes && ::isatty(STDIN_FILENO) == 0) {
        // Refused before anything is read, so a script learns of it at once and nothing changes.
        std::fprintf(stderr,
                     "tarnwick-batch: the %s command asks before it writes, and standard input "
                     "is not a terminal to answer on; pass --yes to answer OK.\n",
                     options.command == Command::Table ? "table" : "dir");
        return kExitUsage;
    }

    StatusMode mode = StatusMode::Lines;
    if (options.quiet) {
        mode = StatusMode::Quiet;
    } else if (options.command != Command::Render && ::isatty(STDERR_FILENO) != 0) {
        mode = StatusMode::Bar;
    }
    ConsoleOutput output(mode);

    try {
        return run_command(options, output);
    } catch (const NoTerminal& e) {
        output.message(std::string("tarnwick-batch: ") + e.what() + ".");
        return kExitUsage;
    } catch (const SilentAbort&) {
        output.end_line(true);
        return kExitJobError;
    } catch (const std::bad_alloc&) {
        output.message("Out of memory.");
        return kExitJobError;
    } catch (const std::exception& e) {
        output.message(with_full_stop(e.what()));
        return kExitJobError;
    }
}

} // namespace

} // namespace tarnwick::cli

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("tarnwick-batch %s\n", tarnwick::kVersion);
        return 0;
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarnwick::cli::run(args);
}
