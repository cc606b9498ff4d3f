#include "agent/http/connection_table.hpp"

namespace lumivexora::http {

bool ConnectionTable::admit(NativeSocket socket) {
  std::lock_guard lock(mutex_);
  // Connections already shut down leave within moments; the hard bound covers their threads.
  if (entries_.size() - evicted_ >= limit_) {
    if (waiting_.empty() || entries_.size() >= 2 * limit_) {
      ++pressure_.refused;
      return false;
    }
    const NativeSocket oldest = waiting_.front();
    evict(oldest, entries_.at(oldest));
    ++pressure_.evicted;
  }
  const auto position = waiting_.insert(waiting_.end(), socket);
  entries_.insert_or_assign(socket, Entry{State::waiting, position});
  return true;
}

void ConnectionTable::evict(NativeSocket socket, Entry& entry) {
  if (entry.state != State::waiting) return;
  waiting_.erase(entry.position);
  entry.state = State::evicted;
  ++evicted_;
  shutdown_socket(socket, ShutdownHow::both);
}

bool ConnectionTable::head_received(NativeSocket socket) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(socket);
  if (found == entries_.end() || found->second.state != State::waiting) return false;
  waiting_.erase(found->second.position);
  found->second.state = State::busy;
  ++busy_;
  return true;
}

void ConnectionTable::remove(NativeSocket socket) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(socket);
  if (found == entries_.end()) return;
  switch (found->second.state) {
    case State::waiting:
      waiting_.erase(found->second.position);
      break;
    case State::busy:
      --busy_;
      break;
    case State::evicted:
      --evicted_;
      break;
  }
  entries_.erase(found);
  changed_.notify_all();
}

void ConnectionTable::shut_down_waiting() {
  std::lock_guard lock(mutex_);
  // evict takes the front off the list, which ends the loop.
  while (!waiting_.empty()) {
    const NativeSocket connection = waiting_.front();
    evict(connection, entries_.at(connection));
  }
}

void ConnectionTable::shut_down_all() {
  std::lock_guard lock(mutex_);
  // States and counts stay as they are; each connection's own remove settles them.
  for (const auto& [connection, entry] : entries_) shutdown_socket(connection, ShutdownHow::both);
}

bool ConnectionTable::wait_until_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Waiting and evicted connections do not count, so this can return true while open() is above 0.
  return changed_.wait_until(lock, deadline, [this] { return busy_ == 0; });
}

size_t ConnectionTable::open() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ConnectionTable::Pressure ConnectionTable::take_pressure() {
  std::lock_guard lock(mutex_);
  const Pressure taken = pressure_;
  pressure_ = {};
  return taken;
}

}  // namespace lumivexora::http
