#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace tarnwick {

inline constexpr std::string_view kSettingsFileName = "Tarnwick.ini";

// Tarnwick.ini inside `dir` (the program passes its own directory).
std::string settings_file_path(std::string_view dir);

// How the file's bytes map to text. A file without a byte-order mark is UTF-8 (the system code
// page); the other three are kept so that the file is written back as it was read.
enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };

// The settings file: an INI text held in memory as a whole and written back as a whole, so that
// sections, keys, comments and blank lines the program does not know stay where they were.
//
// - Section and key names compare without regard to ASCII letter case; the first section and the
//   first key of a name count when a file repeats one.
// - A value is everything after the key's first '=', exactly as it stands, and is written as it
//   is given. Carriage returns and line feeds in a value become blanks, since they would end the
//   line and let a text plant keys of its own.
// - Lines are read with CR LF or LF endings and written with CR LF.
// - Every change writes the file at once, unless a DeferredWrites is alive, which writes once at
//   its end instead.
// - A file that cannot be written is skipped silently; the in-memory copy keeps the change.
// - A read-only file (no write permission bit set, or not writable by this process) is never
//   changed, and its in-memory copy is not changed either.
// - A file that exists but cannot be read (unreadable, not a regular file, or larger than
//   kMaxSettingsFileBytes) is treated as empty and is never written, so that nothing of it is
//   lost.
class IniFileStorage {
public:
    // The settings file is a handful of lines; anything larger is not ours.
    static constexpr std::size_t kMaxSettingsFileBytes = 4u << 20;

    // Reads the file when it exists.
    explicit IniFileStorage(std::string path);
    // Writes once more when a change has not reached the disk.
    ~IniFileStorage();
    IniFileStorage(const IniFileStorage&) = delete;
    IniFileStorage& operator=(const IniFileStorage&) = delete;

    const std::string& path() const { return path_; }
    TextEncoding encoding() const { return encoding_; }

    // Reads the file again when its modification time, size or identity differ from what they
    // were when it was last read or written by us. The disk wins over the in-memory copy.
    void ReloadIfChanged();

    bool ValueExists(std::string_view section, std::string_view key) const;
    // The value as UTF-8. A value that is not valid UTF-8 (a file written on Windows) is taken as
    // Windows-1252.
    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
    // `default_value` when the key is missing; a value that is not a whole number raises
    // Error("'<value>' is not a valid integer value").
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t default_value) const;
    std::optional<std::int32_t> ReadOptionalInteger(std::string_view section,
                                                    std::string_view key) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);

    // Writes the whole file now, even when nothing changed (a first start creates it this way).
    void Flush();

    bool IsReadOnly() const;

    // Holds back the writes of the changes made during its life and writes the file once at its
    // end, when something changed.
    class DeferredWrites {
    public:
        explicit DeferredWrites(IniFileStorage& storage);
        ~DeferredWrites();
        DeferredWrites(const DeferredWrites&) = delete;
        DeferredWrites& operator=(const DeferredWrites&) = delete;

    private:
        IniFileStorage& storage_;
    };

private:
    struct Line {
        enum class Kind { Other, Section, Entry };
        std::string text; // without its line ending
        Kind kind = Kind::Other;
        std::string name;          // section name or key, blanks around it removed
        std::size_t value_pos = 0; // Entry: where the value starts in `text`
    };

    static Line parse_line(std::string text);

    void load();
    void decode(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> encode() const;
    std::optional<std::size_t> find_entry(std::string_view section, std::string_view key) const;
    void changed();

    std::string path_;
    TextEncoding encoding_ = TextEncoding::Utf8;
    std::vector<Line> lines_;
    std::optional<FileStamp> stamp_; // nothing while the file does not exist
    bool readable_ = true;
    bool dirty_ = false;
    int deferred_depth_ = 0;
};

} // namespace tarnwick
