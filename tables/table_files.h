#pragma once

#include <string>

#include "tables/mem_table.h"

namespace tarnwick {

inline constexpr const char* kResizeTableFileName = "resizetable.dat";
inline constexpr const char* kFileTypeTableFileName = "filetypes.dat";

// The two table files beside the executable and what the window does with them: load them
// after the settings are restored, write them after the settings are saved.
//
// A file that exists but was not loaded in this run (its load was never attempted, or it
// failed) is left alone when saving, so that a file the program could not read, or did not get
// to read, is never replaced by the rows the table happened to hold. A file that did not exist
// at load time, or that loaded, is written every time.
class TableFiles {
public:
    // `executable_dir` ends in the path delimiter.
    TableFiles(std::string executable_dir, MemTable& resize_table, MemTable& file_type_table);

    // resizetable.dat, then filetypes.dat: each is loaded when it exists. An error goes to the
    // caller and the rest is not loaded.
    void LoadExisting();
    // resizetable.dat, then filetypes.dat, whether or not anything changed. An error goes to the
    // caller and the rest is not written.
    void SaveAll();

    std::string ResizeTablePath() const { return dir_ + kResizeTableFileName; }
    std::string FileTypeTablePath() const { return dir_ + kFileTypeTableFileName; }

private:
    enum class LoadState { NotAttempted, Absent, Loaded, Failed };
    struct Entry {
        MemTable* table;
        std::string path;
        LoadState state = LoadState::NotAttempted;
    };

    std::string dir_;
    Entry entries_[2];
};

} // namespace tarnwick
