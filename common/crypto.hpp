#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Hashes, Base64, secure random bytes and constant-time comparison. SHA-256 and random bytes are
// the platform's (OpenSSL libcrypto and the kernel; BCrypt on Windows).
namespace lumivexora::crypto {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::byte> data);
std::string sha256_hex(std::string_view data);

std::string base64_encode(std::string_view data);
std::string base64url_encode_unpadded(std::string_view data);

// Bytes from the operating system's secure random source. Throws std::runtime_error.
std::string random_bytes(size_t count);

// Equal strings; the time taken does not depend on where the first difference lies.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace lumivexora::crypto
