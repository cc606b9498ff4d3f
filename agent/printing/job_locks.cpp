/*
 * Keeps one entry per id in use, shared by its holder and waiters and erased when the last of them
 * releases it.
 */
#include "agent/printing/job_locks.hpp"

#include <utility>

#include "agent/printing/job_ids.hpp"

namespace lumivexora::printing {

JobLocks::Held::Held(Held&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

JobLocks::Held::~Held() {
  if (owner_) owner_->release(key_);
}

JobLocks::Held JobLocks::lock(std::string_view job_id) {
  std::string key = job_key(job_id);
  std::unique_lock lock(mutex_);
  // The reference outlives the wait: inserting other ids does not move map elements, and the count
  // raised below keeps release() from erasing this one.
  Entry& entry = entries_[key];
  ++entry.users;
  released_.wait(lock, [&] { return !entry.held; });
  entry.held = true;
  return Held(*this, std::move(key));
}

void JobLocks::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    it->second.held = false;
    if (--it->second.users == 0) entries_.erase(it);
  }
  // Waiters of all ids share this condition variable, so waking just one could pick a waiter for
  // another id.
  released_.notify_all();
}

}  // namespace lumivexora::printing
