#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Hashes, Base64, secure random bytes and constant-time comparison. SHA-256 and random bytes are
// the platform's (OpenSSL libcrypto and the kernel; BCrypt on Windows).
namespace lumivexora::crypto {

// SHA-256 of data that arrives in pieces (a download, a file read in chunks): update() with each
// piece in order, then final_hex(), after which the object starts a new digest. Each call throws
// std::runtime_error when the platform's digest fails. A moved-from object may only be assigned
// to or destroyed.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> data);
  void update(std::string_view data);
  // The digest of everything fed since construction or the last final_hex(), as 64 lower-case
  // hexadecimal digits.
  std::string final_hex();

 private:
  struct Context;  // the platform's digest state (crypto_posix.cpp, crypto_win.cpp)
  std::unique_ptr<Context> context_;
};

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
