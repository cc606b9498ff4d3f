#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "common/ascii.hpp"
#include "common/crypto.hpp"

namespace lumivexora::crypto {

namespace {

void require(bool ok) {
  if (!ok) throw std::runtime_error("SHA-256 failed");
}

}  // namespace

struct Sha256::Context {
  Context() : digest(EVP_MD_CTX_new()) { require(digest != nullptr); }
  ~Context() { EVP_MD_CTX_free(digest); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Started at the first use after construction or a final digest, so a digest that is never
  // fed again costs no start.
  EVP_MD_CTX* started() {
    if (!running) {
      require(EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) == 1);
      running = true;
    }
    return digest;
  }

  EVP_MD_CTX* digest;
  bool running = false;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::span<const std::byte> data) {
  EVP_MD_CTX* digest = context_->started();
  if (!data.empty()) require(EVP_DigestUpdate(digest, data.data(), data.size()) == 1);
}

std::string Sha256::final_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(context_->started(), digest, &length) == 1);
  context_->running = false;
  return ascii::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string random_bytes(size_t count) {
  // The kernel's source directly (Linux and macOS alike): no need to bring up OpenSSL's
  // generator (and its memory) for an identifier or a capability.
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
