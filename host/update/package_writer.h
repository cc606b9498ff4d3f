#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <variant>

#include "common/crypto.hpp"
#include "host/update/available_update.h"
#include "host/update/update_error.h"

// Saves a downloaded package while it arrives: the bytes go straight into a part file in this
// user's cache folder and into the digest, so the package is read once and never held in memory,
// and nothing unverified ever lies in the folder the user sees (Downloads).
namespace host::update {

// Removes what downloads cut short by the end of their process left behind: every part file in
// `cacheFolder`, and the hidden part files of ours in `targetFolder` (a copy across file systems,
// or a download of an earlier version). Other files are never touched; failures are ignored.
void removeLeftovers(const QString& cacheFolder, const QString& targetFolder);

class PackageWriter {
 public:
  PackageWriter(QString cacheFolder, QString targetFolder, AvailableUpdate update,
                qint64 maximumBytes);
  // Removes the part file unless the package reached its final name.
  ~PackageWriter();
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Creates the cache folder (owner-only) and a new part file filename + "." + UUID + ".part" in
  // it; the file system's error otherwise. Here, in append() and in finish() a failure of the
  // platform's SHA-256 is a failure too, with a message of its own.
  std::optional<UpdateError> open();
  // Adds the next bytes. Once the total would pass the cap, fails with the size message before
  // anything of this chunk is written; a write failure gives the file system's error.
  std::optional<UpdateError> append(const char* data, qint64 size);
  // Checks that at least one byte arrived and that the digest matches, then puts the package
  // under its final name in the target folder (created with its parents) in one rename: from the
  // cache folder, or, on another file system, from a hidden copy beside the final name. An older
  // file of that name stays until then. The final path, or the failure; the part files are gone
  // either way.
  std::variant<QString, UpdateError> finish();
  // Drops what was written.
  void abandon();

  qint64 received() const { return received_; }
  QString partPath() const { return partPath_; }
  QString finalPath() const;

 private:
  QString cacheFolder_;
  QString targetFolder_;
  AvailableUpdate update_;
  qint64 maximumBytes_;
  qint64 received_ = 0;
  QString partPath_;
  int fd_ = -1;
  // Made by open(): a failing platform digest is then a failure of the download, not of the
  // constructor.
  std::optional<lumivexora::crypto::Sha256> digest_;
  bool done_ = false;
};

}  // namespace host::update
