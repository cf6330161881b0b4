/*
 * Keeps an INI file as a list of parsed lines, finds and edits values in that list, and writes the
 * whole list back. load stamps and reads the file, decode picks the encoding from the byte-order
 * mark and passes each line to parse_line, and lookups go through find_entry. A successful edit
 * ends in changed, which flushes at once or, while deferred_depth_ is above zero, leaves dirty_
 * for the last DeferredWrites to act on. Reads and writes do not look at the disk for newer
 * content; a caller who wants it calls ReloadIfChanged first.
 */
#include "settings/ini_file_storage.h"

#include <algorithm>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tarnwick {

std::string settings_file_path(std::string_view dir) {
    return join_path(dir, kSettingsFileName);
}

// --- IniFileStorage ---------------------------------------------------------------------------

IniFileStorage::IniFileStorage(std::string path) : path_(std::move(path)) {
    load();
}

IniFileStorage::~IniFileStorage() {
    // Still set when an earlier write failed. Flush catches std::exception, so a write error does
    // not escape from the destructor.
    if (dirty_) {
        Flush();
    }
}

// The text is kept as it came, and just the name is trimmed for lookups. "  Left = 5" gives the
// name "Left" and value_pos 8, so its value is " 5" with the blank.
IniFileStorage::Line IniFileStorage::parse_line(std::string text) {
    Line line;
    const std::string_view trimmed = trim_blanks(text);
    if (!trimmed.empty() && trimmed.front() == '[') {
        const auto close = trimmed.find(']');
        // A '[' with no ']' leaves the line as Other: it is kept and written back, but it does not
        // end the section before it. Text after the ']' is not part of the name.
        if (close != std::string_view::npos) {
            line.kind = Line::Kind::Section;
            line.name = std::string(trim_blanks(trimmed.substr(1, close - 1)));
        }
    } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
        // Searched in the untrimmed text because value_pos must be an index into line.text,
        // leading blanks included.
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            line.kind = Line::Kind::Entry;
            line.name = std::string(trim_blanks(std::string_view(text).substr(0, equals)));
            line.value_pos = equals + 1;
        }
    }
    // Moved last: trimmed is a view into text and would no longer be valid if the move came before
    // its uses.
    line.text = std::move(text);
    return line;
}

void IniFileStorage::load() {
    // Stamped before reading: a change that lands while we read shows as a newer stamp next time.
    stamp_ = stamp_file(path_);
    // Everything is reset before the early returns, so a missing file leaves an empty, writable
    // storage. Changes in memory that never reached the disk are dropped here.
    lines_.clear();
    encoding_ = TextEncoding::Utf8;
    readable_ = true;
    dirty_ = false;
    if (!stamp_) {
        return;
    }
    struct stat st {};
    // A directory or a pipe, for instance, is turned away before any attempt to read it.
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        readable_ = false;
        return;
    }
    try {
        decode(read_whole_file(path_, kMaxSettingsFileBytes));
    } catch (const Error&) {
        // Clears what decode may have added before it failed, so that no half-read file is served.
        lines_.clear();
        readable_ = false;
    }
}

void IniFileStorage::ReloadIfChanged() {
    // Compares optionals, so a file that has appeared or vanished also differs and is reloaded,
    // while one that was and still is missing does not.
    if (!(stamp_file(path_) == stamp_)) {
        load();
    }
}

