#include "agent/http/lingerer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/log.hpp"

namespace lumivexora::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxDrainedBytes = 64u << 20;

enum class Drain { open, closed };

// Reads what the client sent so far without waiting; closed once it has closed (or failed, or
// sent more than is worth reading).
Drain drain(int fd, size_t& drained) {
  char sink[16384];
  while (drained < kMaxDrainedBytes) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) {
      drained += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drain::open;
    return Drain::closed;
  }
  return Drain::closed;
}

}  // namespace

Lingerer::Lingerer(size_t capacity) : capacity_(capacity) {}

Lingerer::~Lingerer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  for (const Entry& entry : added_) ::close(entry.fd);
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

size_t Lingerer::lingering() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void Lingerer::add(int fd, std::chrono::milliseconds at_most) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && count_ < capacity_) {
      if (!thread_.joinable()) {
        try {
          int fds[2];
          if (wake_read_ < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_read_ = fds[0];
            wake_write_ = fds[1];
          }
          if (wake_read_ >= 0) thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
          log::warning(std::string("HTTP could not start the closing thread: ") + error.what());
        }
      }
      if (thread_.joinable()) {
        added_.push_back({fd, Clock::now() + at_most});
        ++count_;
        fd = -1;
      }
    }
  }
  if (fd < 0) {
    wake();
    return;
  }
  size_t drained = 0;
  drain(fd, drained);
  ::close(fd);
}

void Lingerer::wake() {
  if (wake_write_ < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  (void)!::write(wake_write_, &byte, 1);
}

void Lingerer::run() {
  std::vector<Entry> watched;
  std::vector<pollfd> polls;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      watched.insert(watched.end(), added_.begin(), added_.end());
      added_.clear();
    }
    auto next = Clock::now() + std::chrono::seconds(60);
    polls.assign(1, pollfd{wake_read_, POLLIN, 0});
    for (const Entry& entry : watched) {
      polls.push_back({entry.fd, POLLIN, 0});
      next = std::min(next, entry.deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    if (::poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(wait, 0))) < 0 &&
        errno != EINTR) {
      log::warning(std::string("HTTP closing thread could not wait: ") + std::strerror(errno));
    }
    if (polls[0].revents != 0) {
      char sink[64];
      while (::read(wake_read_, sink, sizeof sink) > 0) {
      }
    }
    const auto now = Clock::now();
    size_t closed = 0;
    for (size_t i = 0; i < watched.size(); ++i) {
      Entry& entry = watched[i];
      bool done = entry.deadline <= now;
      if (!done && polls[i + 1].revents != 0)
        done = drain(entry.fd, entry.drained) == Drain::closed;
      if (done) {
        ::close(entry.fd);
        entry.fd = -1;
        ++closed;
      }
    }
    if (closed == 0) continue;
    std::erase_if(watched, [](const Entry& entry) { return entry.fd < 0; });
    std::lock_guard lock(mutex_);
    count_ -= closed;
  }
  for (const Entry& entry : watched) ::close(entry.fd);
}

}  // namespace lumivexora::http
