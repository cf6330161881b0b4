#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// Spells table streams byte by byte for the tests, independently of the writer under test.
class StreamBuilder {
public:
    StreamBuilder& header(double version = 1.91) {
        raw("Ver");
        std::uint64_t bits = 0;
        std::memcpy(&bits, &version, sizeof bits);
        for (int i = 0; i < 8; ++i) {
            u8(static_cast<std::uint8_t>(bits >> (8 * i)));
        }
        return *this;
    }
    StreamBuilder& raw(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    StreamBuilder& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    StreamBuilder& i16(std::int16_t v) {
        const auto u = static_cast<std::uint16_t>(v);
        return u8(static_cast<std::uint8_t>(u)).u8(static_cast<std::uint8_t>(u >> 8));
    }
    StreamBuilder& i32(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) {
            u8(static_cast<std::uint8_t>(u >> (8 * i)));
        }
        return *this;
    }
    // A descriptor whose name length is the name's length plus 1, name and zero byte.
    StreamBuilder& column(std::int32_t size, std::int16_t code, std::string_view name) {
        i32(size).i16(code).i16(static_cast<std::int16_t>(name.size() + 1)).raw(name);
        return u8(0);
    }
    StreamBuilder& int_column(std::string_view name) { return column(4, 3, name); }
    StreamBuilder& int_cell(std::int32_t v) { return u8(1).i32(v); }
    StreamBuilder& null_int() { return u8(0).i32(0); }
    StreamBuilder& str_cell(std::string_view s) {
        return u8(1).i32(static_cast<std::int32_t>(s.size())).raw(s);
    }
    StreamBuilder& null_str() { return u8(0); }
    // UTF-16LE code units with the flag and count of version 1.85 and later.
    StreamBuilder& wide_cell(const std::u16string& s) {
        u8(1).i32(static_cast<std::int32_t>(s.size()));
        for (const char16_t c : s) {
            i16(static_cast<std::int16_t>(c));
        }
        return *this;
    }

    // The start of the stream of each table of the program: header, count and descriptors.
    StreamBuilder& resize_columns() {
        return header().i32(3).int_column("width").int_column("height").int_column("type");
    }
    StreamBuilder& file_type_columns() {
        return header().i32(3).int_column("type").column(150, 1, "filename").column(20, 1, "ext");
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace tarnwick::testing
