#include "tables/table_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "platform/text.h"

namespace tarnwick {

namespace {

constexpr std::int16_t kCodeString = 1;
constexpr std::int16_t kCodeInteger = 3;
constexpr std::int16_t kCodeWideString = 20;
constexpr std::int16_t kCodeGuid = 22;

// "Ver" and the double 1.91.
constexpr std::uint8_t kHeader[11] = {0x56, 0x65, 0x72, 0x8F, 0xC2, 0xF5,
                                      0x28, 0x5C, 0x8F, 0xFE, 0x3F};

enum class Kind { Fixed, String, Blob };

Kind kind_of(std::int16_t code) {
    switch (code) {
    case kCodeString:
    case kCodeWideString:
    case kCodeGuid:
        return Kind::String;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 25:
        return Kind::Blob;
    default:
        return Kind::Fixed; // every unknown code too
    }
}

std::int16_t code_of(FieldType type) {
    return type == FieldType::Integer ? kCodeInteger : kCodeString;
}

class Writer {
public:
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    void u8(std::uint8_t v) { out_.push_back(v); }
    void i16(std::int16_t v) { le(static_cast<std::uint16_t>(v), 2); }
    void i32(std::int32_t v) { le(static_cast<std::uint32_t>(v), 4); }
    std::vector<std::uint8_t>& out() { return out_; }

private:
    void le(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> out_;
};

// Every read reports whether the data held enough bytes; the caller stops when it did not.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t pos() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }
    bool at_end() const { return pos_ >= bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - pos_; }

