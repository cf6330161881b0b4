#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/form_storage.h"
#include "settings/ini_file_storage.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"
#include "tables/table_files.h"
#include "tests/settings/fake_window.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {

// One run of the program over a directory: the window's tables open with their default rows,
// the settings file is read, and the form storage's handlers load and write the table files the
// way the window wires JvFormStorage1AfterRestorePlacement and JvFormStorage1AfterSavePlacement.
// Errors the storage would show are collected.
struct ProgramRun {
    explicit ProgramRun(const TempDir& dir)
        : resize_table(MakeResizeTable()), file_type_table(MakeFileTypeTable()),
          tables(dir.str(), *resize_table, *file_type_table), ini(settings_file_path(dir.str())),
          form(ini, window) {
        form.after_restore_placement = [this] {
            tables.LoadExisting();
        };
        form.after_save_placement = [this] {
            tables.SaveAll();
        };
        form.show_error = [this](const std::string& message) {
            errors.push_back(message);
        };
    }

    std::unique_ptr<MemTable> resize_table;
    std::unique_ptr<MemTable> file_type_table;
    TableFiles tables;
    IniFileStorage ini;
    FakeWindow window;
    FormStorage form;
    std::vector<std::string> errors;
};

} // namespace tarnwick::testing
