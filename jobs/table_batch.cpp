#include "jobs/table_batch.h"

#include <string>

#include "platform/paths.h"
#include "tables/mem_table.h"

namespace tarnwick {

namespace {

// Rows of this type are window icons: they get an .ico beside their .png.
constexpr std::int32_t kIconType = 2;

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
    while (!host.ResizeTable().Eof()) {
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
    }
}

} // namespace tarnwick