    // Counts come from the file; comparing against what remains before touching anything keeps a
    // huge count from allocating or reading past the end.
    std::optional<std::span<const std::uint8_t>> take(std::uint64_t n) {
        if (n > remaining()) {
            return std::nullopt;
        }
        auto part = bytes_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return part;
    }
    std::optional<std::uint8_t> u8() {
        auto b = take(1);
        return b ? std::optional<std::uint8_t>((*b)[0]) : std::nullopt;
    }
    std::optional<std::int16_t> i16() {
        auto b = take(2);
        if (!b) {
            return std::nullopt;
        }
        return static_cast<std::int16_t>((*b)[0] | ((*b)[1] << 8));
    }
    std::optional<std::int32_t> i32() {
        auto b = take(4);
        if (!b) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>((*b)[0]) |
                                         (static_cast<std::uint32_t>((*b)[1]) << 8) |
                                         (static_cast<std::uint32_t>((*b)[2]) << 16) |
                                         (static_cast<std::uint32_t>((*b)[3]) << 24));
    }
    std::optional<double> f64() {
        auto b = take(8);
        if (!b) {
            return std::nullopt;
        }
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) {
            bits = (bits << 8) | (*b)[static_cast<std::size_t>(i)];
        }
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// How the stream's version lays out its entries.
struct Layout {
    bool fixed_flag = true;  // version 0 has no flag byte before fixed-width values
    bool string_flag = true; // before 1.85 strings are a bare count with a zero-terminated value
};

struct StoredColumn {
    std::int32_t size = 0;
    std::int16_t code = 0;
    Kind kind = Kind::Fixed;
    int target = -1;    // the table column it fills, or -1 when it is only skipped
    bool fills = false; // target's type agrees with the stored one
};

// What one entry held: nothing readable (the data ran out), or a value that may be empty.
struct Entry {
    bool complete = false;
    CellValue value;
};

std::string until_zero(std::string_view s) {
    return std::string(s.substr(0, s.find('\0')));
}

std::string_view chars(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string wide_until_zero(std::span<const std::uint8_t> b) {
    std::size_t units = b.size() / 2;
    for (std::size_t k = 0; k < units; ++k) {
        if (b[2 * k] == 0 && b[2 * k + 1] == 0) {
            units = k;
            break;
        }
    }
    return utf16_to_utf8(b.first(units * 2), ByteOrder::LittleEndian);
}

Entry read_fixed(Reader& in, const StoredColumn& col, const Layout& layout) {
    bool has_value = true;
    if (layout.fixed_flag) {
        const auto flag = in.u8();
        if (!flag) {
            return {};
        }
        has_value = *flag == 1;
    }
    const auto value = in.take(static_cast<std::uint32_t>(col.size));
    if (!value) {
        return {};
    }
    Entry e{true, {}};
    if (has_value && col.fills) {
        const auto& b = *value; // fills implies a 4-byte integer
        e.value = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
    }
    return e;
}

Entry read_string(Reader& in, const StoredColumn& col, const Layout& layout) {
    const bool wide = col.code == kCodeWideString;
    if (layout.string_flag) {
        const auto flag = in.u8();
        if (!flag) {
            return {};
        }
        if (*flag != 1) {
            return {true, {}};
        }
        const auto count = in.i32();
        if (!count || *count < 0) {
            return {};
        }
        const auto text = in.take(static_cast<std::uint64_t>(*count) * (wide ? 2 : 1));
        if (!text) {
            return {};
        }
        Entry e{true, {}};
        if (col.fills) {
            e.value =
                wide ? utf16_to_utf8(*text, ByteOrder::LittleEndian) : decode_8bit_text(*text);
        }
        return e;
    }

    const auto count = in.i32();
    if (!count || *count < 0) {
        return {};
    }
    if (wide) {
        if (*count <= 1) {
            return {true, {}};
        }
        if (!in.take(1)) {
            return {};
        }
    }
    const auto text = in.take(static_cast<std::uint64_t>(*count) * (wide ? 2 : 1));
    if (!text) {
        return {};
    }
    Entry e{true, {}};
    if (*count > 1 && col.fills) {
        e.value = wide ? wide_until_zero(*text) : decode_8bit_text(until_zero(chars(*text)));
    }
    return e;
}

Entry read_blob(Reader& in) {
    const auto count = in.i32();
    if (!count || *count < 0 || !in.take(static_cast<std::uint32_t>(*count))) {
        return {};
    }
    return {true, {}}; // no table column of ours takes a blob
}

bool column_fills(const ColumnDef& target, const StoredColumn& stored) {
    if (target.type == FieldType::Integer) {
        return stored.code == kCodeInteger && stored.size == 4;
    }
    // Every string kind carries text; only its width may differ, and longer values are cut.
    return stored.kind == Kind::String;
}

// The version header, which tells the entries' flags; a stream without one is of the oldest
// layout. Nothing when the data ends inside it.
std::optional<Layout> read_layout(Reader& in) {
    const auto magic = in.take(3);
    if (!magic) {
        return std::nullopt;
    }
    Layout layout;
    if (chars(*magic) == "Ver") {
        auto version = in.f64();
        if (!version) {
            return std::nullopt;
        }
        // NaN fails every comparison, so it lands here with the versions below 1.
        if (!(*version >= 1.0)) {
            version = 1.0;
        }
        layout.string_flag = *version >= 1.85;
        // The descriptor size of an 8-bit string column before 1.905 is its width plus 1; the
        // reader has no use for the stored width, since values are cut to the table's own.
    } else {
        in.seek(0);
        layout.fixed_flag = false;
        layout.string_flag = false;
    }
    return layout;
}

// The column descriptors, each matched to the table column it fills. Nothing when there are none
// or the data ends inside them.
std::optional<std::vector<StoredColumn>> read_descriptors(Reader& in,
                                                          std::span<const ColumnDef> columns) {
    const auto count = in.i32();
    if (!count || *count <= 0) {
        return std::nullopt;
    }
    std::vector<StoredColumn> stored;
    std::vector<bool> claimed(columns.size(), false);
    // Reading descriptor by descriptor keeps a column count larger than the data from reserving
    // anything: the data runs out first.
    for (std::int32_t i = 0; i < *count; ++i) {
        const auto size = in.i32();
        const auto code = in.i16();
        const auto name_length = in.i16();
        if (!size || !code || !name_length) {
            return std::nullopt;
        }
        if (*name_length > 255) {
            throw Error("Invalid stream format");
        }
        if (*size < 0 || *name_length < 0) {
            return std::nullopt;
        }
        const auto name_bytes = in.take(static_cast<std::uint16_t>(*name_length));
        if (!name_bytes) {
            return std::nullopt;
        }
        const std::string name = until_zero(chars(*name_bytes));

        StoredColumn col;
        col.size = *size;
        col.code = *code;
        col.kind = kind_of(*code);
        for (std::size_t t = 0; t < columns.size(); ++t) {
            // The first stored column of a name fills the table column; a repeat is skipped.
            if (!claimed[t] && iequal_ascii(columns[t].name, name)) {
                claimed[t] = true;
                col.target = static_cast<int>(t);
                col.fills = column_fills(columns[t], col);
                break;
            }
        }
        stored.push_back(col);
    }
    return stored;
}

// One row: an entry for every stored column, the filled ones in the table's columns. Nothing when
// the data ends inside it.
std::optional<TableRow> read_row(Reader& in, std::span<const StoredColumn> stored,
                                 std::span<const ColumnDef> columns, const Layout& layout) {
    TableRow row;
    row.cells.resize(columns.size());
    for (const StoredColumn& col : stored) {
        Entry e;
        switch (col.kind) {
        case Kind::Fixed:
            e = read_fixed(in, col, layout);
            break;
        case Kind::String:
            e = read_string(in, col, layout);
            break;
        case Kind::Blob:
            e = read_blob(in);
            break;
        }
        if (!e.complete) {
            return std::nullopt;
        }
        if (col.fills) {
            if (auto* s = std::get_if<std::string>(&e.value)) {
                *s = cut_to_width(std::move(*s),
                                  static_cast<std::size_t>(std::max<std::int32_t>(
                                      columns[static_cast<std::size_t>(col.target)].size, 0)));
            }
            row.cells[static_cast<std::size_t>(col.target)] = std::move(e.value);
        }
    }
    return row;
}

} // namespace

void write_table_stream(std::span<const ColumnDef> columns, std::span<const TableRow> rows,
                        ByteSink& out) {
    Writer w;
    w.bytes(kHeader, sizeof kHeader);
    w.i32(static_cast<std::int32_t>(columns.size()));
    for (const ColumnDef& c : columns) {
        w.i32(c.size);
        w.i16(code_of(c.type));
        w.i16(static_cast<std::int16_t>(c.name.size() + 1));
        w.bytes(c.name.data(), c.name.size());
        w.u8(0);
    }
    for (const TableRow& row : rows) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const CellValue& cell = row.cells[i];
            if (columns[i].type == FieldType::Integer) {
                const auto* v = std::get_if<std::int32_t>(&cell);
                w.u8(v ? 1 : 0);
                // The value bytes are there even for an empty cell; readers expect them.
                w.i32(v ? *v : 0);
            } else if (const auto* s = std::get_if<std::string>(&cell)) {
                w.u8(1);
                w.i32(static_cast<std::int32_t>(s->size()));
                w.bytes(s->data(), s->size());
            } else {
                w.u8(0);
            }
        }
    }
    out.write(w.out());
}

std::vector<TableRow> read_table_stream(std::span<const ColumnDef> columns,
                                        std::span<const std::uint8_t> bytes) {
    // Wherever the data ends, the rows read whole until then are the table.
    std::vector<TableRow> rows;
    Reader in(bytes);
    const std::optional<Layout> layout = read_layout(in);
    if (!layout) {
        return rows;
    }
    const std::optional<std::vector<StoredColumn>> stored = read_descriptors(in, columns);
    if (!stored) {
        return rows;
    }
    while (!in.at_end()) {
        const std::size_t row_start = in.pos();
        std::optional<TableRow> row = read_row(in, *stored, columns, *layout);
        // A row the data ends inside is dropped. A headerless stream of zero-width fixed columns
        // would yield rows for ever.
        if (!row || in.pos() == row_start) {
            return rows;
        }
        if (rows.size() == kMaxTableRows) {
            throw Error("The table stream holds more than " + std::to_string(kMaxTableRows) +
                        " rows");
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

} // namespace tarnwick
