#include "host/platform/agent_output_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <cerrno>

namespace host {
namespace {

// Room for a burst while the main thread is busy; the agent waits only when all of it is used.
constexpr int kPipeBytes = 1024 * 1024;

}  // namespace

AgentOutput* AgentOutput::open(LineSink sink, QObject* parent) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // Beyond the system's cap for this user the pipe keeps its default size, which still works.
  ::fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);
  return new AgentOutput(fds[0], fds[1], std::move(sink), parent);
}

AgentOutput::AgentOutput(int readFd, int writeFd, LineSink sink, QObject* parent)
    : QObject(parent), readFd_(readFd), writeFd_(writeFd), sink_(std::move(sink)) {
  notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    const bool open = readAvailable();
    handOnCompleteLines();
    if (!open) finish(0);
  });
}

AgentOutput::~AgentOutput() {
  notifier_->setEnabled(false);
  closeWriteEnd();
  if (readFd_ >= 0) ::close(readFd_);
}

void AgentOutput::closeWriteEnd() {
  if (writeFd_ >= 0) ::close(writeFd_);
  writeFd_ = -1;
}

bool AgentOutput::readAvailable() {
  char buffer[16 * 1024];
  // A bounded share per call, so that a chatty agent never holds up the main thread.
  for (int round = 0; round < 64; ++round) {
    const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, n);
      if (pending_.size() >= kMaximumLineBytes) handOnCompleteLines();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

void AgentOutput::handOnCompleteLines() {
  const qsizetype end = pending_.lastIndexOf('\n');
  if (end >= 0) {
    sink_(pending_.left(end + 1));
    pending_.remove(0, end + 1);
  }
  while (pending_.size() >= kMaximumLineBytes) {
    sink_(pending_.left(kMaximumLineBytes) + '\n');
    pending_.remove(0, kMaximumLineBytes);
  }
}

void AgentOutput::finish(int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  while (readFd_ >= 0) {
    const bool open = readAvailable();
    handOnCompleteLines();
    const qint64 left = deadline.remainingTime();
    if (!open || left <= 0) break;
    pollfd wait{readFd_, POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(left));
  }
  if (!pending_.isEmpty()) {
    sink_(pending_ + '\n');
    pending_.clear();
  }
  notifier_->setEnabled(false);
  if (readFd_ >= 0) ::close(readFd_);
  readFd_ = -1;
}

}  // namespace host
