#include "settings/ini_file_storage.h"

#include <array>
#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tarnwick {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// --- text encodings ---------------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `pos`; nothing when the bytes there are not well-formed
// (overlong forms, surrogates and code points above U+10FFFF included).
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() - pos < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return cp;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (!next_utf8(s, pos)) {
            return false;
        }
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The bytes 0x80 to 0x9F of Windows-1252; the five it leaves undefined map to the same code
// point, as Windows itself converts them.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t cp1252_code_point(unsigned char b) {
    return b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b;
}

std::string as_utf8(std::string_view s) {
    if (is_valid_utf8(s)) {
        return std::string(s);
    }
    std::string out;
    out.reserve(s.size() * 2);
    for (const char c : s) {
        append_utf8(out, cp1252_code_point(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string utf16_to_utf8(const std::vector<std::uint8_t>& bytes, std::size_t start,
                          bool big_endian) {
    const auto unit = [&](std::size_t i) -> char16_t {
        const unsigned a = bytes[i];
        const unsigned b = bytes[i + 1];
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    std::string out;
    out.reserve(bytes.size() - start);
    std::size_t i = start;
    while (i + 1 < bytes.size()) {
        const char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            const char16_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : char32_t(u));
    }
    if (i < bytes.size()) {
        append_utf8(out, kReplacement); // an odd byte at the end
    }
    return out;
}

void append_utf16_unit(std::vector<std::uint8_t>& out, char16_t u, bool big_endian) {
    const auto hi = static_cast<std::uint8_t>(u >> 8);
    const auto lo = static_cast<std::uint8_t>(u & 0xFF);
    if (big_endian) {
        out.push_back(hi);
        out.push_back(lo);
    } else {
        out.push_back(lo);
        out.push_back(hi);
    }
}

void append_utf16(std::vector<std::uint8_t>& out, std::string_view text, bool big_endian) {
    const std::string utf8 = as_utf8(text);
    const std::string_view s = utf8;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t cp = next_utf8(s, pos).value_or(kReplacement);
        if (cp >= 0x10000) {
            append_utf16_unit(out, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                              big_endian);
            append_utf16_unit(out, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)),
                              big_endian);
        } else {
            append_utf16_unit(out, static_cast<char16_t>(cp), big_endian);
        }
    }
}

} // namespace

std::string settings_file_path(std::string_view dir) {
    return join_path(dir, kSettingsFileName);
}

std::optional<std::int32_t> parse_ini_integer(std::string_view text) {
    text = trim_blanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Accumulated as a negative number, whose range reaches one further than the positive one.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 - (c - '0');
        if (value < kMin) {
            return std::nullopt;
        }
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(value);
}

// --- IniFileStorage ---------------------------------------------------------------------------

IniFileStorage::IniFileStorage(std::string path) : path_(std::move(path)) {
    Load();
}

IniFileStorage::~IniFileStorage() {
    if (dirty_) {
        Flush();
    }
}

IniFileStorage::Line IniFileStorage::ParseLine(std::string text) {
    Line line;
    const std::string_view trimmed = trim_blanks(text);
    if (!trimmed.empty() && trimmed.front() == '[') {
        const auto close = trimmed.find(']');
        if (close != std::string_view::npos) {
            line.kind = Line::Kind::Section;
            line.name = std::string(trim_blanks(trimmed.substr(1, close - 1)));
        }
    } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            line.kind = Line::Kind::Entry;
            line.name = std::string(trim_blanks(std::string_view(text).substr(0, equals)));
            line.value_pos = equals + 1;
        }
    }
    line.text = std::move(text);
    return line;
}

IniFileStorage::FileStamp IniFileStorage::StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    return {true,
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void IniFileStorage::Load() {
    // Stamped before reading: a change that lands while we read shows as a newer stamp next time.
    stamp_ = StampOf(path_);
    lines_.clear();
    encoding_ = TextEncoding::Utf8;
    readable_ = true;
    dirty_ = false;
    if (!stamp_.exists) {
        return;
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        readable_ = false;
        return;
    }
    try {
        Decode(read_whole_file(path_, kMaxSettingsFileBytes));
    } catch (const Error&) {
        lines_.clear();
        readable_ = false;
    }
}

void IniFileStorage::ReloadIfChanged() {
    if (!(StampOf(path_) == stamp_)) {
        Load();
    }
}

void IniFileStorage::Decode(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    const auto starts_with = [&](std::initializer_list<std::uint8_t> bom) {
        return bytes.size() >= bom.size() && std::equal(bom.begin(), bom.end(), bytes.begin());
    };
    if (starts_with({0xEF, 0xBB, 0xBF})) {
        encoding_ = TextEncoding::Utf8Bom;
        text.assign(bytes.begin() + 3, bytes.end());
    } else if (starts_with({0xFF, 0xFE})) {
        encoding_ = TextEncoding::Utf16Le;
        text = utf16_to_utf8(bytes, 2, false);
    } else if (starts_with({0xFE, 0xFF})) {
        encoding_ = TextEncoding::Utf16Be;
        text = utf16_to_utf8(bytes, 2, true);
    } else {
        encoding_ = TextEncoding::Utf8;
        text.assign(bytes.begin(), bytes.end());
    }

    std::size_t start = 0;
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
        lines_.push_back(ParseLine(text.substr(start, stop - start)));
        start = last ? text.size() : end + 1;
    }
}

