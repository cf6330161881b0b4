#include "jobs/table_batch.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "jobs/forecast.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "tables/mem_table.h"

namespace tarnwick {

namespace {

// Rows of this type are window icons: they get an .ico beside their .png.
constexpr std::int32_t kIconType = 2;

// The rows from the current one to the end, as the forecast tells them: read from the cells
// without moving the current row.
std::vector<ForecastTarget> rows_ahead(const MemTable& table) {
    std::vector<ForecastTarget> targets;
    const int width = table.FindColumn("width");
    const int height = table.FindColumn("height");
    if (width < 0 || height < 0 || table.CurrentRow() < 0) {
        return targets;
    }
    const auto number = [&](int row, int column) {
        const auto* value = std::get_if<std::int32_t>(&table.Cell(row, column));
        return value != nullptr ? *value : 0;
    };
    for (int row = table.CurrentRow(); row < table.RowCount(); ++row) {
        targets.push_back({number(row, width), number(row, height), {}});
    }
    return targets;
}

// Where the forecast expects the walk: a click in the grid moving the current row, rows added or
// removed, the table reloaded all make it tell again.
struct WalkAsTold {
    const MemTable* table = nullptr;
    int next_row = 0;
    int row_count = 0;

    bool matches(const MemTable& now) const {
        return &now == table && now.CurrentRow() == next_row && now.RowCount() == row_count;
    }
};

// The box's text, read again for every path. An empty box would put the files into the root of
// the file system, since the path rule puts a separator before the name.
std::string output_directory(JobHost& host, const TableBatchOptions& options) {
    std::string dir = host.OutputDirectoryText();
    if (options.refuse_blank_output && std::all_of(dir.begin(), dir.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ';
        })) {
        throw Error("The output directory is empty.");
    }
    return dir;
}

// The files the rows from the current one on would still give: a PNG each, and an icon beside
// it for the icon rows.
std::int32_t files_ahead(const MemTable& table) {
    const int type = table.FindColumn("type");
    std::int32_t files = 0;
    for (int row = std::max(table.CurrentRow(), 0); row < table.RowCount(); ++row) {
        const auto* value = type < 0 ? nullptr : std::get_if<std::int32_t>(&table.Cell(row, type));
        files += value != nullptr && *value == kIconType ? 2 : 1;
    }
    return files;
}

} // namespace

void run_table_batch(JobHost& host, TargetWriter& writer, const TableBatchOptions& options) {
    // The count is taken before First(), which may still commit or drop a pending grid edit.
    const std::string question = "Are you sure to generate " +
                                 std::to_string(host.ResizeTable().RecordCount()) + "\r\n" +
                                 "to output directory :" + host.OutputDirectoryText();
    if (!host.Confirm(question)) {
        return;
    }
    output_directory(host, options);

    // The only state of a run, and it lives here: a nested batch run from a pump keeps its own
    // copies, so neither run can leave the other a stale prefix. The tables themselves are
    // fetched from the host again at every use, since a nested command may have edited or
    // reloaded them; their current rows are shared with the window on purpose (the grid follows
    // the walk, and a click in the grid moves it).
    std::int32_t last_found_type = -1;
    std::string prefix;
    std::int32_t step = 0;
    std::int32_t files_written = 0;

    host.ResizeTable().First();
    writer.begin_run([&] {
        std::vector<TargetSize> sizes;
        for (const ForecastTarget& row : rows_ahead(host.ResizeTable())) {
            sizes.push_back({row.width, row.height});
        }
        return sizes;
    });
    Forecast forecast(writer);
    WalkAsTold told;
    const auto say_stopped = [&] {
        host.LogStatus("The run was stopped after " + std::to_string(files_written) + " of " +
                       std::to_string(files_written + files_ahead(host.ResizeTable())) + " files.");
    };
    // A stop asked for while a file renders is seen at the next file's status line, the first
    // pump after it: that file then ends before it is rendered, so the run stops after the file
    // that was being written when the user asked. A nested run from a pump keeps its own check.
    struct StopCheck {
        TargetWriter& writer;
        std::function<bool()> outer;
        ~StopCheck() { writer.stop_requested = std::move(outer); }
    } stop_check{writer, writer.stop_requested};
    writer.stop_requested = [&] {
        return files_written > 0 && host.StopRequested();
    };
    while (!host.ResizeTable().Eof()) {
        MemTable& sizes = host.ResizeTable();
        if (files_written > 0 && host.StopRequested()) {
            say_stopped();
            return;
        }
        if (forecast.due(told.matches(sizes))) {
            forecast.tell([&] {
                told = {&sizes, sizes.CurrentRow(), sizes.RowCount()};
                return rows_ahead(sizes);
            });
        }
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
        try {
            writer.write({OutputKind::Png, width, height,
                          join_path(output_directory(host, options), name + ".png")});
        } catch (const RunStopped&) {
            say_stopped();
            return;
        }
        ++files_written;
        // The row's own type decides, found in the file-type table or not. The output directory
        // box is read again: the PNG's status line may have let it be edited.
        if (type == kIconType) {
            writer.write({OutputKind::Icon, 0, 0,
                          join_path(output_directory(host, options), name + ".ico")});
            ++files_written;
        }
        host.ResizeTable().Next();
        ++told.next_row;
    }
}

} // namespace tarnwick
