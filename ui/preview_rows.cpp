/*
 * Joins the two tables by type to give each size row its dimensions and output file name. Columns
 * are looked up by name once, then cells are read directly by row and column, so the tables'
 * current rows play no part.
 */
#include "ui/preview_rows.h"

#include <optional>
#include <variant>

#include "platform/text.h"
#include "tables/mem_table.h"

namespace tarnwick {

namespace {

// What Field::AsInteger gives, with text that is not a number read as nothing.
std::optional<std::int32_t> integer_of(const CellValue& cell) {
    if (const auto* i = std::get_if<std::int32_t>(&cell)) {
        return *i;
    }
    if (const auto* s = std::get_if<std::string>(&cell)) {
        return parse_integer(*s);
    }
    // A cell with neither a number nor text counts as 0, so such a type is looked up as type 0.
    return 0;
}

std::string text_of(const CellValue& cell) {
    if (const auto* i = std::get_if<std::int32_t>(&cell)) {
        return std::to_string(*i);
    }
    if (const auto* s = std::get_if<std::string>(&cell)) {
        return *s;
    }
    return {};
}

} // namespace

std::vector<PreviewRow> preview_rows(const MemTable& sizes, const MemTable& types) {
    const int width_column = sizes.FindColumn("width");
    const int height_column = sizes.FindColumn("height");
    const int type_column = sizes.FindColumn("type");
    const int types_type_column = types.FindColumn("type");
    const int prefix_column = types.FindColumn("filename");
    std::vector<PreviewRow> rows;
    if (width_column < 0 || height_column < 0 || type_column < 0) {
        return rows;
    }
    // Lives outside the loop so that it carries over: with type 1 named "a", rows 16x16 of type 1
    // and 32x32 of an unknown type give "a16x16.png" and "a32x32.png". Before the first match it
    // is empty.
    std::string prefix;
    for (int r = 0; r < sizes.RowCount(); ++r) {
        PreviewRow row;
        row.width = integer_of(sizes.Cell(r, width_column)).value_or(0);
        row.height = integer_of(sizes.Cell(r, height_column)).value_or(0);
        const std::optional<std::int32_t> type = integer_of(sizes.Cell(r, type_column));
        if (type && types_type_column >= 0 && prefix_column >= 0) {
            for (int t = 0; t < types.RowCount(); ++t) {
                // Only integer cells can match here, text is not parsed, and the first of several
                // equal types wins.
                const auto* value = std::get_if<std::int32_t>(&types.Cell(t, types_type_column));
                if (value != nullptr && *value == *type) {
                    prefix = text_of(types.Cell(t, prefix_column));
                    break;
                }
            }
        }
        row.file_name =
            prefix + std::to_string(row.width) + "x" + std::to_string(row.height) + ".png";
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tarnwick
