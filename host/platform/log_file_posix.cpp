#include "host/platform/log_file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

namespace host {
namespace diagnostic_log {
namespace {

// The log's folder, opened without following a symbolic link at its name; -1 unless it is a
// folder of this user.
int openFolder(const QString& path) {
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

QByteArray nameIn(const QString& path) {
  return QFile::encodeName(QFileInfo(path).fileName());
}

// Opens `name` in `folder` for appending, creating it owner-only, without following a symbolic
// link at its name and without waiting on a pipe put there; -1 unless it is a plain file.
int openPlainFile(int folder, const QByteArray& name) {
  const int fd = ::openat(folder, name.constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Makes the last `keep` bytes of the oversized file `fd` (`size` bytes), from the first line
// that begins in them, the previous file: written beside it and renamed over the older one.
void keepTail(int folder, const QByteArray& name, int fd, off_t size, off_t keep) {
  QByteArray tail(static_cast<qsizetype>(keep), Qt::Uninitialized);
  const ssize_t n = ::pread(fd, tail.data(), static_cast<size_t>(keep), size - keep);
  if (n <= 0) return;
  tail.truncate(n);
  const qsizetype start = tail.indexOf('\n');
  if (start < 0) return;
  tail.remove(0, start + 1);
  const QByteArray previous = name + ".1";
  const QByteArray temporary = name + ".1.tmp";
  ::unlinkat(folder, temporary.constData(), 0);
  const int out = ::openat(folder, temporary.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return;
  const bool written = writeAll(out, tail.constData(), static_cast<size_t>(tail.size()));
  ::close(out);
  if (!written || ::renameat(folder, temporary.constData(), folder, previous.constData()) != 0) {
    ::unlinkat(folder, temporary.constData(), 0);
  }
}

}  // namespace

QString previousPath(const QString& path) {
  return path + QStringLiteral(".1");
}

void ensureFile(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo::exists(folder)) {
    if (QDir().mkpath(folder)) ::chmod(QFile::encodeName(folder).constData(), 0700);
  }
  const int dir = openFolder(path);
  if (dir < 0) return;
  const int fd = openPlainFile(dir, nameIn(path));
  if (fd >= 0) ::close(fd);
  ::close(dir);
}

bool append(const QString& path, const QByteArray& bytes, qint64 maximumBytes) {
  const int dir = openFolder(path);
  if (dir < 0) return false;
  const QByteArray name = nameIn(path);
  int fd = openPlainFile(dir, name);
  if (fd < 0) {
    ::close(dir);
    return false;
  }
  struct stat info {};
  off_t size = ::fstat(fd, &info) == 0 ? info.st_size : 0;
  if (size > 0 && size + bytes.size() > maximumBytes) {
    // Only the host writes the file (the agent's output comes through it), so the switch falls
    // between two lines and nothing written before it is lost: those lines are the previous
    // file. A file found larger than that (an older version's) keeps only its end there.
    if (size > maximumBytes) {
      keepTail(dir, name, fd, size, static_cast<off_t>(maximumBytes));
      if (::ftruncate(fd, 0) == 0) size = 0;
    } else if (::renameat(dir, name.constData(), dir, (name + ".1").constData()) == 0) {
      ::close(fd);
      fd = openPlainFile(dir, name);
      size = 0;
    }
  }
  if (fd < 0) {
    ::close(dir);
    return false;
  }
  // Each write starts on a line of its own, even after one that a crash or a full disk cut.
  QByteArray whole = bytes;
  char last = '\n';
  if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n') whole.prepend('\n');
  // Whole or not at all: what a full disk cut off is taken back.
  const ssize_t written = ::write(fd, whole.constData(), static_cast<size_t>(whole.size()));
  const bool complete = written == whole.size();
  if (!complete && written > 0) ::ftruncate(fd, size);
  ::close(fd);
  ::close(dir);
  return complete;
}

}  // namespace diagnostic_log

FileLogSink::FileLogSink(QString path) : path_(std::move(path)) {}

void FileLogSink::append(std::string_view lines) {
  diagnostic_log::ensureFile(path_);
  diagnostic_log::append(path_, QByteArray(lines.data(), static_cast<qsizetype>(lines.size())));
}

bool FileLogSink::ensureFile() {
  diagnostic_log::ensureFile(path_);
  return QFileInfo::exists(path_);
}

std::string FileLogSink::path() const {
  return QFile::encodeName(path_).toStdString();
}

}  // namespace host
