/*
 * Runs four conversions over tables of byte strings: the UTF-8 check, decoding of stored 8-bit
 * text, UTF-16LE conversion and cutting to a width. Expected results are spelled as escaped bytes,
 * so they don't depend on the encoding of the source file. The decoding test also feeds its output
 * back to is_valid_utf8, which ties the two functions together.
 */
#include <string>

#include <gtest/gtest.h>

#include "tables/text_codec.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;

TEST(TextCodec, TellsUtf8FromOtherBytes) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The s suffix matters for "a\0b": a plain literal would become a std::string that ends before
    // the NUL and test only "a".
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
        // PrintToString escapes the bytes, so a failing case that is not valid UTF-8 can still be
        // read in the log.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    }
}

TEST(TextCodec, DecodesWindows1252WhenTheBytesAreNotUtf8) {
    struct Case {
        std::string stored;
        std::string text;
    };
    // The choice is made for the whole string. In "x\xC3" the last byte starts a sequence that
    // never ends, so C3 is read as U+00C3 and becomes C3 83.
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

TEST(TextCodec, ConvertsUtf16LittleEndian) {
    struct Case {
        std::string le;
        std::string text;
    };
    // The pair is D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The literal with the lone
    // high surrogate is split because "\xD8A" would take the A as another hex digit.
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
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.le.data());
        EXPECT_EQ(utf16le_to_utf8({p, c.le.size()}), c.text) << ::testing::PrintToString(c.le);
    }
}

TEST(TextCodec, CutsAtCharacterBoundaries) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string cut;
    };
    // Width counts bytes, not characters. Two euro signs are six bytes; a width of 5 falls inside
    // the second, so the cut moves back to 3.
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

} // namespace
} // namespace tarnwick
