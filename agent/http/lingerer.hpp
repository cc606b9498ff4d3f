#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/http/socket_wait.hpp"

namespace lumivexora::http {

// Closes answered connections gently when the client may still be sending (a refused upload, a
// body longer than announced, a refusal at the connection limit): the answer is written and
// sending is shut; what the client still sends is read and dropped until it closes or for a
// moment at most. Closing at once would reset the connection and the client could lose the
// answer. One thread serves every lingering connection, so none of them holds a connection slot
// or thread.
class Lingerer {
 public:
  explicit Lingerer(size_t capacity = 256);
  // Closes whatever still lingers.
  ~Lingerer();
  Lingerer(const Lingerer&) = delete;
  Lingerer& operator=(const Lingerer&) = delete;

  // Takes `socket` (non-blocking, its sending side already shut down) and closes it once the
  // client has closed, after `at_most`, or after 64 MiB drained. When `capacity` connections
  // already linger, or no thread can be made, what has arrived is drained and the socket is
  // closed at once.
  void add(Socket socket, std::chrono::milliseconds at_most);

  size_t lingering() const;

 private:
  struct Entry {
    Socket socket;
    std::chrono::steady_clock::time_point deadline;
    size_t drained = 0;
  };

  void run();

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable added_signal_;
  std::vector<Entry> added_;  // handed over, not yet watched by the thread
  size_t count_ = 0;          // handed over and not yet closed
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumivexora::http
