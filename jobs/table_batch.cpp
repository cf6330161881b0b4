#include "jobs/table_batch.h"

#include <string>
#include <variant>
#include <vector>

#include "platform/paths.h"
#include "tables/mem_table.h"

namespace tarnwick {

namespace {

// Rows of this type are window icons: they get an .ico beside their .png.
constexpr std::int32_t kIconType = 2;

// The rows the walk is about to render, as told to a host that renders ahead. They are read from
// the cells without moving the current row, and only as a forecast: each step reads its own row
// again when it gets there. The forecast is told again, from the current row, when the walk
// finds the table other than the forecast expects (a click in the grid moved the current row,
// rows were added or removed, the table was reloaded, or a nested batch made its own forecast).
class Forecast {
public:
    explicit Forecast(JobHost& host) : host_(host) {}

    void check() {
        const MemTable& table = host_.ResizeTable();
        if (announcement_ != 0 && &table == table_ && table.CurrentRow() == next_row_ &&
            table.RowCount() == row_count_ && host_.TargetsStillAnnounced(announcement_)) {
            return;
        }
        if (told_ && announcement_ == 0) {
            return; // the host renders nothing ahead
        }
        tell(table);
    }

    // The walk moves on past the current row.
    void step() { ++next_row_; }

private:
    // A forecast that cannot be made (no memory for it) is not made: it never fails the batch.
    void tell(const MemTable& table) {
        try {
            tell_rows(table);
        } catch (...) {
            announcement_ = 0;
        }
    }

    void tell_rows(const MemTable& table) {
        told_ = true;
        table_ = &table;
        next_row_ = table.CurrentRow();
        row_count_ = table.RowCount();
        std::vector<PlannedTarget> targets;
        const int width = table.FindColumn("width");
        const int height = table.FindColumn("height");
        const int type = table.FindColumn("type");
        if (width >= 0 && height >= 0 && type >= 0 && next_row_ >= 0) {
            const auto number = [&](int row, int column) {
                const auto* value = std::get_if<std::int32_t>(&table.Cell(row, column));
                return value != nullptr ? *value : 0;
            };
            for (int row = next_row_; row < row_count_; ++row) {
                targets.push_back(
                    {number(row, width), number(row, height), number(row, type) == kIconType, {}});
            }
        }
        announcement_ = host_.AnnounceTargets(std::move(targets));
    }

    JobHost& host_;
    bool told_ = false;
    std::uint64_t announcement_ = 0;
    const MemTable* table_ = nullptr;
    int next_row_ = 0;
    int row_count_ = 0;
};

} // namespace

void run_table_batch(JobHost& host) {
    // The count is taken before First(), which may still commit or drop a pending grid edit.
    const std::string question = "Are you sure to generate " +
                                 std::to_string(host.ResizeTable().RecordCount()) + "\r\n" +
                                 "to output directory :" + host.OutputDirectoryText();
    if (!host.Confirm(question)) {
        return;
    }

    // The only state of a run, and it lives here: a nested batch run from a pump keeps its own
    // copies, so neither run can leave the other a stale prefix. The tables themselves are
    // fetched from the host again at every use, since a nested command may have edited or
    // reloaded them; their current rows are shared with the window on purpose (the grid follows
    // the walk, and a click in the grid moves it).
    std::int32_t last_found_type = -1;
    std::string prefix;
    std::int32_t step = 0;

    host.ResizeTable().First();
    Forecast forecast(host);
    while (!host.ResizeTable().Eof()) {
        forecast.check();
        MemTable& sizes = host.ResizeTable();
        const std::int32_t width = sizes.FieldByName("width").AsInteger();
        const std::int32_t height = sizes.FieldByName("height").AsInteger();
        const std::int32_t type = sizes.FieldByName("type").AsInteger();

        // A type the file-type table lacks is looked up again on every row that has it, and a
        // miss keeps the prefix of the last type found.
        if (type != last_found_type) {
            MemTable& types = host.FileTypeTable();
            if (types.Locate("type", CellValue{type})) {
                last_found_type = type;
                prefix = types.FieldByName("filename").AsString();
            }
        }

        host.Progress(++step, host.ResizeTable().RecordCount());
        const std::string name = prefix + std::to_string(width) + "x" + std::to_string(height);
        // The output directory box is read now, for this row: an edit made while an earlier row
        // rendered takes effect from here on.
        host.RenderToFile(width, height, join_path(host.OutputDirectoryText(), name + ".png"));
        // The row's own type decides, found in the file-type table or not.
        if (type == kIconType) {
            host.SaveIcon(name + ".ico");
        }
        host.ResizeTable().Next();
        forecast.step();
    }
}

} // namespace tarnwick
