#include "tables/recovery_copy.h"

#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "platform/error.h"
#include "platform/files.h"
#include "tables/table_stream.h"

namespace tarnwick {

namespace {

constexpr std::string_view kMagic = "Tarnwick recovery 1\n";
// Two table files at their limit and two boxes; anything larger was not written by us.
constexpr std::size_t kMaxRecoveryBytes = 2 * kMaxTableFileBytes + (1u << 20);

[[noreturn]] void fail_damaged() {
    throw Error("The recovery copy is damaged");
}

void put_field(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    put_field(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::span<const std::uint8_t> next() {
        if (bytes_.size() < 4) {
            fail_damaged();
        }
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) {
            size |= static_cast<std::uint32_t>(bytes_[static_cast<std::size_t>(i)]) << (8 * i);
        }
        bytes_ = bytes_.subspan(4);
        if (size > bytes_.size()) {
            fail_damaged();
        }
        const auto field = bytes_.first(size);
        bytes_ = bytes_.subspan(size);
        return field;
    }

    std::string text() {
        const auto field = next();
        return {reinterpret_cast<const char*>(field.data()), field.size()};
    }

    bool done() const { return bytes_.empty(); }

private:
    std::span<const std::uint8_t> bytes_;
};

// Whether a regular file of this user stands at `path`; `something_else` tells whether anything
// else (a link, a FIFO, a folder, another user's file) does. The settings folder may be shared
// (the program's own folder is used when it may be written): a copy another user left there
// would put that user's folders into this session, and replacing it would hand this session's
// tables to a file that user still owns.
bool regular_file_at(const std::string& path, bool& something_else) {
    struct stat st {};
    something_else = false;
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        something_else = true;
        return false;
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> EncodeRecoveryCopy(const RecoveryCopy& copy) {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    put_text(out, std::to_string(copy.pid));
    put_text(out, copy.output_directory);
    put_text(out, copy.base_directory);
    put_field(out, copy.resize_table);
    put_field(out, copy.file_type_table);
    return out;
}

RecoveryCopy DecodeRecoveryCopy(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMagic.size() ||
        std::string_view(reinterpret_cast<const char*>(bytes.data()), kMagic.size()) != kMagic) {
        fail_damaged();
    }
    FieldReader reader(bytes.subspan(kMagic.size()));
    RecoveryCopy copy;
    const std::string pid = reader.text();
    // Digits as the writer puts them: no sign, no leading zero, so that a copy reads back to
    // its own bytes.
    if (pid.empty() || pid.size() > 18 || (pid.size() > 1 && pid.front() == '0') ||
        pid.find_first_not_of("0123456789") != std::string::npos) {
        fail_damaged();
    }
    copy.pid = std::stoll(pid);
    copy.output_directory = reader.text();
    copy.base_directory = reader.text();
    const auto resize = reader.next();
    copy.resize_table.assign(resize.begin(), resize.end());
    const auto types = reader.next();
    copy.file_type_table.assign(types.begin(), types.end());
    if (!reader.done()) {
        fail_damaged();
    }
    return copy;
}

std::vector<std::uint8_t> TableSnapshotStream(const MemTable& table) {
    std::vector<TableRow> rows;
    const auto columns = table.Columns().size();
    for (int row = 0; row < table.RowCount(); ++row) {
        TableRow shown;
        bool empty = true;
        for (std::size_t column = 0; column < columns; ++column) {
            shown.cells.push_back(table.Cell(row, static_cast<int>(column)));
            empty = empty && std::holds_alternative<std::monostate>(shown.cells.back());
        }
        if (empty && table.State() == TableState::Insert && row == table.CurrentRow()) {
            continue;
        }
        rows.push_back(std::move(shown));
    }
    MemorySink sink;
    write_table_stream(table.Columns(), rows, sink);
    return std::move(sink.bytes());
}

std::optional<RecoveryCopy> ReadRecoveryFile(const std::string& path) {
    bool something_else = false;
    if (!regular_file_at(path, something_else)) {
        return std::nullopt;
    }
    return DecodeRecoveryCopy(read_whole_file(path, kMaxRecoveryBytes));
}

bool WriteRecoveryFile(const std::string& path, const RecoveryCopy& copy) {
    bool something_else = false;
    regular_file_at(path, something_else);
    if (something_else) {
        return false;
    }
    // Fast: the copy stands in for a crash of the program, not of the system, and it is
    // written after every edit.
    write_file_atomic(path, EncodeRecoveryCopy(copy), Durability::Fast);
    return true;
}

void RemoveRecoveryFile(const std::string& path) {
    bool something_else = false;
    if (regular_file_at(path, something_else)) {
        ::unlink(path.c_str());
    }
}

} // namespace tarnwick