std::vector<std::uint8_t> IniFileStorage::Encode() const {
    std::vector<std::uint8_t> out;
    const bool utf16 = encoding_ == TextEncoding::Utf16Le || encoding_ == TextEncoding::Utf16Be;
    const bool big_endian = encoding_ == TextEncoding::Utf16Be;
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
            append_utf16(out, line.text, big_endian);
            append_utf16(out, "\r\n", big_endian);
        } else {
            out.insert(out.end(), line.text.begin(), line.text.end());
            out.push_back('\r');
            out.push_back('\n');
        }
    }
    return out;
}

std::optional<std::size_t> IniFileStorage::FindEntry(std::string_view section,
                                                     std::string_view key) const {
    bool inside = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == Line::Kind::Section) {
            inside = same_name(line.name, section);
        } else if (inside && line.kind == Line::Kind::Entry && same_name(line.name, key)) {
            return i;
        }
    }
    return std::nullopt;
}

bool IniFileStorage::ValueExists(std::string_view section, std::string_view key) const {
    return FindEntry(section, key).has_value();
}

std::optional<std::string> IniFileStorage::ReadString(std::string_view section,
                                                      std::string_view key) const {
    const auto index = FindEntry(section, key);
    if (!index) {
        return std::nullopt;
    }
    const Line& line = lines_[*index];
    return as_utf8(std::string_view(line.text).substr(line.value_pos));
}

std::optional<std::int32_t> IniFileStorage::ReadOptionalInteger(std::string_view section,
                                                                std::string_view key) const {
    const auto text = ReadString(section, key);
    if (!text) {
        return std::nullopt;
    }
    const auto value = parse_ini_integer(*text);
    if (!value) {
        throw Error("'" + *text + "' is not a valid integer value");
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
    for (char& c : clean) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }

    if (const auto index = FindEntry(section, key)) {
        Line& line = lines_[*index];
        if (std::string_view(line.text).substr(line.value_pos) == clean) {
            Changed(); // still written, as every write is
            return;
        }
        line.text.resize(line.value_pos);
        line.text += clean;
        Changed();
        return;
    }

    Line entry;
    entry.kind = Line::Kind::Entry;
    entry.name = std::string(key);
    entry.text.reserve(key.size() + 1 + clean.size());
    entry.text.append(key).append("=");
    entry.value_pos = entry.text.size();
    entry.text.append(clean);

    // A new key goes after the section's last non-blank line, so that a blank line separating it
    // from the next section stays where it is.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Line::Kind::Section || !same_name(lines_[i].name, section)) {
            continue;
        }
        std::size_t insert_at = i + 1;
        for (std::size_t j = i + 1; j < lines_.size() && lines_[j].kind != Line::Kind::Section;
             ++j) {
            if (!trim_blanks(lines_[j].text).empty()) {
                insert_at = j + 1;
            }
        }
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(entry));
        Changed();
        return;
    }

    std::string header;
    header.reserve(section.size() + 2);
    header.append("[").append(section).append("]");
    lines_.push_back(ParseLine(std::move(header)));
    lines_.push_back(std::move(entry));
    Changed();
}

void IniFileStorage::WriteInteger(std::string_view section, std::string_view key,
                                  std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFileStorage::Changed() {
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
        write_file_atomic(path_, Encode(), Durability::Durable);
        dirty_ = false;
        stamp_ = StampOf(path_);
    } catch (const std::exception&) {
        // Settings that cannot be written are lost for this run without a word; the in-memory
        // copy keeps them for a later write.
    }
}

IniFileStorage::DeferredWrites::DeferredWrites(IniFileStorage& storage) : storage_(storage) {
    ++storage_.deferred_depth_;
}

IniFileStorage::DeferredWrites::~DeferredWrites() {
    if (--storage_.deferred_depth_ == 0 && storage_.dirty_) {
        storage_.Flush();
    }
}

} // namespace tarnwick
