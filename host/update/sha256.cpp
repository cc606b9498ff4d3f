/*
 * Wraps OpenSSL's digest context in an object and uses it to hash a file piece by piece, so memory
 * use does not grow with the file's size.
 */
#include "host/update/sha256.h"

#include <errno.h>
#include <openssl/evp.h>

#include <QFile>
#include <memory>
#include <new>

namespace host::update {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_);
}

void Sha256::add(const char* data, qint64 size) {
  // A negative size would turn into a huge `size_t`, so only positive ones go through.
  if (size > 0) EVP_DigestUpdate(context_, data, static_cast<size_t>(size));
}

QString Sha256::finishHex() {
  // The buffer fits OpenSSL's largest digest; SHA-256 fills 32 bytes, which become 64 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

std::variant<QString, UpdateError> sha256OfFile(const QString& path) {
  QFile file(path);
  // Unbuffered, because the loop below already reads in large blocks of its own.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    return fileError(errno, file.errorString());
  }
  constexpr qint64 kChunk = 1024 * 1024;
  // On the heap, as 1 MiB is a lot for a thread's stack.
  const auto buffer = std::make_unique<char[]>(kChunk);
  Sha256 digest;
  while (true) {
    const qint64 read = file.read(buffer.get(), kChunk);
    if (read < 0) return fileError(errno, file.errorString());
    // Zero means the end of the file. A 2.5 MiB file typically takes reads of 1, 1 and 0.5 MiB,
    // then this one; an empty file yields the digest of no bytes.
    if (read == 0) break;
    digest.add(buffer.get(), read);
  }
  return digest.finishHex();
}

}  // namespace host::update