void IniFileStorage::decode(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    const auto starts_with = [&](std::initializer_list<std::uint8_t> bom) {
        return bytes.size() >= bom.size() && std::equal(bom.begin(), bom.end(), bytes.begin());
    };
    const auto from_utf16 = [&](ByteOrder order) {
        // Skips the two bytes of the mark, which the caller has already matched, so at least two
        // bytes are present.
        const auto after_bom = std::span(bytes).subspan(2);
        std::string utf8 = utf16_to_utf8(after_bom, order);
        if (after_bom.size() % 2 != 0) {
            utf8 += "\xEF\xBF\xBD"; // a cut file: its odd last byte shows as U+FFFD
        }
        return utf8;
    };
    if (starts_with({0xEF, 0xBB, 0xBF})) {
        encoding_ = TextEncoding::Utf8Bom;
        text.assign(bytes.begin() + 3, bytes.end());
    } else if (starts_with({0xFF, 0xFE})) {
        encoding_ = TextEncoding::Utf16Le;
        text = from_utf16(ByteOrder::LittleEndian);
    } else if (starts_with({0xFE, 0xFF})) {
        encoding_ = TextEncoding::Utf16Be;
        text = from_utf16(ByteOrder::BigEndian);
    } else {
        encoding_ = TextEncoding::Utf8;
        text.assign(bytes.begin(), bytes.end());
    }

    std::size_t start = 0;
    // A final line ending does not produce an extra empty line: "a\r\n" gives one line and
    // "a\r\nb" gives two. encode ends the last line with CR LF in both cases.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) {
            end = text.size();
        }
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') {
            --stop;
        }
        lines_.push_back(parse_line(text.substr(start, stop - start)));
        start = last ? text.size() : end + 1;
    }
}

std::vector<std::uint8_t> IniFileStorage::encode() const {
    std::vector<std::uint8_t> out;
    const bool utf16 = encoding_ == TextEncoding::Utf16Le || encoding_ == TextEncoding::Utf16Be;
    const ByteOrder order =
        encoding_ == TextEncoding::Utf16Be ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
    switch (encoding_) {
    case TextEncoding::Utf8:
        break;
    case TextEncoding::Utf8Bom:
        out = {0xEF, 0xBB, 0xBF};
        break;
    case TextEncoding::Utf16Le:
        out = {0xFF, 0xFE};
        break;
    case TextEncoding::Utf16Be:
        out = {0xFE, 0xFF};
        break;
    }
    for (const Line& line : lines_) {
        if (utf16) {
            // A value that is not UTF-8 reads as Windows-1252 (ReadString); it is encoded the
            // same way, so that the file gives back what was read.
            append_utf16(out, decode_8bit_text(line.text), order);
            append_utf16(out, "\r\n", order);
        } else {
            // The bytes go out unconverted, so a line that is not valid UTF-8 survives a rewrite
            // unchanged.
            out.insert(out.end(), line.text.begin(), line.text.end());
            out.push_back('\r');
            out.push_back('\n');
        }
    }
    return out;
}

std::optional<std::size_t> IniFileStorage::find_entry(std::string_view section,
                                                      std::string_view key) const {
    // Entries above the first header never match. The flag is set anew at each header, so a key
    // missing under one [Form1] is still found under a later [Form1].
    bool inside = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == Line::Kind::Section) {
            inside = iequal_ascii(line.name, section);
        } else if (inside && line.kind == Line::Kind::Entry && iequal_ascii(line.name, key)) {
            return i;
        }
    }
    return std::nullopt;
}

bool IniFileStorage::ValueExists(std::string_view section, std::string_view key) const {
    return find_entry(section, key).has_value();
}

std::optional<std::string> IniFileStorage::ReadString(std::string_view section,
                                                      std::string_view key) const {
    const auto index = find_entry(section, key);
    if (!index) {
        return std::nullopt;
    }
    const Line& line = lines_[*index];
    // value_pos is at most the length of the text, so "Key=" yields an empty value and substr does
    // not throw.
    return decode_8bit_text(std::string_view(line.text).substr(line.value_pos));
}

std::optional<std::int32_t> IniFileStorage::ReadOptionalInteger(std::string_view section,
                                                                std::string_view key) const {
    const auto text = ReadString(section, key);
    if (!text) {
        return std::nullopt;
    }
    const auto value = parse_integer(*text);
    // A missing key and a malformed value are kept apart: the first returns nothing, the second
    // throws, so ReadInteger's default does not hide bad text.
    if (!value) {
        throw invalid_integer_error(*text);
    }
    return value;
}

