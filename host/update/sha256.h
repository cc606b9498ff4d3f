#pragma once

#include <QString>
#include <QtGlobal>
#include <variant>

#include "host/update/update_error.h"

struct evp_md_ctx_st;

// SHA-256 through OpenSSL: several times faster than Qt's own on large files.
namespace host::update {

// An incremental digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const char* data, qint64 size);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  QString finishHex();

 private:
  evp_md_ctx_st* context_;
};

// The digest of a file's contents, read in 1 MiB chunks, as 64 lower-case hexadecimal digits;
// the file system's error when it cannot be opened or read.
std::variant<QString, UpdateError> sha256OfFile(const QString& path);

}  // namespace host::update
