/*
 * Checks the text helpers on fixed tables of input and expected output: telling UTF-8 from other
 * bytes, decoding stored 8-bit text, converting to and from UTF-16, cutting, ASCII case, escaping,
 * trimming and reading integers. Most tests walk a local table and name the failing entry, so one
 * bad entry does not hide the rest. The UTF-16 tables hold little-endian bytes only; swapped_units
 * makes the big-endian form from them, so both orders are held to the same expectation.
 */
#include "platform/text.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace std::string_literals;

TEST(Text, TellsUtf8FromOtherBytes) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The s suffix keeps the bytes after a NUL. Without it the string would be built from a plain
    // pointer and end at the NUL, so that entry would test only "a".
    const Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA9", true},         // é
        {"\xE2\x82\xAC", true},     // €
        {"\xF0\x9F\x98\x80", true}, // U+1F600
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF, the last code point
        {"a\0b"s, true},
        {"\xE9", false}, // Windows-1252 é
        {"\xC3", false}, // cut inside a character
        {"\xE2\x82", false},
        {"\xC0\xAF", false},             // overlong '/'
        {"\xE0\x80\xAF", false},         // overlong
        {"\xED\xA0\x80", false},         // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
        {"\x80", false},                 // a lone continuation byte
        {"\xF8\x88\x80\x80\x80", false}, // five-byte form
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Text, DecodesWindows1252WhenTheBytesAreNotUtf8) {
    struct Case {
        std::string stored;
        std::string text;
    };
    // The choice is made for the whole string: in "x\xC3" the last byte spoils the UTF-8, so it is
    // read as U+00C3 and written as C3 83. A byte that Windows-1252 leaves undefined becomes the
    // code point of the same number, 0x81 giving U+0081 or C2 81, so no input is refused or
    // shortened.
    const Case cases[] = {
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},                                       // UTF-8 is kept
        {"Caf\xE9", "Caf\xC3\xA9"},                                           // é
        {"\x80", "\xE2\x82\xAC"},                                             // €
        {"\x9F", "\xC5\xB8"},                                                 // Ÿ
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"}, // undefined
        {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
        {"x\xC3", "x\xC3\x83"}, // a cut UTF-8 sequence is Windows-1252
    };
    for (const Case& c : cases) {
        const std::string decoded = decode_8bit_text(c.stored);
        EXPECT_EQ(decoded, c.text) << ::testing::PrintToString(c.stored);
        EXPECT_TRUE(is_valid_utf8(decoded));
    }
}

// The same code units with the two bytes of each swapped; an odd last byte stays as it is.
std::string swapped_units(std::string bytes) {
    // Comparing i + 1 with the size avoids size() - 1, which would wrap round on an empty string.
    // Of three bytes only the first two change places.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::swap(bytes[i], bytes[i + 1]);
    }
    return bytes;
}

// The span only borrows the string's bytes, so the string must outlive it. Its length comes from
// size(), so NUL bytes count, as half of every ASCII unit needs.
std::span<const std::uint8_t> byte_span(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Text, ConvertsUtf16InBothByteOrders) {
    struct Case {
        std::string le;
        std::string text;
    };
    // The pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Literals are split
    // before an A because a hex escape takes in every hex digit after it: "\xD8A" would be one
    // escape, not a byte and a letter.
    const Case cases[] = {
        {"A\0"s, "A"},
        {"\xC4\0\xAC\x20"s, "\xC3\x84\xE2\x82\xAC"}, // Ä€
        {"\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},   // a surrogate pair
        {"\x3D\xD8"
         "A\0"s,
         "\xEF\xBF\xBD"
         "A"},                         // high surrogate alone
        {"\x00\xDE"s, "\xEF\xBF\xBD"}, // low surrogate alone
        {"A\0B"s, "A"},                // odd byte ignored
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_to_utf8(byte_span(c.le), ByteOrder::LittleEndian), c.text)
            << ::testing::PrintToString(c.le);
        const std::string be = swapped_units(c.le);
        EXPECT_EQ(utf16_to_utf8(byte_span(be), ByteOrder::BigEndian), c.text)
            << ::testing::PrintToString(be);
    }
}

