#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace lumivexora::agent {

// The bytes that request bodies being read may announce together. Each body is read into one
// buffer of its announced size, so without a bound a few clients that announce large bodies and
// stop short would pin gigabytes for as long as they wait.
class UploadBudget {
 public:
  explicit UploadBudget(std::uint64_t limit) : limit_(limit) {}
  UploadBudget(const UploadBudget&) = delete;
  UploadBudget& operator=(const UploadBudget&) = delete;

  // Holds its bytes until it is destroyed, however the request ends.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation() {
      if (budget_) budget_->release(bytes_);
    }

   private:
    friend class UploadBudget;
    Reservation(UploadBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    UploadBudget* budget_;
    std::uint64_t bytes_;
  };

  // `bytes` taken from the budget; nullopt when they do not fit beside the bodies in flight.
  std::optional<Reservation> reserve(std::uint64_t bytes);
  std::uint64_t in_flight() const;
  std::uint64_t limit() const { return limit_; }

 private:
  void release(std::uint64_t bytes);

  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::uint64_t in_flight_ = 0;
};

}  // namespace lumivexora::agent
