#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/files.h"
#include "tables/table_types.h"

namespace tarnwick {

// Limits on what a table file may make us allocate. The tables hold tens of rows; a file beyond
// these is refused with an error rather than read in part, so that a save cannot later replace
// it with a cut-down copy.
inline constexpr std::size_t kMaxTableFileBytes = 64u << 20;
inline constexpr std::size_t kMaxTableRows = 100000;

// Writes a version 1.91 table stream of `rows` (RecId is not stored) into `out` in one piece.
void write_table_stream(std::span<const ColumnDef> columns, std::span<const TableRow> rows,
                        ByteSink& out);

// Reads the rows of a table stream for a table with `columns`, any version. Data that runs out
// or stops making sense ends the reading without an error, keeping the complete rows read
// before. Raises "Invalid stream format" for a column name longer than 255 bytes and a
// "too many rows" error beyond kMaxTableRows. The rows' rec_id is left 0.
std::vector<TableRow> read_table_stream(std::span<const ColumnDef> columns,
                                        std::span<const std::uint8_t> bytes);

} // namespace tarnwick
