#include "tables/table_files.h"

#include <sys/stat.h>
#include <utility>

namespace tarnwick {

namespace {

// Whether anything stands at `path`; a directory counts, so its load reports it plainly.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

TableFiles::TableFiles(std::string executable_dir, MemTable& resize_table,
                       MemTable& file_type_table)
    : dir_(std::move(executable_dir)), entries_{{&resize_table, dir_ + kResizeTableFileName},
                                                {&file_type_table, dir_ + kFileTypeTableFileName}} {
}

void TableFiles::LoadExisting() {
    for (Entry& e : entries_) {
        if (!exists(e.path)) {
            e.state = LoadState::Absent;
            continue;
        }
        e.state = LoadState::Failed;
        e.table->LoadFromBinaryFile(e.path);
        e.state = LoadState::Loaded;
    }
}

void TableFiles::SaveAll() {
    for (Entry& e : entries_) {
        const bool left_alone =
            e.state == LoadState::Failed || (e.state == LoadState::NotAttempted && exists(e.path));
        if (left_alone) {
            continue;
        }
        e.table->SaveToBinaryFile(e.path);
        // The file now holds this table, so a later save (the one repeated when the window is
        // destroyed) writes it again.
        e.state = LoadState::Loaded;
    }
}

} // namespace tarnwick