std::int32_t IniFileStorage::ReadInteger(std::string_view section, std::string_view key,
                                         std::int32_t default_value) const {
    return ReadOptionalInteger(section, key).value_or(default_value);
}

bool IniFileStorage::IsReadOnly() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        return false; // a missing file can be created
    }
    // The write bits say what the owner meant even where the process could write anyway (root).
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path_.c_str(), W_OK) != 0;
}

void IniFileStorage::WriteString(std::string_view section, std::string_view key,
                                 std::string_view value) {
    if (!readable_ || IsReadOnly()) {
        return;
    }
    std::string clean(value);
    // Each character is replaced on its own, so a CR LF pair becomes two blanks and the length
    // stays the same.
    for (char& c : clean) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }

    if (const auto index = find_entry(section, key)) {
        Line& line = lines_[*index];
        if (std::string_view(line.text).substr(line.value_pos) == clean) {
            changed(); // still written, as every write is
            return;
        }
        // Cuts just behind the '=', so the key keeps its spelling and spacing: writing 7 over "
        // Left = 5" gives "  Left =7".
        line.text.resize(line.value_pos);
        line.text += clean;
        changed();
        return;
    }

    Line entry;
    entry.kind = Line::Kind::Entry;
    entry.name = std::string(key);
    entry.text.reserve(key.size() + 1 + clean.size());
    entry.text.append(key).append("=");
    // Taken after the '=' is appended and before the value is, which makes it the value's start: 8
    // for "ShowCmd=1".
    entry.value_pos = entry.text.size();
    entry.text.append(clean);

    // A new key goes after the section's last non-blank line, so that a blank line separating it
    // from the next section stays where it is.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Line::Kind::Section || !iequal_ascii(lines_[i].name, section)) {
            continue;
        }
        // Starts right below the header, which is where the key goes when the section has no
        // non-blank lines. With the header at 4, a key at 5, a blank at 6 and the next header at
        // 7, it ends as 6.
        std::size_t insert_at = i + 1;
        for (std::size_t j = i + 1; j < lines_.size() && lines_[j].kind != Line::Kind::Section;
             ++j) {
            if (!trim_blanks(lines_[j].text).empty()) {
                insert_at = j + 1;
            }
        }
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(entry));
        changed();
        return;
    }

    std::string header;
    header.reserve(section.size() + 2);
    header.append("[").append(section).append("]");
    // Goes through parse_line so that the line is marked as a Section and the next write finds it.
    // The entry must follow it to belong to the new section.
    lines_.push_back(parse_line(std::move(header)));
    lines_.push_back(std::move(entry));
    changed();
}

void IniFileStorage::WriteInteger(std::string_view section, std::string_view key,
                                  std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFileStorage::changed() {
    // Set before the depth test, because the destructor of DeferredWrites looks at it to decide
    // whether to write.
    dirty_ = true;
    if (deferred_depth_ == 0) {
        Flush();
    }
}

void IniFileStorage::Flush() {
    if (!readable_ || IsReadOnly()) {
        return;
    }
    try {
        write_file_atomic(path_, encode(), Durability::Durable);
        // Reached when the write did not throw; after a failure dirty_ stays set, so the end of a
        // later DeferredWrites or the destructor tries again.
        dirty_ = false;
        // Without the new stamp, ReloadIfChanged would take our own write for a change from
        // outside and reload.
        stamp_ = stamp_file(path_);
    } catch (const std::exception&) {
        // Settings that cannot be written are lost for this run without a word; the in-memory
        // copy keeps them for a later write.
    }
}

IniFileStorage::DeferredWrites::DeferredWrites(IniFileStorage& storage) : storage_(storage) {
    // A counter and not a flag, so that batches can nest: an inner one ending brings it from 2 to
    // 1 and writes nothing, and the outermost writes once.
    ++storage_.deferred_depth_;
}

IniFileStorage::DeferredWrites::~DeferredWrites() {
    if (--storage_.deferred_depth_ == 0 && storage_.dirty_) {
        storage_.Flush();
    }
}

} // namespace tarnwick
