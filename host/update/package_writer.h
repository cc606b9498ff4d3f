#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <optional>
#include <variant>

#include "host/update/available_update.h"
#include "host/update/sha256.h"
#include "host/update/update_error.h"

// Saves a downloaded package while it arrives: the bytes go straight into a hidden ".part" file
// beside the final one and into the digest, so the package is read once and never held in
// memory.
namespace host::update {

// Removes the hidden ".part" files of earlier downloads in `folder` that have not changed for
// `age`: what a download cut short by the end of its process left behind. A running download
// writes far more often than that. Other files are never touched; failures are ignored.
void removeStaleParts(const QString& folder, std::chrono::seconds age);

class PackageWriter {
 public:
  PackageWriter(QString folder, AvailableUpdate update, qint64 maximumBytes);
  // Removes the temporary file unless the package reached its final name.
  ~PackageWriter();
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Creates the folder with its parents and a new temporary file
  // "." + filename + "." + UUID + ".part" in it; the file system's error otherwise.
  std::optional<UpdateError> open();
  // Adds the next bytes. Once the total would pass the cap, fails with the size message before
  // anything of this chunk is written; a write failure gives the file system's error.
  std::optional<UpdateError> append(const char* data, qint64 size);
  // Checks that at least one byte arrived and that the digest matches, then moves the temporary
  // file over the final name in one rename (an older file of that name stays until then). The
  // final path, or the failure; the temporary file is gone either way.
  std::variant<QString, UpdateError> finish();
  // Drops what was written.
  void abandon();

  qint64 received() const { return received_; }
  QString temporaryPath() const { return temporary_.fileName(); }
  QString finalPath() const;

 private:
  QString folder_;
  AvailableUpdate update_;
  qint64 maximumBytes_;
  qint64 received_ = 0;
  QFile temporary_;
  Sha256 digest_;
  bool opened_ = false;
  bool done_ = false;
};

}  // namespace host::update
