#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

#include "agent/http/socket_wait.hpp"

namespace lumivexora::http {

// The open connections and the bound on them. A connection waits for its request head until the
// head is complete, and is busy from then until it is closed. At the bound, the connection that
// has waited longest for its head makes room for a new one: a few hundred clients that send
// nothing, or a byte now and then, cannot shut everyone else out, while a request being answered
// is never cut.
class ConnectionTable {
 public:
  explicit ConnectionTable(size_t limit) : limit_(limit) {}

  // Counts `socket` as open and waiting for its head. At the bound it first shuts down the
  // connection waiting longest for its head (its thread then sees the end and closes it); false
  // when none waits, and the caller refuses `socket`.
  bool admit(NativeSocket socket);
  // The request head of `socket` is complete: it is no longer closed to make room. False when
  // it was closed already (to make room, or for a stop): nobody may act on its request then.
  bool head_received(NativeSocket socket);
  // Forgets `socket`; call before the socket is closed, so that its handle cannot be reused while
  // it is still listed.
  void remove(NativeSocket socket);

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
    std::list<NativeSocket>::iterator position;  // in waiting_, while waiting
  };

  void evict(NativeSocket socket, Entry& entry);

  const size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<NativeSocket, Entry> entries_;
  std::list<NativeSocket> waiting_;  // longest waiting first
  size_t busy_ = 0;
  size_t evicted_ = 0;  // shut down, not yet removed
  Pressure pressure_;
};

}  // namespace lumivexora::http
