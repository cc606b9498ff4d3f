/*
 * Formats host events as single text lines and appends them to the log, opening and closing the
 * file for each one. logDiagnostic prepares the file, works out the time since launch and hands
 * the finished line to append; showLog does the same preparation before revealing the file. The
 * path is asked of the platform once and then kept.
 */
#include "host/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include "host/app_delegate.h"

namespace host {
namespace diagnostic_log {

QString timestamp(const QDateTime& when) {
  return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QByteArray line(const QDateTime& when, const QString& launchID, double elapsedSeconds,
                const QString& message) {
  QString text = timestamp(when);
  text += QStringLiteral(" APP launch=");
  text += launchID;
  text += QStringLiteral(" elapsed_s=");
  text += QString::asprintf("%.3f", elapsedSeconds);
  text += QLatin1Char(' ');
  text += message;
  text += QLatin1Char('\n');
  return text.toUtf8();
}

void ensureFile(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo::exists(folder)) {
    // Only a folder made here becomes 0700; one that already exists keeps its mode.
    if (QDir().mkpath(folder)) ::chmod(QFile::encodeName(folder).constData(), 0700);
  }
  if (!QFileInfo::exists(path)) {
    // There is no O_TRUNC, so a file the agent creates just after the check keeps its content.
    // O_NOFOLLOW makes the open fail on a symbolic link.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }
}

int openForAppend(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                0600);
}

bool append(const QString& path, const QByteArray& bytes) {
  const int fd = openForAppend(path);
  if (fd < 0) return false;
  [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), bytes.size());
  ::close(fd);
  return true;
}

}  // namespace diagnostic_log

const QString& AppDelegate::logURL() {
  if (!logURL_) logURL_ = platform_->logFilePath();
  return *logURL_;
}

void AppDelegate::ensureLogFile() {
  diagnostic_log::ensureFile(logURL());
}

void AppDelegate::logDiagnostic(const QString& message) {
  ensureLogFile();
  // The uptime stands still during sleep, so elapsed_s counts waking time and can lag behind the
  // timestamps.
  const double elapsed = platform_->systemUptime() - launchUptime;
  diagnostic_log::append(
      logURL(), diagnostic_log::line(QDateTime::currentDateTimeUtc(), launchID, elapsed, message));
}

void AppDelegate::showLog() {
  ensureLogFile();
  // ensureFile reports no failure, so the file's existence is what tells whether it worked.
  if (!QFileInfo::exists(logURL())) {
    showAlert(QStringLiteral("Журнал недоступен"),
              QStringLiteral("Не удалось создать файл журнала %1. Проверьте, что папка доступна "
                             "для записи.")
                  .arg(logURL()));
    return;
  }
  platform_->revealFile(logURL());
}

}  // namespace host
