/*
 * Formats host events as single lines and appends them to a size-limited file. DiagnosticLog
 * supplies the launch identifier and elapsed time, line builds the text with the message escaped,
 * and append opens the file, switches to a new one when needed and writes. Nothing stays open
 * between calls, so each write finds the file by its name again.
 */
#include "host/log/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <QUuid>

#include "host/platform/host_platform.h"
#include "host/ui/window_presenter.h"

namespace host {
namespace diagnostic_log {
namespace {

// Opens the log for appending, creating it owner-only, without following a symbolic link at its
// name and without waiting on a pipe put there; -1 unless it is a plain file.
int openPlainFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  // The type is read from the open descriptor, not from the name, so what is checked is exactly
  // what will be written to.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

QString timestamp(const QDateTime& when) {
  // The conversion has to come first: the Z is only appended text and would be wrong after a local
  // time.
  return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// Goes by UTF-16 units. The halves of a surrogate pair fall in none of the tested ranges, so
// characters beyond U+FFFF are copied through whole.
QString escaped(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\n') {
      out += QLatin1String("\\n");
    } else if (u == u'\r') {
      out += QLatin1String("\\r");
    } else if (u == u'\t') {
      out += QLatin1String("\\t");
    } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
      out += QString::asprintf("\\x%02x", static_cast<unsigned>(u));
    } else if (u == 0x2028 || u == 0x2029) {
      out += QString::asprintf("\\u%04x", static_cast<unsigned>(u));
    } else {
      out += c;
    }
  }
  return out;
}

QByteArray line(const QDateTime& when, const QString& launchID, double elapsedSeconds,
                const QString& message) {
  QString text = timestamp(when);
  text += QStringLiteral(" APP launch=");
  text += launchID;
  text += QStringLiteral(" elapsed_s=");
  text += QString::asprintf("%.3f", elapsedSeconds);
  text += QLatin1Char(' ');
  text += escaped(message);
  // Added after escaping, or it would itself be turned into a backslash and an n.
  text += QLatin1Char('\n');
  return text.toUtf8();
}

QString previousPath(const QString& path) {
  return path + QStringLiteral(".1");
}

void ensureFile(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo::exists(folder)) {
    // Only a folder made here gets its mode set; one that already exists keeps its own.
    if (QDir().mkpath(folder)) ::chmod(QFile::encodeName(folder).constData(), 0700);
  }
  if (!QFileInfo::exists(path)) {
    const int fd = openPlainFile(path);
    if (fd >= 0) ::close(fd);
  }
}

bool append(const QString& path, const QByteArray& bytes, qint64 maximumBytes) {
  int fd = openPlainFile(path);
  if (fd < 0) return false;
  struct stat info {};
  // With a limit of 8388608, a file of 8388600 bytes takes 8 more and is switched for 9. An empty
  // file is never switched, so an oversized text does not push an empty file over the previous
  // one.
  if (::fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size + bytes.size() > maximumBytes) {
    // Only the host writes the file (the agent's output comes through it), so the switch falls
    // between two lines and nothing written before it is lost: those lines are the previous file.
    if (::rename(QFile::encodeName(path).constData(),
                 QFile::encodeName(previousPath(path)).constData()) == 0) {
      ::close(fd);
      // The old descriptor followed the renamed file, so the name must be opened again. If the
      // rename fails, the old file stays in use and grows past the limit.
      fd = openPlainFile(path);
      if (fd < 0) return false;
    }
  }
  [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), bytes.size());
  ::close(fd);
  return true;
}

}  // namespace diagnostic_log

// launchUptime_ is read by calling uptime_, so uptime_ must stay declared before it in the class:
// members are initialised in declaration order.
DiagnosticLog::DiagnosticLog(QString path, std::function<double()> uptime)
    : path_(std::move(path)),
      uptime_(std::move(uptime)),
      launchID_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      launchUptime_(uptime_()) {}

void DiagnosticLog::ensureFile() const {
  diagnostic_log::ensureFile(path_);
}

void DiagnosticLog::write(const QString& message) {
  // Done on every write, so a folder removed while the host runs is made again.
  ensureFile();
  const double elapsed = uptime_() - launchUptime_;
  diagnostic_log::append(
      path_, diagnostic_log::line(QDateTime::currentDateTimeUtc(), launchID_, elapsed, message));
}

void DiagnosticLog::reveal(HostPlatform& platform, WindowPresenter& presenter) const {
  ensureFile();
  // ensureFile reports nothing, so looking for the file is how a failure is noticed.
  if (!QFileInfo::exists(path_)) {
    presenter.showAlert(QStringLiteral("Журнал недоступен"),
                        QStringLiteral("Не удалось создать файл журнала %1. Проверьте, что папка "
                                       "доступна для записи.")
                            .arg(path_));
    return;
  }
  platform.revealFile(path_);
}

}  // namespace host
