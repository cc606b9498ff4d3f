#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

namespace lumivexora::http {

// The open connections and the bound on them. A connection waits for its request head until the
// head is complete, and is busy from then until it is closed. At the bound, the connection that
// has waited longest for its head makes room for a new one: a few hundred clients that send
// nothing, or a byte now and then, cannot shut everyone else out, while a request being answered
// is never cut.
class ConnectionTable {
 public:
  explicit ConnectionTable(size_t limit) : limit_(limit) {}

  // Counts `fd` as open and waiting for its head. At the bound it first shuts down the
  // connection waiting longest for its head (its thread then sees the end and closes it); false
  // when none waits, and the caller refuses `fd`.
  bool admit(int fd);
  // The request head of `fd` is complete: it is no longer closed to make room.
  void head_received(int fd);
  // Forgets `fd`; call before the descriptor is closed, so that its number cannot be reused while
  // it is still listed.
  void remove(int fd);

  // Shuts down every connection still waiting for its head.
  void shut_down_waiting();
  // Shuts down every connection.
  void shut_down_all();
  // Waits until no busy connection is left or `deadline` has passed; true when none is left.
  bool wait_until_idle(std::chrono::steady_clock::time_point deadline);

  size_t open() const;
  // Connections shut down to make room, and connections refused, since the last call.
  struct Pressure {
    size_t evicted = 0;
    size_t refused = 0;
  };
  Pressure take_pressure();

 private:
  enum class State { waiting, busy, evicted };
  struct Entry {
    State state;
    std::list<int>::iterator position;  // in waiting_, while waiting
  };

  void evict(int fd, Entry& entry);

  const size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<int, Entry> entries_;
  std::list<int> waiting_;  // longest waiting first
  size_t busy_ = 0;
  size_t evicted_ = 0;  // shut down, not yet removed
  Pressure pressure_;
};

}  // namespace lumivexora::http
