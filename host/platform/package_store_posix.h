#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/core/update_server.h"

// Saving a downloaded package while it arrives (POSIX file calls): the bytes go straight into a
// part file in this user's cache folder, so the package is never held in memory, and nothing
// unverified ever lies in the folder the user sees (Downloads). The core checks its size and
// digest.
namespace host {

// Removes what downloads cut short by the end of their process left behind: every part file in
// `cacheFolder`, and the hidden part files of ours in `targetFolder` (a copy across file systems,
// or a download of an earlier version). Other files are never touched; failures are ignored.
void removeLeftovers(const QString& cacheFolder, const QString& targetFolder);

class PackageWriter final : public core::PackageFile {
 public:
  PackageWriter(QString cacheFolder, QString targetFolder, QString filename);
  // Removes the part file unless the package reached its final name.
  ~PackageWriter() override;
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Creates the cache folder (owner-only) and a new part file filename + "." + UUID + ".part" in
  // it; the file system's error otherwise.
  std::optional<core::UpdateError> open();
  // core::PackageFile: the next bytes (the file system's error when they cannot be written), and
  // the package under its final name in the target folder (created with its parents) in one
  // rename: from the cache folder, or, on another file system, from a hidden copy beside the
  // final name. An older file of that name stays until then. The part files are gone either way.
  std::optional<core::UpdateError> write(const char* data, std::size_t size) override;
  std::variant<std::string, core::UpdateError> keep() override;
  // Drops what was written.
  void abandon();

  QString partPath() const { return partPath_; }
  QString finalPath() const;

 private:
  QString cacheFolder_;
  QString targetFolder_;
  QString filename_;
  QString partPath_;
  int fd_ = -1;
  bool done_ = false;
};

// Part files in `cacheFolder`, packages kept in `targetFolder`.
class PosixPackageStore final : public core::PackageStore {
 public:
  PosixPackageStore(QString cacheFolder, QString targetFolder);
  std::variant<std::unique_ptr<core::PackageFile>, core::UpdateError> create(
      const std::string& filename) override;
  void removeLeftovers() override;

 private:
  QString cacheFolder_;
  QString targetFolder_;
};

}  // namespace host
