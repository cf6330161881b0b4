// Where tarnwick-batch looks for the window's table files: beside itself when it may write its
// folder, else in the user's configuration folder, as the window keeps them.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/png_image.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"
#include "tests/support/quiet_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// A resize table of one row, W x H, and a file-type table naming its files PREFIX_WxH.png.
void save_tables(const fs::path& dir, int w, int h, const std::string& prefix) {
    // Makes missing parents too, such as home/.config, and does nothing when the folder is already
    // there, as for the two program folders.
    fs::create_directories(dir);
    MemTable sizes(ResizeTableColumns());
    sizes.Insert();
    sizes.SetCell(0, CellValue{w});
    sizes.SetCell(1, CellValue{h});
    sizes.SetCell(2, CellValue{1});
    sizes.Post();
    sizes.SaveToBinaryFile((dir / "resizetable.dat").string());
    MemTable types(FileTypeTableColumns());
    types.Insert();
    types.SetCell(0, CellValue{1});
    types.SetCell(1, CellValue{prefix});
    types.SetCell(2, CellValue{std::string(".png")});
    types.Post();
    types.SaveToBinaryFile((dir / "filetypes.dat").string());
}

// Directory order is unspecified, so the names are sorted to let callers compare whole lists. The
// iterator throws when the folder is missing, so a run that made no output folder fails the test
// here too.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CliSettingsFolder, TablesComeFromTheFolderTheWindowKeepsThemIn) {
    TempDir tmp;
    {
        TPngImage source;
        source.CreateBlank(COLOR_RGBALPHA, 8, 8, 8);
        source.SaveToFile(tmp.file("src.png"));
    }
    // Two copies of the tool, each with tables of its own beside it; one folder read-only.
    const fs::path writable = tmp.path() / "writable";
    const fs::path read_only = tmp.path() / "read-only";
    for (const fs::path& bin : {writable, read_only}) {
        fs::create_directory(bin);
        // The tool has to be copied, since it looks for tables beside its own program file.
        // copy_file carries the permission bits over, so the copy can still be run.
        fs::copy_file(TARNWICK_BATCH, bin / "tarnwick-batch");
        save_tables(bin, 5, 6, "Beside_");
    }
    // Write permission goes last: the program and its tables could not be put into the folder
    // afterwards.
    fs::permissions(read_only,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Each place gets its own size and prefix, so the name of the output file tells which tables
    // were read: 7 x 8 with "Xdg_" can only give Xdg_7x8.png.
    save_tables(tmp.path() / "xdg/tarnwick", 7, 8, "Xdg_");
    save_tables(tmp.path() / "home/.config/tarnwick", 9, 10, "Home_");

    const std::string xdg = "XDG_CONFIG_HOME=" + tmp.file("xdg");
    const std::string home = "HOME=" + tmp.file("home");
    struct Case {
        const char* what;
        fs::path bin;
        std::vector<std::string> env;
        std::string expected;
    };
    // The first case sets both variables and still expects the tables beside the program. The last
    // one shows that an empty XDG_CONFIG_HOME counts as unset, not as a path.
    const Case cases[] = {
        {"writable folder", writable, {xdg, home}, "Beside_5x6.png"},
        {"read-only folder, XDG set", read_only, {xdg, home}, "Xdg_7x8.png"},
        {"read-only folder, XDG unset", read_only, {home}, "Home_9x10.png"},
        {"read-only folder, XDG empty", read_only, {"XDG_CONFIG_HOME=", home}, "Home_9x10.png"},
    };
    // Numbers the output folders out0 to out3, so that each listing holds the files of one run.
    int run = 0;
    for (const Case& c : cases) {
        const fs::path out = tmp.path() / ("out" + std::to_string(run++));
        EXPECT_EQ(run_quietly((c.bin / "tarnwick-batch").string(),
                              {"table", "--yes", "--quiet", tmp.file("src.png"), out.string()},
                              c.env),
                  0)
            << c.what;
        // Comparing the whole list also catches a fallback to the default tables, which would
        // write 16 files instead of one.
        EXPECT_EQ(names_in(out), std::vector<std::string>{c.expected}) << c.what;
    }
    // Reading never makes a settings folder.
    const std::string nowhere = "XDG_CONFIG_HOME=" + tmp.file("nowhere");
    EXPECT_EQ(run_quietly((read_only / "tarnwick-batch").string(),
                          {"table", "--yes", "--quiet", tmp.file("src.png"), tmp.file("defaults")},
                          {nowhere, home}),
              0);
    // XDG_CONFIG_HOME names a folder that does not exist, so the default tables apply and give 16
    // files. The tables under HOME are not tried next, or there would be a single Home_9x10.png.
    EXPECT_EQ(names_in(tmp.path() / "defaults").size(), 16u);
    EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
    // Entries cannot be deleted from a folder without write permission, so it is given back before
    // the temporary folder is cleaned up. The checks above are EXPECTs, so a failed one still
    // reaches this line.
    fs::permissions(read_only, fs::perms::owner_write, fs::perm_options::add);
}

} // namespace
} // namespace tarnwick::testing
