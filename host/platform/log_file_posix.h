#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <string>
#include <string_view>

#include "host/core/log_sink.h"

// The diagnostic log file shared by the host and the agent (POSIX file calls): the host's lines
// and the agent's output, which the host relays line by line into the same file. The file is kept
// with one previous file ("<name>.1"); together they stay under 20 MiB.
namespace host {

namespace diagnostic_log {

// A file that would grow beyond this becomes the previous file and a new one is begun.
inline constexpr qint64 kMaximumFileBytes = qint64{8} * 1024 * 1024;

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

}  // namespace diagnostic_log

// The log at `path` as the core writes it.
class FileLogSink final : public core::LogSink {
 public:
  explicit FileLogSink(QString path);
  void append(std::string_view lines) override;
  bool ensureFile() override;
  std::string path() const override;
  const QString& filePath() const { return path_; }

 private:
  QString path_;
};

}  // namespace host
