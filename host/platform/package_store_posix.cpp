#include "host/platform/package_store_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace host {
namespace {

using core::UpdateError;

QString newPartSuffix() {
  return QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
         QStringLiteral(".part");
}

QByteArray encoded(const QString& path) {
  return QFile::encodeName(path);
}

UpdateError lastFileError() {
  const int code = errno;
  return core::fileError(code, ::strerror(code));
}

enum class Access { ownerOnly, asUsual };

// Creates `folder` with its parents.
std::optional<UpdateError> makeFolder(const QString& folder, Access access) {
  std::error_code error;
  std::filesystem::create_directories(encoded(folder).toStdString(), error);
  // On POSIX systems both of the library's error categories carry errno values.
  if (error) return core::fileError(error.value(), error.message());
  if (access == Access::ownerOnly) ::chmod(encoded(folder).constData(), 0700);
  return std::nullopt;
}

// Writes all of `size` bytes; false with errno set otherwise.
bool writeAll(int fd, const char* data, qint64 size) {
  for (qint64 written = 0; written < size;) {
    const ssize_t n = ::write(fd, data + written, static_cast<size_t>(size - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += n;
  }
  return true;
}

// Copies `from` to the new file `to` and forces the copy to disk; the system's error otherwise.
std::optional<UpdateError> copyToDisk(const QString& from, const QString& to) {
  const int in = ::open(encoded(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return lastFileError();
  const int out =
      ::open(encoded(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  std::optional<UpdateError> failure;
  if (out < 0) failure = lastFileError();
  constexpr size_t kChunk = size_t{1024} * 1024;
  const auto buffer = std::make_unique<char[]>(kChunk);
  while (!failure) {
    const ssize_t n = ::read(in, buffer.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !writeAll(out, buffer.get(), n))) failure = lastFileError();
    if (n == 0) break;
  }
  if (!failure && ::fsync(out) != 0) failure = lastFileError();
  if (out >= 0 && ::close(out) != 0 && !failure) failure = lastFileError();
  ::close(in);
  return failure;
}

}  // namespace

void removeLeftovers(const QString& cacheFolder, const QString& targetFolder) {
  const auto removeMatching = [](const QString& folder, const QRegularExpression& pattern) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
      if (pattern.match(entry.fileName()).hasMatch()) QFile::remove(entry.absoluteFilePath());
    }
  };
  // "<published name>.<UUID>.part" there, ".<published name>.<UUID>.part" here.
  static const QRegularExpression cached(QStringLiteral("\\.[0-9A-F-]{36}\\.part$"));
  static const QRegularExpression hidden(
      QStringLiteral("^\\.OSTRIVEL-Agent-.+\\.[0-9A-F-]{36}\\.part$"));
  removeMatching(cacheFolder, cached);
  removeMatching(targetFolder, hidden);
}

PackageWriter::PackageWriter(QString cacheFolder, QString targetFolder, QString filename)
    : cacheFolder_(std::move(cacheFolder)),
      targetFolder_(std::move(targetFolder)),
      filename_(std::move(filename)) {}

PackageWriter::~PackageWriter() {
  abandon();
}

QString PackageWriter::finalPath() const {
  return targetFolder_ + QLatin1Char('/') + filename_;
}

std::optional<UpdateError> PackageWriter::open() {
  if (std::optional<UpdateError> failure = makeFolder(cacheFolder_, Access::ownerOnly)) {
    return failure;
  }
  partPath_ = cacheFolder_ + QLatin1Char('/') + filename_ + newPartSuffix();
  // A fresh name that must not exist yet: nothing of someone else's is written over.
  fd_ = ::open(encoded(partPath_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
               0666);
  if (fd_ < 0) {
    partPath_.clear();
    return lastFileError();
  }
  return std::nullopt;
}

std::optional<UpdateError> PackageWriter::write(const char* data, std::size_t size) {
  if (!writeAll(fd_, data, static_cast<qint64>(size))) return lastFileError();
  return std::nullopt;
}

std::variant<std::string, UpdateError> PackageWriter::keep() {
  const auto failWith = [this](UpdateError failure) {
    abandon();
    return failure;
  };
  // On disk before it gets its final name: a crash then leaves the whole package or none.
  if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
    return failWith(lastFileError());
  }
  if (std::optional<UpdateError> failure = makeFolder(targetFolder_, Access::asUsual)) {
    return failWith(*failure);
  }
  // rename() replaces an older file of the final name in one step: a failure leaves it as it was.
  const QString target = finalPath();
  if (::rename(encoded(partPath_).constData(), encoded(target).constData()) != 0) {
    if (errno != EXDEV) return failWith(lastFileError());
    // Another file system: a verified copy beside the final name, renamed over it.
    const QString copy = targetFolder_ + QStringLiteral("/.") + filename_ + newPartSuffix();
    std::optional<UpdateError> failure = copyToDisk(partPath_, copy);
    if (!failure && ::rename(encoded(copy).constData(), encoded(target).constData()) != 0) {
      failure = lastFileError();
    }
    if (failure) {
      QFile::remove(copy);
      return failWith(*failure);
    }
    QFile::remove(partPath_);
  }
  done_ = true;
  return encoded(target).toStdString();
}

void PackageWriter::abandon() {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // A failed removal is not reported: the download has already failed for a reason of its own.
  if (!partPath_.isEmpty()) QFile::remove(partPath_);
}

PosixPackageStore::PosixPackageStore(QString cacheFolder, QString targetFolder)
    : cacheFolder_(std::move(cacheFolder)), targetFolder_(std::move(targetFolder)) {}

std::variant<std::unique_ptr<core::PackageFile>, UpdateError> PosixPackageStore::create(
    const std::string& filename) {
  auto writer = std::make_unique<PackageWriter>(cacheFolder_, targetFolder_,
                                                QString::fromStdString(filename));
  if (std::optional<UpdateError> failure = writer->open()) return *failure;
  return std::unique_ptr<core::PackageFile>(std::move(writer));
}

void PosixPackageStore::removeLeftovers() {
  host::removeLeftovers(cacheFolder_, targetFolder_);
}

}  // namespace host
