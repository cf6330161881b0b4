/*
 * Converts text between UTF-8, Windows-1252 and UTF-16, and holds small ASCII helpers for names,
 * messages and numbers. One decoder judges what well-formed UTF-8 is, for the validity check and
 * the UTF-16 writer alike, and one encoder builds the UTF-8 that the other two encodings turn
 * into. Malformed input never raises an error in the conversions: it is read as Windows-1252 or
 * replaced. The functions keep no state between calls.
 */
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tarnwick {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `pos` and moves past it; nothing, and `pos` unmoved, when the
// bytes there are not well-formed.
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    // The caller ensures `pos` is inside `s`; both loops that call this test it first.
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms, F5 and above only values past U+10FFFF, and 80 to
    // BF are continuation bytes, so none of them may lead. For E2 82 AC the lead gives 2, then
    // 0x82, then 0x20AC.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused without reading past it.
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
    // The lead byte alone does not exclude these: E0 80 80 gives 0, below its minimum of 0x800; ED
    // A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return cp;
}

// Does not check `cp`: callers must pass no surrogate and nothing above 0x10FFFF. 0x20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Windows-1252 bytes 0x80 to 0x9F. The five bytes the code page leaves undefined map to the C1
// control of the same number, as Windows itself converts them, so no byte is lost.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void append_utf16_unit(std::vector<std::uint8_t>& out, char16_t u, ByteOrder order) {
    const auto hi = static_cast<std::uint8_t>(u >> 8);
    const auto lo = static_cast<std::uint8_t>(u & 0xFF);
    if (order == ByteOrder::BigEndian) {
        out.push_back(hi);
        out.push_back(lo);
    } else {
        out.push_back(lo);
        out.push_back(hi);
    }
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (!next_utf8(bytes, pos)) {
            return false;
        }
    }
    return true;
}

std::string decode_8bit_text(std::string_view bytes) {
    // The text is judged as a whole. One malformed byte anywhere makes all of it Windows-1252, so
    // a valid pair such as C3 A9 elsewhere in it then becomes two characters.
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b <= 0x9F) {
            append_utf8(out, kCp1252High[b - 0x80]);
        } else {
            append_utf8(out, b); // ASCII, and 0xA0 to 0xFF are Latin-1
        }
    }
    return out;
}

std::string decode_8bit_text(std::span<const std::uint8_t> bytes) {
    return decode_8bit_text(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string utf16_to_utf8(std::span<const std::uint8_t> bytes, ByteOrder order) {
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t k) {
        const unsigned first = bytes[2 * k];
        const unsigned second = bytes[2 * k + 1];
        return static_cast<char16_t>(order == ByteOrder::BigEndian ? (first << 8) | second
                                                                   : (second << 8) | first);
    };
    std::string out;
    // Three bytes a unit is the worst case; a surrogate pair needs four bytes for its two units.
    out.reserve(units * 3);
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char16_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of `k`
                // below consumes the low half.
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                     (static_cast<char32_t>(low) - 0xDC00));
                ++k;
                continue;
            }
        }
        // Only the lone surrogate is replaced; the unit after it is examined afresh in the next
        // round.
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : char32_t{u});
    }
    return out;
}

void append_utf16(std::vector<std::uint8_t>& out, std::string_view text, ByteOrder order) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = kReplacement;
        if (const auto decoded = next_utf8(text, pos)) {
            cp = *decoded;
        } else {
            // A failed decode leaves `pos` where it was, so without this step the loop would never
            // end. E2 82 followed by "A" yields two U+FFFD and then the "A".
            ++pos;
        }
        if (cp >= 0x10000) {
            // 0x1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00. The high half goes first in either byte order.
            append_utf16_unit(out, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)), order);
            append_utf16_unit(out, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)), order);
        } else {
            append_utf16_unit(out, static_cast<char16_t>(cp), order);
        }
    }
}

std::string cut_to_width(std::string text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    // text[end] is the first byte to be dropped, and it exists because the text is longer than the
    // limit. Cutting 61 E2 82 AC to 3 bytes steps back over AC and 82 to E2, leaving just 61.
    std::size_t end = max_bytes;
    // A continuation byte at the cut means the character straddles it; drop the whole character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool iequal_ascii(std::string_view a, std::string_view b) {
    // Both ends are passed, so texts of different length compare unequal and neither is read past
    // its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trim_blanks(std::string_view text) {
    const auto is_blank = [](char c) {
        return c == ' ' || c == '\t';
    };
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 character would be negative and pass for
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            // Byte 0x1B becomes \x1B. A backslash in the text is not doubled, so the result is for
            // reading and cannot be reliably turned back.
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

std::optional<std::int32_t> parse_integer(std::string_view text) {
    text = trim_blanks(text);
    bool negative = false;
    // Just one sign is taken, and blanks are trimmed only before it, so "+-5" and "- 5" both fail
    // at the digit test.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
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
        // Tested after each digit, so `value` stays far inside 64 bits however long the text is.
        if (value < kMin) {
            return std::nullopt;
        }
    }
    if (!negative) {
        value = -value;
        // 2147483648 passes the test in the loop and is refused here, while -2147483648 is
        // accepted.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(value);
}

Error invalid_integer_error(std::string_view text) {
    // Appending piece by piece; GCC 12 warns falsely on "'" + std::string(...).
    std::string message = "'";
    // The text is quoted as given, neither trimmed nor escaped.
    message.append(text).append("' is not a valid integer value");
    return Error(message);
}

} // namespace tarnwick
