#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "settings/form_storage.h"
#include "settings/ini_file_storage.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"
#include "tables/table_files.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {

// What the form storage's two handlers do in a ProgramRun.
enum class TableHandlers {
    Counted,      // count their calls and fail on request, and touch no file
    LoadAndWrite, // also load and write the table files, as the window wires them
};

// One run of the program over a directory: the window's tables open with their default rows, the
// settings file is read at construction, and the form storage's handlers stand where the window
// wires JvFormStorage1AfterRestorePlacement and JvFormStorage1AfterSavePlacement. Errors the
// storage would show are collected.
struct ProgramRun {
    explicit ProgramRun(const TempDir& dir, const FakeWindow& start = FakeWindow())
        : ProgramRun(dir, TableHandlers::Counted, start) {}
    ProgramRun(const TempDir& dir, TableHandlers handlers, const FakeWindow& start = FakeWindow())
        : resize_table(MakeResizeTable()), file_type_table(MakeFileTypeTable()),
          tables(dir.str(), *resize_table, *file_type_table), ini(settings_file_path(dir.str())),
          window(start), form(ini, window) {
        const bool files = handlers == TableHandlers::LoadAndWrite;
        form.after_restore_placement = [this, files] {
            ++tables_loaded;
            if (load_error) {
                throw Error(*load_error);
            }
            if (files) {
                tables.LoadExisting();
            }
        };
        form.after_save_placement = [this, files] {
            ++tables_saved;
            if (save_error) {
                throw Error(*save_error);
            }
            if (save_silent_abort) {
                throw SilentAbort();
            }
            if (files) {
                tables.SaveAll();
            }
        };
        form.show_error = [this](const std::string& message) {
            errors.push_back(message);
        };
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Show, close, destroy: a whole run with nothing done in between.
    void ShowAndClose() {
        form.OnShow();
        EXPECT_TRUE(form.OnCloseQuery());
        form.OnDestroy();
    }

    std::unique_ptr<MemTable> resize_table;
    std::unique_ptr<MemTable> file_type_table;
    TableFiles tables;
    IniFileStorage ini;
    FakeWindow window;
    FormStorage form;
    int tables_loaded = 0;
    int tables_saved = 0;
    std::optional<std::string> load_error;
    std::optional<std::string> save_error;
    bool save_silent_abort = false;
    std::vector<std::string> errors;
};

// What a close writes into a new settings file for a FakeWindow as it starts.
inline const std::string kFreshSection = "[Form1]\r\n"
                                         "FormVersion=0\r\n"
                                         "ShowCmd=1\r\n"
                                         "Flags=0\r\n"
                                         "PixelsPerInch=96\r\n"
                                         "MinMaxPos(1920x1080)=-1,-1,-1,-1\r\n"
                                         "MinMaxPos=-1,-1,-1,-1\r\n"
                                         "NormPos(1920x1080)=100,50,900,650\r\n"
                                         "NormPos=100,50,900,650\r\n"
                                         "Edit1_Text=built-in output\r\n"
                                         "Edit2_Text=built-in base\r\n";

} // namespace tarnwick::testing
