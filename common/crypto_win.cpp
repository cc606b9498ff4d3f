/*
 * Implements SHA-256 and random bytes on Windows with BCrypt. The digest objects are created from
 * one provider handle that opens on first use, while random bytes come from the system's preferred
 * generator and bypass that provider. Input and random output pass through in pieces because the
 * lengths BCrypt takes are 32-bit. A BCrypt call whose status is checked and negative ends in
 * std::runtime_error.
 */
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/ascii.hpp"
#include "common/crypto.hpp"

namespace lumivexora::crypto {
namespace {

// An NTSTATUS carries its severity in the top bits: success and informational codes are zero or
// positive, warnings and errors negative.
bool succeeded(NTSTATUS status) {
  return status >= 0;
}

// Opened once: the provider is shared by every thread and lives as long as the process.
BCRYPT_ALG_HANDLE sha256_provider() {
  // The language makes this initialisation thread-safe. If the lambda throws, the static stays
  // uninitialised and the next call tries again.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      throw std::runtime_error("SHA-256 is not available (BCrypt)");
    }
    return handle;
  }();
  return provider;
}

void require(NTSTATUS status) {
  if (!succeeded(status)) throw std::runtime_error("SHA-256 failed");
}

}  // namespace

struct Sha256::Context {
  // Reusable: finishing a digest leaves the object ready for the next one.
  Context() {
    require(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0,
                             BCRYPT_HASH_REUSABLE_FLAG));
  }
  ~Context() { BCryptDestroyHash(hash); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::span<const std::byte> data) {
  // BCryptHashData takes at most 4 GiB per call.
  for (size_t done = 0; done < data.size();) {
    // The cast to the 32-bit ULONG is exact because a piece is at most 1 GiB: 2.5 GiB goes in as
    // 1, 1 and 0.5 GiB. Empty data never enters the loop.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size() - done, 1u << 30));
    // BCryptHashData takes a non-const pointer although it only reads the input.
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data() + done));
    require(BCryptHashData(context_->hash, bytes, chunk, 0));
    done += chunk;
  }
}

std::string Sha256::final_hex() {
  // BCryptFinishHash wants a buffer of exactly the digest's length, which is 32 bytes for SHA-256.
  unsigned char digest[32];
  require(BCryptFinishHash(context_->hash, digest, sizeof digest, 0));
  return ascii::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  for (size_t done = 0; done < count;) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(count - done, 1u << 30));
    if (!succeeded(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("secure random source failed");
    }
    done += chunk;
  }
  return out;
}

}  // namespace lumivexora::crypto
