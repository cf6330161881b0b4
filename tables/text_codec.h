#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// In memory every string cell holds UTF-8. Table files written on this system hold UTF-8 too;
// files written on Windows hold Windows-1252, and those bytes are almost never valid UTF-8, so
// the check below tells the two apart.
bool is_valid_utf8(std::string_view bytes);

// Stored 8-bit text as UTF-8: kept as it is when it is valid UTF-8, else read as Windows-1252.
std::string decode_8bit_text(std::span<const std::uint8_t> bytes);
std::string decode_8bit_text(std::string_view bytes);

// UTF-16 little-endian code units (two bytes each) as UTF-8; an unpaired surrogate becomes
// U+FFFD. A trailing odd byte is ignored.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

// `text` (valid UTF-8) cut to at most `max_bytes` bytes, backing off to the start of a character
// so that no character is split.
std::string cut_to_width(std::string text, std::size_t max_bytes);

} // namespace tarnwick
