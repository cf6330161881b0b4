#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarnwick {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits (OpenSSL's libcrypto does the work).
std::string sha256_hex(std::span<const std::uint8_t> bytes);

} // namespace tarnwick