TEST(Text, EncodesUtf16InBothByteOrders) {
    struct Case {
        std::string text;
        std::string le;
    };
    const Case cases[] = {
        {"", ""},
        {"A\r\n", "A\0\r\0\n\0"s},
        {"\xC3\x84\xE2\x82\xAC", "\xC4\0\xAC\x20"s}, // Ä€
        {"\xF0\x9F\x98\x80", "\x3D\xD8\x00\xDE"s},   // a surrogate pair
        {"\xE9x", "\xFD\xFFx\0"s},                   // not UTF-8: U+FFFD, and on
        {"\xE2\x82!", "\xFD\xFF\xFD\xFF!\0"s},       // a cut character, byte by byte
    };
    for (const Case& c : cases) {
        // The vector already holds two bytes, so the encoder has to add after them; the comparison
        // starts behind them. The big-endian vector starts empty and is compared whole, which
        // shows that no byte order mark is added.
        std::vector<std::uint8_t> le{0xFF, 0xFE};
        append_utf16(le, c.text, ByteOrder::LittleEndian);
        EXPECT_EQ(std::string(le.begin() + 2, le.end()), c.le) << ::testing::PrintToString(c.text);
        std::vector<std::uint8_t> be;
        append_utf16(be, c.text, ByteOrder::BigEndian);
        EXPECT_EQ(std::string(be.begin(), be.end()), swapped_units(c.le))
            << ::testing::PrintToString(c.text);
    }
}

TEST(Text, CutsAtCharacterBoundaries) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string cut;
    };
    // The width counts bytes, not characters. "a\xC3\xA9" has three: at 2 the second character
    // would be split, so only "a" is left. The result may therefore be shorter than the width,
    // even empty, as for a four-byte character at 3.
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"a\xC3\xA9", 2, "a"},
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80!", 3, ""},
        {"\xF0\x9F\x98\x80!", 4, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cut_to_width(c.text, c.width), c.cut)
            << ::testing::PrintToString(c.text) << " to " << c.width;
    }
}

TEST(Text, MapsAndComparesAsciiCaseOnly) {
    EXPECT_EQ(ascii_lower("Width.PNG @Z[\xC3\x84]"), "width.png @z[\xC3\x84]");
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_EQ(ascii_lower('\xC4'), '\xC4');
    EXPECT_TRUE(iequal_ascii("FileName", "fILEnAME"));
    EXPECT_TRUE(iequal_ascii("", ""));
    EXPECT_FALSE(iequal_ascii("width", "widths"));
    // Both pairs below differ only in bit 0x20, the bit that tells a from A: A4 and 84 in the
    // first, 60 and 40 in the second. A comparison that just masked that bit would call them
    // equal.
    EXPECT_FALSE(iequal_ascii("\xC3\xA4", "\xC3\x84")); // ä and Ä are not ASCII
    EXPECT_FALSE(iequal_ascii("@", "`"));               // the neighbours of A and a
}

TEST(Text, EscapesControlCharactersAndNothingElse) {
    // Newline, tab and carriage return get their short names, the other controls \x and two
    // upper-case digits, 0x7F included. A backslash is not doubled, so the result is for showing
    // and cannot be turned back into the text without doubt.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"/home/user/icon.png", "/home/user/icon.png"},
        {"caf\xC3\xA9 \"x\" \\ y", "caf\xC3\xA9 \"x\" \\ y"}, // UTF-8, quotes, backslash
        {"\xE9t\xE9", "\xE9t\xE9"},                           // not UTF-8: kept
        {"a\0b"s, "a\\x00b"},
        {"line\nbreak\ttab\rret", "line\\nbreak\\ttab\\rret"},
        {"\x1B[31mred", "\\x1B[31mred"},
        {"\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(c.text), c.shown) << c.shown;
    }
}

TEST(Text, TrimsSpacesAndTabsOnly) {
    EXPECT_EQ(trim_blanks(" \t a b\t "), "a b");
    EXPECT_EQ(trim_blanks(" \t "), "");
    EXPECT_EQ(trim_blanks("\r\nx\n"), "\r\nx\n");
}

TEST(ParseInteger, AcceptsWholeNumbersInTheThirtyTwoBitRange) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // The lowest value is written as a subtraction because 2147483648 does not fit an int, so a
    // minus sign before it would work on a wider type. The entries of twenty and more nines
    // overflow 64 bits too, so a wider accumulator alone would not catch them.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"-1", -1},
        {"+7", 7},
        {"  15\t", 15},
        {" \t42 ", 42},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-", std::nullopt},
        {"1.5", std::nullopt},
        {"12a", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_integer(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_STREQ(invalid_integer_error("12px").what(), "'12px' is not a valid integer value");
}

} // namespace
} // namespace tarnwick
