#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "common/ascii.hpp"
#include "common/crypto.hpp"

namespace lumivexora::crypto {

std::string sha256_hex(std::span<const std::byte> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return ascii::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string random_bytes(size_t count) {
  // The kernel's source directly (Linux and macOS alike): no need to bring up OpenSSL's
  // generator (and its memory) for a device id or a relay capability.
  std::string out(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    const size_t chunk = std::min<size_t>(count - filled, 256);  // getentropy's limit per call
    if (::getentropy(out.data() + filled, chunk) != 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("secure random source failed");
    }
    filled += chunk;
  }
  return out;
}

}  // namespace lumivexora::crypto
