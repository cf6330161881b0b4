// A failure at any step of writing a table file or the settings file leaves the previous file
// whole and no temporary beside it. A table file's failure reaches the caller (and, at a close,
// the error display, with the rest of that save skipped); the settings file's failure is silent,
// and the in-memory settings survive it for the next write.

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "settings/form_storage.h"
#include "settings/ini_file_storage.h"
#include "settings/window_placement.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"
#include "tables/table_files.h"
#include "tests/reliability/fault_hook.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::describe;
using testing::ProgramRun;
using testing::read_bytes;
using testing::read_text;
using testing::StepFault;
using testing::steps_of;
using testing::TableHandlers;
using testing::TempDir;
using testing::write_text;

// The steps every durable file takes: the temporary is flushed before it replaces the target.
const std::vector<FileStep> kDurableSteps = {FileStep::Create, FileStep::Write, FileStep::Sync,
                                             FileStep::Rename};

TEST(TableFileWriteFault, EveryStepLeavesThePreviousFileWholeAndReportsTheError) {
    TempDir dir;
    const std::string path = dir.file("resizetable.dat");
    auto table = MakeResizeTable();
    table->First();
    table->SetCell(0, std::int32_t{512}); // differs from what the file holds
    table->Post();

    const auto steps = steps_of(path, [&] { table->SaveToBinaryFile(path); });
    EXPECT_EQ(steps, kDurableSteps);
    const std::vector<std::uint8_t> complete = read_bytes(path);
    const auto previous = DefaultResizeTableStream();

    for (std::size_t i = 0; i < steps.size(); ++i) {
        testing::write_bytes(path, {previous.begin(), previous.end()});
        std::string message;
        {
            StepFault fault(path, i, EIO);
            try {
                table->SaveToBinaryFile(path);
            } catch (const Error& e) {
                message = e.what();
            }
        }
        EXPECT_EQ(message, "Cannot create file \"" + path + "\". Input/output error")
            << describe(steps, i);
        EXPECT_EQ(read_bytes(path), std::vector<std::uint8_t>(previous.begin(), previous.end()))
            << describe(steps, i);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"resizetable.dat"}) << describe(steps, i);
        // The table itself is untouched by a failed save.
        table->First();
        EXPECT_EQ(table->FieldByName("width").AsInteger(), 512);
    }
    table->SaveToBinaryFile(path);
    EXPECT_EQ(read_bytes(path), complete);
}

TEST(SettingsWriteFault, EveryStepLeavesThePreviousFileWholeSilently) {
    TempDir dir;
    const std::string path = settings_file_path(dir.str());
    const std::string previous = "[Form1]\r\nEdit1_Text=/old/out\r\n[Other]\r\nKept=1\r\n";
    write_text(path, previous);

    std::vector<FileStep> steps;
    {
        IniFileStorage storage(path);
        steps = steps_of(path, [&] { storage.WriteString("Form1", "Edit1_Text", "/probe"); });
    }
    EXPECT_EQ(steps, kDurableSteps);

    for (std::size_t i = 0; i < steps.size(); ++i) {
        write_text(path, previous);
        IniFileStorage storage(path);
        {
            StepFault fault(path, i);
            EXPECT_NO_THROW(storage.WriteString("Form1", "Edit1_Text", "/new/out"));
            EXPECT_NO_THROW(storage.Flush());
        }
        EXPECT_EQ(read_text(path), previous) << describe(steps, i);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"Tarnwick.ini"}) << describe(steps, i);
        // The change is kept in memory and reaches the disk with the next write.
        EXPECT_EQ(storage.ReadString("Form1", "Edit1_Text"), "/new/out");
        storage.Flush();
        EXPECT_EQ(read_text(path), "[Form1]\r\nEdit1_Text=/new/out\r\n[Other]\r\nKept=1\r\n")
            << describe(steps, i);
    }
}

