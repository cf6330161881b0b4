#pragma once

#include <vector>

#include "tables/mem_table.h"

namespace tarnwick::testing {

// Every cell of every row, in the table's order, whatever the current row.
inline std::vector<std::vector<CellValue>> all_cells(const MemTable& table) {
    std::vector<std::vector<CellValue>> rows;
    for (int r = 0; r < table.RowCount(); ++r) {
        std::vector<CellValue> row;
        for (int c = 0; c < static_cast<int>(table.Columns().size()); ++c) {
            row.push_back(table.Cell(r, c));
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace tarnwick::testing
