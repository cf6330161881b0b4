#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

// In memory every text is UTF-8. Files written on this system hold UTF-8 too; files written on
// Windows hold Windows-1252, and those bytes are almost never valid UTF-8, so the check below
// tells the two apart. Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF are not
// UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Stored 8-bit text as UTF-8: kept as it is when it is valid UTF-8, else read as Windows-1252.
std::string decode_8bit_text(std::string_view bytes);
std::string decode_8bit_text(std::span<const std::uint8_t> bytes);

enum class ByteOrder { LittleEndian, BigEndian };

// UTF-16 code units (two bytes each, in `order`) as UTF-8; an unpaired surrogate becomes U+FFFD.
// A trailing odd byte is no code unit and is ignored.
std::string utf16_to_utf8(std::span<const std::uint8_t> bytes, ByteOrder order);

// Appends `text` (UTF-8) to `out` as UTF-16 code units in `order`. A byte that does not start a
// well-formed UTF-8 sequence becomes U+FFFD.
void append_utf16(std::vector<std::uint8_t>& out, std::string_view text, ByteOrder order);

// `text` (valid UTF-8) cut to at most `max_bytes` bytes, backing off to the start of a character
// so that no character is split.
std::string cut_to_width(std::string text, std::size_t max_bytes);

// ASCII-only case mapping: A to Z become a to z and nothing else changes, so the bytes of a UTF-8
// name never fold.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// Names compared without regard to ASCII letter case (column names, INI sections and keys).
bool iequal_ascii(std::string_view a, std::string_view b);

// `text` for a message that quotes outside text (a path, a file name, a value from a file): a
// control character would cut the message at a NUL, break its line or move the terminal's cursor,
// so each one (U+0000 to U+001F and U+007F) becomes a visible escape: \t, \n and \r, the others
// \xHH. Every other byte stays as it is, so ordinary text reads exactly as before.
std::string escape_controls(std::string_view text);

// `text` without the blanks (space, tab) at either end.
std::string_view trim_blanks(std::string_view text);

// A decimal whole number within the range of a 32-bit integer: optional blanks around it, an
// optional sign and decimal digits. Anything else, the empty text included, gives nothing.
std::optional<std::int32_t> parse_integer(std::string_view text);
// "'%s' is not a valid integer value", the refusal of a text that parse_integer rejects.
Error invalid_integer_error(std::string_view text);

} // namespace tarnwick
