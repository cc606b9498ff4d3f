#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>

// The diagnostic log shared by the host and the agent: one line per host event, appended with a
// single write, and the agent's output, which the host relays line by line into the same file.
// The file is kept with one previous file ("<name>.1"); together they stay under 20 MiB.
namespace host::diagnostic_log {

// A file that would grow beyond this becomes the previous file and a new one is begun.
inline constexpr qint64 kMaximumFileBytes = qint64{8} * 1024 * 1024;

// ISO 8601 in UTC with milliseconds: 2025-01-31T09:15:02.123Z.
QString timestamp(const QDateTime& when);

// `text` with every control character (C0, DEL, C1, the Unicode line and paragraph separators)
// written as an escape ("\n", "\r", "\t", "\x1b", "\u2028"), so that no text from outside can
// end a line or forge one.
QString escaped(const QString& text);

// "<timestamp> APP launch=<id> elapsed_s=<%.3f> <message>\n" in UTF-8, the message escaped.
QByteArray line(const QDateTime& when, const QString& launchID, double elapsedSeconds,
                const QString& message);

// The previous file of the log at `path`.
QString previousPath(const QString& path);

// Creates the folder (owner-only) and an empty owner-only file when they are missing (never
// through a symbolic link). Failures are left for the next open to notice.
void ensureFile(const QString& path);

// Appends `bytes` (whole lines) with one write, whole or not at all: what a full disk cut off is
// taken back, and a write after a cut line starts on a line of its own. When the file would then
// be larger than `maximumBytes`, it first becomes the previous file, replacing the older one, and
// a new file is begun; a file already larger than that (left by an older version) keeps only its
// last `maximumBytes`, from a line's start, as the previous file. Neither a symbolic link at
// `path` or at its folder, nor anything but a plain file in a folder of this user, is ever
// written through: false then, and when the file cannot be opened or the line was not written.
bool append(const QString& path, const QByteArray& bytes, qint64 maximumBytes = kMaximumFileBytes);

}  // namespace host::diagnostic_log

namespace host {

class HostPlatform;
class WindowPresenter;

// The host's one way to write its log (logDiagnostic). Owns the launch identifier, the clock its
// elapsed seconds are read from, and the file; the file and its folder are made on first use.
class DiagnosticLog {
 public:
  // `uptime`: the system uptime clock, in seconds.
  DiagnosticLog(QString path, std::function<double()> uptime);

  const QString& path() const { return path_; }
  const QString& launchID() const { return launchID_; }
  // The uptime at which this launch began.
  double launchUptime() const { return launchUptime_; }

  // One host line for `message` (escaped). A log that cannot be written loses the line.
  void write(const QString& message);
  // Creates the folder and the file when they are missing.
  void ensureFile() const;
  // Shows the file in the file manager, or says in an alert that it cannot be made.
  void reveal(HostPlatform& platform, WindowPresenter& presenter) const;

 private:
  QString path_;
  std::function<double()> uptime_;
  QString launchID_;
  double launchUptime_;
};

}  // namespace host
