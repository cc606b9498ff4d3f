#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The diagnostic log shared by the host and the agent: one line per host event, appended with a
// single write, and the agent's output, which the host relays line by line into the same file.
// The file is kept with one previous file ("<name>.1"); together they stay under 20 MiB.
namespace host::diagnostic_log {

// A file that would grow beyond this becomes the previous file and a new one is begun.
inline constexpr qint64 kMaximumFileBytes = 8 * 1024 * 1024;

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

// Creates the folder (owner-only) and an empty owner-only file when they are missing. Failures
// are left for the next open to notice.
void ensureFile(const QString& path);

// Appends `bytes` (whole lines) with one write. When the file would then be larger than
// `maximumBytes`, it first becomes the previous file, replacing the older one, and a new file is
// begun. A symbolic link, or anything but a plain file, at `path` is never written through:
// false then, and when the file cannot be opened. A short write is not retried.
bool append(const QString& path, const QByteArray& bytes, qint64 maximumBytes = kMaximumFileBytes);

}  // namespace host::diagnostic_log
