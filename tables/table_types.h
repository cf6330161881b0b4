#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick {

// The two column types the tables use. They are stored with type codes 3 and 1.
enum class FieldType { Integer, String };

// `size` is the width of a string column (in bytes of UTF-8, never splitting a character) and 4
// for an integer column: the same number the table stream stores in the column's descriptor.
struct ColumnDef {
    std::string name;
    FieldType type = FieldType::Integer;
    std::int32_t size = 4;
};

// std::monostate is an empty cell. An empty cell and an empty string are different values: the
// stream stores them differently, although both read as "" through Field::AsString.
using CellValue = std::variant<std::monostate, std::int32_t, std::string>;

struct TableRow {
    std::int32_t rec_id = 0;
    std::vector<CellValue> cells; // one per table column, in column order
};

} // namespace tarnwick
