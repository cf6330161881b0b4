#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tables/mem_table.h"

namespace tarnwick {

// ResizeTable (dxMemData1): width, height, type, all 32-bit integers.
std::vector<ColumnDef> ResizeTableColumns();
// FileTypeTable (dxMemData2): type (integer), filename (150), ext (20).
std::vector<ColumnDef> FileTypeTableColumns();

// The built-in default rows, kept as the table streams they are (252 and 154 bytes), so the
// defaults go through the same reader as every table file.
std::span<const std::uint8_t> DefaultResizeTableStream();
std::span<const std::uint8_t> DefaultFileTypeTableStream();

// The tables as they open with the window: their columns, holding the built-in default rows.
std::unique_ptr<MemTable> MakeResizeTable();
std::unique_ptr<MemTable> MakeFileTypeTable();

} // namespace tarnwick