TEST(CloseWriteFault, AFailingTableFileIsShownAndLosesNothing) {
    for (std::size_t index = 0; index < kDurableSteps.size(); ++index) {
        TempDir dir;
        const std::string resize_path = dir.file("resizetable.dat");
        const std::string file_types_path = dir.file("filetypes.dat");
        // The files of an earlier run: the default rows and a changed first width.
        {
            ProgramRun earlier(dir, TableHandlers::LoadAndWrite);
            earlier.form.OnShow();
            earlier.resize_table->First();
            earlier.resize_table->SetCell(0, std::int32_t{999});
            earlier.resize_table->Post();
            earlier.form.OnCloseQuery();
            ASSERT_TRUE(earlier.errors.empty());
        }
        const auto resize_before = read_bytes(resize_path);
        const auto file_types_before = read_bytes(file_types_path);

        ProgramRun run(dir, TableHandlers::LoadAndWrite);
        run.form.OnShow();
        run.resize_table->First();
        EXPECT_EQ(run.resize_table->FieldByName("width").AsInteger(), 999);
        run.resize_table->SetCell(0, std::int32_t{7});
        run.resize_table->Post();
        run.window.edit1 = "/elsewhere";
        {
            StepFault fault(resize_path, index);
            EXPECT_TRUE(run.form.OnCloseQuery());
            // The close did not complete its save, so the destroy tries again, and fails again
            // while the cause remains.
            run.form.OnDestroy();
        }
        const std::string where = testing::step_name(kDurableSteps[index]);
        const std::string message =
            "Cannot create file \"" + resize_path + "\". No space left on device";
        EXPECT_EQ(run.errors, (std::vector<std::string>{message, message})) << where;
        EXPECT_FALSE(run.form.save_done()) << where;
        // resizetable.dat is whole and old; filetypes.dat, which comes after it, was not written;
        // the settings were, ahead of the table files.
        EXPECT_EQ(read_bytes(resize_path), resize_before) << where;
        EXPECT_EQ(read_bytes(file_types_path), file_types_before) << where;
        EXPECT_NE(read_text(settings_file_path(dir.str())).find("Edit1_Text=/elsewhere\r\n"),
                  std::string::npos)
            << where;
        EXPECT_EQ(dir.entries(),
                  (std::vector<std::string>{"Tarnwick.ini", "filetypes.dat", "resizetable.dat"}))
            << where;

        // Once the cause is gone a later save writes the table as it stands.
        run.form.OnDestroy();
        EXPECT_TRUE(run.form.save_done());
        auto reread = MakeResizeTable();
        reread->LoadFromBinaryFile(resize_path);
        reread->First();
        EXPECT_EQ(reread->FieldByName("width").AsInteger(), 7) << where;
    }
}

TEST(CloseWriteFault, AFailingSettingsFileIsSilentAndTheTablesAreStillWritten) {
    for (std::size_t index = 0; index < kDurableSteps.size(); ++index) {
        TempDir dir;
        const std::string ini_path = settings_file_path(dir.str());
        {
            ProgramRun earlier(dir, TableHandlers::LoadAndWrite);
            earlier.form.OnShow();
            earlier.form.OnCloseQuery();
        }
        const std::string ini_before = read_text(ini_path);

        ProgramRun run(dir, TableHandlers::LoadAndWrite);
        run.form.OnShow();
        run.resize_table->First();
        run.resize_table->SetCell(1, std::int32_t{3});
        run.resize_table->Post();
        run.window.edit1 = "/lost/with/the/settings";
        {
            StepFault fault(ini_path, index);
            EXPECT_TRUE(run.form.OnCloseQuery());
            run.form.OnDestroy();
        }
        const std::string where = testing::step_name(kDurableSteps[index]);
        EXPECT_TRUE(run.errors.empty()) << where;
        EXPECT_TRUE(run.form.save_done()) << where;
        EXPECT_EQ(read_text(ini_path), ini_before) << where;
        EXPECT_EQ(dir.entries(),
                  (std::vector<std::string>{"Tarnwick.ini", "filetypes.dat", "resizetable.dat"}))
            << where;
        auto reread = MakeResizeTable();
        reread->LoadFromBinaryFile(dir.file("resizetable.dat"));
        reread->First();
        EXPECT_EQ(reread->FieldByName("height").AsInteger(), 3) << where;
    }
}

} // namespace
} // namespace tarnwick
