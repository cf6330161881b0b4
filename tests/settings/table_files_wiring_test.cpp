// The settings and the table files together, wired the way the window wires its handlers
// JvFormStorage1AfterRestorePlacement and JvFormStorage1AfterSavePlacement.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "settings/form_storage.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"
#include "tables/table_files.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::kFreshSection;
using testing::ProgramRun;
using testing::read_bytes;
using testing::read_text;
using testing::TableHandlers;
using testing::TempDir;
using testing::write_text;

// Copies the built-in stream into a vector so that it compares with what read_bytes returns;
// std::span has no equality of its own.
std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// Follows the directory through one whole run: showing leaves just an empty settings file, and the
// close fills it and adds both table files.
TEST(SettingsAndTables, FirstStartWithNothingBesideTheExecutable) {
    TempDir dir;
    ProgramRun run(dir, TableHandlers::LoadAndWrite);
    run.form.OnShow();
    // Absent table files are no error, and the load does not create them.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Tarnwick.ini"});
    EXPECT_EQ(read_text(dir.file("Tarnwick.ini")), "");

    EXPECT_TRUE(run.form.OnCloseQuery());
    run.form.OnDestroy();
    EXPECT_TRUE(run.errors.empty());
    // entries() sorts by byte value, so the capital T comes before the small f and r.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"Tarnwick.ini", "filetypes.dat", "resizetable.dat"}));
    EXPECT_EQ(read_text(dir.file("Tarnwick.ini")), kFreshSection);
    // Nothing was edited, so the tables save to the very bytes their defaults were opened from.
    EXPECT_EQ(read_bytes(dir.file("resizetable.dat")), to_vector(DefaultResizeTableStream()));
    EXPECT_EQ(read_bytes(dir.file("filetypes.dat")), to_vector(DefaultFileTypeTableStream()));
}

TEST(SettingsAndTables, TheNextRunLoadsTheTablesOfTheLastOne) {
    TempDir dir;
    int rows = 0;
    {
        ProgramRun run(dir, TableHandlers::LoadAndWrite);
        run.form.OnShow();
        rows = run.resize_table->RecordCount();
        // With at least two rows, the deletion leaves a table that is still filled, so the second
        // run has rows to load.
        ASSERT_GT(rows, 1);
        run.resize_table->First();
        run.resize_table->Delete();
        run.form.OnCloseQuery();
        run.form.OnDestroy();
    }
    ProgramRun run(dir, TableHandlers::LoadAndWrite);
    // The constructor builds the table with its 13 default rows; the saved 12 arrive when OnShow
    // runs the restore handler.
    EXPECT_EQ(run.resize_table->RecordCount(), rows) << "the defaults until the first showing";
    run.form.OnShow();
    EXPECT_EQ(run.resize_table->RecordCount(), rows - 1);
    EXPECT_TRUE(run.errors.empty());
}

// When reading the settings stops before the table load, the tables in memory hold defaults, and
// saving them would wipe out the user's rows. The close must skip both table files yet still write
// the settings.
TEST(SettingsAndTables, TableFilesThatWereNotLoadedAreLeftAloneAtClose) {
    struct Case {
        const char* name;
        std::string settings;
        bool error_shown;
    };
    const Case cases[] = {
        {"bad integer value", "[Form1]\r\nShowCmd=max\r\n", true},
        {"negative FormVersion", "[Form1]\r\nFormVersion=-1\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        {
            ProgramRun first(dir, TableHandlers::LoadAndWrite);
            first.form.OnShow();
            // Deleting a row makes the file differ from the defaults, so a wrong save of the
            // default table would change its bytes.
            first.resize_table->First();
            first.resize_table->Delete();
            first.form.OnCloseQuery();
        }
        const auto resize_bytes = read_bytes(dir.file("resizetable.dat"));
        const auto file_type_bytes = read_bytes(dir.file("filetypes.dat"));
        // Must be written before the next ProgramRun, whose constructor reads the settings file.
        write_text(dir.file("Tarnwick.ini"), c.settings);

        ProgramRun run(dir, TableHandlers::LoadAndWrite);
        run.form.OnShow();
        EXPECT_EQ(run.errors.size(), c.error_shown ? 1u : 0u);
        EXPECT_EQ(run.resize_table->RecordCount(), MakeResizeTable()->RecordCount())
            << "not loaded";
        run.form.OnCloseQuery();
        run.form.OnDestroy();
        // The save counts as done even though the table files were passed over.
        EXPECT_TRUE(run.form.save_done());
        EXPECT_EQ(read_bytes(dir.file("resizetable.dat")), resize_bytes);
        EXPECT_EQ(read_bytes(dir.file("filetypes.dat")), file_type_bytes);
        // The settings are written in spite of the failed restore: FormVersion=-1, for one,
        // becomes 0.
        EXPECT_NE(read_text(dir.file("Tarnwick.ini")).find("FormVersion=0\r\n"), std::string::npos);
    }
}

TEST(SettingsAndTables, BadResizeTableFileStopsTheLoadAndIsNotOverwritten) {
    TempDir dir;
    write_text(dir.file("resizetable.dat"), "not a table stream");
    {
        ProgramRun run(dir, TableHandlers::LoadAndWrite);
        run.form.OnShow();
        EXPECT_EQ(run.errors.size(), 1u);
        // A failed table load still ends the restore; otherwise the close would have nothing it
        // may save.
        EXPECT_TRUE(run.form.restore_done());
        run.form.OnCloseQuery();
        run.form.OnDestroy();
        EXPECT_EQ(run.errors.size(), 1u) << "the close itself went well";
    }
    EXPECT_EQ(read_text(dir.file("resizetable.dat")), "not a table stream");
    // filetypes.dat did not exist, so the close wrote it.
    EXPECT_EQ(read_bytes(dir.file("filetypes.dat")), to_vector(DefaultFileTypeTableStream()));
    // The window's place is saved as usual, so a bad table file does not cost the user the other
    // settings.
    EXPECT_NE(read_text(dir.file("Tarnwick.ini")).find("NormPos=100,50,900,650\r\n"),
              std::string::npos);
}

} // namespace
} // namespace tarnwick
