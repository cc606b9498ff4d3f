#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The diagnostic log shared by the host and the agent: one line per host event, appended with a
// single write so that the agent's output, written to the same file, never splits it.
namespace host::diagnostic_log {

// ISO 8601 in UTC with milliseconds: 2025-01-31T09:15:02.123Z.
QString timestamp(const QDateTime& when);

// "<timestamp> APP launch=<id> elapsed_s=<%.3f> <message>\n" in UTF-8.
QByteArray line(const QDateTime& when, const QString& launchID, double elapsedSeconds,
                const QString& message);

// Creates the folder (owner-only) and an empty owner-only file when they are missing. Failures
// are left for the next open to notice.
void ensureFile(const QString& path);

// Appends `bytes` with one write; false when the file cannot be opened. A short write is not
// retried.
bool append(const QString& path, const QByteArray& bytes);

// Opens the file for appending, creating it owner-only; -1 on failure. The descriptor is
// close-on-exec; a child gets it only where it is passed on on purpose.
int openForAppend(const QString& path);

}  // namespace host::diagnostic_log
