/*
 * Gives the job tests a window made of plain fields, an event log and real tables, plus the tables
 * and PNG files they run on. A job calls the host's methods and writes targets through the host's
 * writer; both append to the one `events` list, so a test can check the order across them. Status
 * lines and message pumps also run `on_pump`, which may start another job on the same host before
 * the outer call returns.
 */
#include "tests/jobs/fake_host.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "tables/default_tables.h"

namespace tarnwick::testing {

// The header declares PngImage before writer, and Dest and service after it, so the writer gets a
// constructed image and the two references bind to a constructed writer. Keep that order.
FakeHost::FakeHost() : sizes(MakeResizeTable()), types(MakeFileTypeTable()), writer(*this) {}

// Status lines of the base writer go through the host's LogStatus, so they are recorded and pump
// just like those a job logs itself.
RecordingWriter::RecordingWriter(FakeHost& host)
    : TargetWriter(host.PngImage, [&host](const std::string& text) { host.LogStatus(text); }),
      host_(host) {}

void RecordingWriter::write(const Target& target) {
    std::string what;
    switch (target.kind) {
    case OutputKind::Png:
        what = "render " + std::to_string(target.width) + "x" + std::to_string(target.height) +
               " " + target.path;
        if (host_.render_files) {
            TargetWriter::write(target);
        } else {
            host_.LogStatus("Resizing " + target.path); // the real render's one status line
            if (host_.fail_at) {
                host_.fail_at(what);
            }
        }
        break;
    case OutputKind::Icon: {
        // Named as the window's SaveIcon was called: the output directory box, then the name.
        const std::string dir = join_path(host_.output_dir, "");
        // With dir "/out/" and output_dir "/out", the path "/out/a.ico" is recorded as "icon /out
        // a.ico"; a path outside dir keeps its full form.
        const std::string name =
            target.path.starts_with(dir) ? target.path.substr(dir.size()) : target.path;
        what = "icon " + host_.output_dir + " " + name;
        // Asked before the real write, so a step made to fail here leaves neither an icon nor an
        // event.
        if (host_.fail_at) {
            host_.fail_at(what);
        }
        if (host_.render_files) {
            TargetWriter::write(target);
        }
        break;
    }
    default: // kinds the window never had
        what = "write " + target.path;
        if (host_.fail_at) {
            host_.fail_at(what);
        }
        if (host_.render_files) {
            TargetWriter::write(target);
        }
        break;
    }
    // Recorded last: a write that throws leaves no event, and the events of a job nested in this
    // write's pump stand before it.
    host_.events.push_back(what);
}

std::vector<std::string> FakeHost::only(std::initializer_list<std::string> kinds) const {
    std::vector<std::string> out;
    for (const std::string& e : events) {
        // An event without a space, such as "pump", makes find return npos, and substr then takes
        // the whole text as the kind.
        const std::string kind = e.substr(0, e.find(' '));
        if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) {
            out.push_back(e);
        }
    }
    return out;
}

void FakeHost::pump() {
    // Counted before the action runs, so the first pump is 1 and pumps nested in the action
    // already see a higher number.
    ++pumps;
    if (on_pump) {
        // A copy, so that an action may replace on_pump while it runs.
        auto action = on_pump;
        action(*this);
    }
}

bool FakeHost::Confirm(const std::string& text) {
    events.push_back("confirm " + text);
    return answer;
}

void FakeHost::ProcessMessages() {
    events.push_back("pump");
    pump();
}

void FakeHost::LogStatus(const std::string& text) {
    status = text;
    events.push_back("status " + text);
    pump();
}

std::string FakeHost::FileAt(int index) {
    // The list box raises on a bad index; a job must never ask for one.
    if (index < 0 || index >= FileCount()) {
        throw std::out_of_range("FileAt(" + std::to_string(index) + ")");
    }
    return files[static_cast<std::size_t>(index)];
}

void FakeHost::SetRunButtonCaption(const std::string& text) {
    caption = text;
    events.push_back("caption " + text);
}

