/*
 * Writes a package to a uniquely named hidden file, hashing it on the way, and gives it its final
 * name only after the size and digest checks pass. The calls go open(), append() for each chunk,
 * then finish() or abandon(). Two flags record whether a temporary file exists and whether it has
 * been dealt with, so cleanup can be requested repeatedly.
 */
#include "host/update/package_writer.h"

#include <errno.h>
#include <stdio.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <filesystem>
#include <system_error>

namespace host::update {

void removeStaleParts(const QString& folder, std::chrono::seconds age) {
  // ".<published name>.<UUID>.part", exactly as open() names them.
  static const QRegularExpression ours(
      QStringLiteral("^\\.OSTRIVEL-Agent-.+\\.[0-9A-F-]{36}\\.part$"));
  // With an age of ten minutes, a file changed eleven minutes ago is removed and one changed nine
  // minutes ago stays.
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-age.count());
  // The names start with a dot, so they are listed only with the Hidden flag.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
  for (const QFileInfo& entry : entries) {
    if (ours.match(entry.fileName()).hasMatch() && entry.lastModified().toUTC() < before) {
      QFile::remove(entry.absoluteFilePath());
    }
  }
}

PackageWriter::PackageWriter(QString folder, AvailableUpdate update, qint64 maximumBytes)
    : folder_(std::move(folder)), update_(std::move(update)), maximumBytes_(maximumBytes) {}

PackageWriter::~PackageWriter() {
  abandon();
}

QString PackageWriter::finalPath() const {
  return folder_ + QLatin1Char('/') + update_.filename;
}

std::optional<UpdateError> PackageWriter::open() {
  std::error_code error;
  std::filesystem::create_directories(folder_.toStdString(), error);
  if (error) return fileError(QString::fromStdString(error.message()));
  // The upper-case UUID without braces has the 36 characters that the pattern in
  // removeStaleParts() expects; change both together.
  const QString name = QLatin1Char('.') + update_.filename + QLatin1Char('.') +
                       QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                       QStringLiteral(".part");
  // The file sits in the same folder as the final one, so the later rename does not have to cross
  // file systems.
  temporary_.setFileName(folder_ + QLatin1Char('/') + name);
  // A fresh name that must not exist yet: nothing of someone else's is written over.
  if (!temporary_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
    return fileError(temporary_.errorString());
  }
  // Set only after a successful open, so abandon() cannot remove a file this writer did not
  // create.
  opened_ = true;
  return std::nullopt;
}

std::optional<UpdateError> PackageWriter::append(const char* data, qint64 size) {
  if (size > maximumBytes_ - received_) {
    return updateError(QString::fromUtf8(messages::invalidSize));
  }
  // write() may take fewer bytes than asked. The digest and the count follow only once the whole
  // chunk is written.
  for (qint64 written = 0; written < size;) {
    const qint64 n = temporary_.write(data + written, size - written);
    if (n <= 0) return fileError(temporary_.errorString());
    written += n;
  }
  digest_.add(data, size);
  received_ += size;
  return std::nullopt;
}

// Call once: reading the digest uses it up.
std::variant<QString, UpdateError> PackageWriter::finish() {
  std::optional<UpdateError> failure;
  if (received_ < 1) {
    failure = updateError(QString::fromUtf8(messages::invalidSize));
  } else if (digest_.finishHex() != update_.sha256) {
    failure = updateError(QString::fromUtf8(messages::digestMismatch));
  }
  if (failure) {
    abandon();
    return *failure;
  }
  // Closing can still report an error, so it is checked before the file gets its final name.
  temporary_.close();
  if (temporary_.error() != QFileDevice::NoError) {
    const UpdateError closeFailure = fileError(temporary_.errorString());
    abandon();
    return closeFailure;
  }
  // rename() replaces an older file of the final name in one step: a failure leaves it as it was.
  const QString target = finalPath();
  if (::rename(QFile::encodeName(temporary_.fileName()).constData(),
               QFile::encodeName(target).constData()) != 0) {
    // The message is built before abandon(), whose file removal may change errno.
    const UpdateError renameFailure = fileError(
        QString::fromStdString(std::error_code(errno, std::generic_category()).message()));
    abandon();
    return renameFailure;
  }
  done_ = true;
  return target;
}

// Acts at most once, and only after a successful open(); the destructor can therefore call it
// after finish() or an earlier abandon().
void PackageWriter::abandon() {
  if (done_ || !opened_) return;
  done_ = true;
  temporary_.close();
  // A failed removal is not reported: the download has already failed for a reason of its own.
  QFile::remove(temporary_.fileName());
}

}  // namespace host::update
