#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace host {

// The agent's standard output and standard error: one pipe whose write end the agent gets as
// both streams, read by the host on its main thread and handed on in whole lines. The log file is
// thus written by the host alone, so it can be switched to a new file between two lines without
// losing or misplacing any of the agent's. A line longer than kMaximumLineBytes is handed on in
// pieces of that size.
class AgentOutput final : public QObject {
  Q_OBJECT

 public:
  // Receives one or more complete lines, each ended by a line feed.
  using LineSink = std::function<void(const QByteArray& lines)>;

  static constexpr qsizetype kMaximumLineBytes = qsizetype{64} * 1024;

  // The pipe, owned by `parent`; nullptr when none can be made (the descriptor limit).
  static AgentOutput* open(LineSink sink, QObject* parent);
  ~AgentOutput() override;

  // The write end for the child's two streams (close-on-exec here: only a child that takes it
  // on purpose gets it); -1 after `closeWriteEnd`.
  int writeEnd() const { return writeFd_; }
  // Called once the child has started, so that the pipe ends when the agent's copies close.
  void closeWriteEnd();

  // Reads until the agent has closed its ends or `timeoutMs` has passed (0: only what is there
  // now), then hands on an unfinished last line too.
  void finish(int timeoutMs);

 private:
  AgentOutput(int readFd, int writeFd, LineSink sink, QObject* parent);
  // Reads what the pipe holds now; false once the agent's ends are closed.
  bool readAvailable();
  void handOnCompleteLines();

  int readFd_;
  int writeFd_;
  LineSink sink_;
  QSocketNotifier* notifier_ = nullptr;
  QByteArray pending_;  // bytes after the last line feed
};

}  // namespace host
