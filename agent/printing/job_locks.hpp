#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumivexora::printing {

// One operation at a time for each job id (ids equal ignoring letter case are one), without
// holding up the operations of other ids: a submission waiting for the queue keeps only its own
// id busy.
class JobLocks {
 public:
  // Held for one id until destroyed.
  class Held {
   public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class JobLocks;
    Held(JobLocks& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    JobLocks* owner_;
    std::string key_;
  };

  // Waits until no other operation holds `job_id`, then holds it.
  Held lock(std::string_view job_id);

 private:
  struct Entry {
    bool held = false;
    int users = 0;  // the holder and those waiting
  };
  void release(const std::string& key);

  std::mutex mutex_;
  std::condition_variable released_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_; only ids in use
};

}  // namespace lumivexora::printing
