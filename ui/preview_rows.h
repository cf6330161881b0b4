#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

class MemTable;

// One row of the resize table as the table batch would write it.
struct PreviewRow {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string file_name; // the PNG's name in the output directory
};

// The rows of `sizes` in table order, named as the table batch names them: the file name prefix
// of the row's type in `types` followed by "<width>x<height>.png", a type that `types` lacks
// keeping the prefix of the last type found. Reads the tables without moving their current rows
// or committing an edit in progress (the rows show what the grids show).
std::vector<PreviewRow> preview_rows(const MemTable& sizes, const MemTable& types);

} // namespace tarnwick