void FakeHost::Progress(std::int32_t position, std::int32_t total) {
    events.push_back("progress " + std::to_string(position) + "/" + std::to_string(total));
}

std::function<void(FakeHost&)> at_pump(int n, std::function<void(FakeHost&)> action) {
    return [n, action = std::move(action)](FakeHost& host) {
        // The count starts at the host's construction, so the pumps of an earlier scan use up
        // numbers too.
        if (host.pumps == n) {
            action(host);
        }
    };
}

namespace {

// Insert puts a row above the current one, so rows go in last first.
template <typename Row, typename Fill>
std::unique_ptr<MemTable> make_table(std::vector<ColumnDef> columns, const std::vector<Row>& rows,
                                     Fill fill) {
    auto table = std::make_unique<MemTable>(std::move(columns));
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        table->Insert();
        fill(*table, *it);
        table->Post();
    }
    table->First();
    return table;
}

} // namespace

std::unique_ptr<MemTable> resize_table_with(const std::vector<SizeRow>& rows) {
    return make_table(ResizeTableColumns(), rows, [](MemTable& t, const SizeRow& row) {
        int column = 0;
        for (const auto& cell : {row.width, row.height, row.type}) {
            if (cell) {
                t.SetCell(column, *cell);
            }
            // Advances past an empty cell too: {nullopt, 5, 0} must set columns 1 and 2, not 0 and
            // 1.
            ++column;
        }
    });
}

std::unique_ptr<MemTable> file_type_table_with(const std::vector<TypeRow>& rows) {
    return make_table(FileTypeTableColumns(), rows, [](MemTable& t, const TypeRow& row) {
        t.SetCell(0, row.type);
        t.SetCell(1, row.filename);
        t.SetCell(2, row.ext);
    });
}

TPngImage make_picture(std::int32_t width, std::int32_t height, bool alpha) {
    TPngImage image;
    image.CreateBlank(alpha ? COLOR_RGBALPHA : COLOR_RGB, 8, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* bgr = image.Scanline(y);
        std::uint8_t* a = image.AlphaScanline(y);
        for (std::int32_t x = 0; x < width; ++x) {
            bgr[3 * x + 0] = static_cast<std::uint8_t>(40 + (x * 200) / std::max(width, 1));
            bgr[3 * x + 1] = static_cast<std::uint8_t>(30 + (y * 180) / std::max(height, 1));
            bgr[3 * x + 2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
            if (a != nullptr) {
                // Column 0 is fully transparent; the others fade from 255 in the top row to, at
                // height 47, 255 - 249 = 6 in the last.
                a[x] =
                    static_cast<std::uint8_t>(x == 0 ? 0 : 255 - (y * 255) / std::max(height, 1));
            }
        }
    }
    return image;
}

void save_picture(const std::string& path, std::int32_t width, std::int32_t height, bool alpha) {
    make_picture(width, height, alpha).SaveToFile(path);
}

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Highest byte first, as PNG stores numbers: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
    // The length counts the data alone, while the checksum covers type and data, hence the joined
    // body. IEND has length 0 but still a checksum over its four letters.
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_u32(out,
            static_cast<std::uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

} // namespace

void save_grey_png(const std::string& path, std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> raw;
    for (std::int32_t y = 0; y < height; ++y) {
        raw.push_back(0); // filter None
        for (std::int32_t x = 0; x < width; ++x) {
            // Runs from 0 to 255 across the row; the divisor is at least 1, so a picture one pixel
            // wide gets 0 instead of a division by zero.
            raw.push_back(static_cast<std::uint8_t>((x * 255) / std::max(width - 1, 1)));
        }
    }
    // An upper bound for the buffer; compress overwrites packed_size with the real length, and the
    // resize keeps the unused tail out of the IDAT chunk.
    uLongf packed_size = ::compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    ::compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);

    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put_u32(ihdr, static_cast<std::uint32_t>(width));
    put_u32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0}); // depth 8, greyscale
    put_chunk(file, "IHDR", ihdr);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});
    write_file_atomic(path, file, Durability::Fast);
}

} // namespace tarnwick::testing
