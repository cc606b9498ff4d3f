#pragma once

#include <cstddef>
#include <cstdint>

// The host's one rule for how much of an answer it takes (the agent's answers, the update
// manifest, a package): an announced length over the limit is refused before any of the body is
// read, and a body that passes the limit while it arrives is refused at that piece.
namespace host::core {

class BodyLimit {
 public:
  explicit BodyLimit(std::uint64_t maximumBytes) : maximum_(maximumBytes) {}

  // `announced` (-1: none) is within the limit.
  bool admitsAnnounced(std::int64_t announced) const {
    return announced < 0 || static_cast<std::uint64_t>(announced) <= maximum_;
  }
  // Counts the next `size` bytes; false (and nothing counted) when they would pass the limit.
  bool admit(std::size_t size) {
    if (size > maximum_ - received_) return false;
    received_ += size;
    return true;
  }
  std::uint64_t received() const { return received_; }
  std::uint64_t maximum() const { return maximum_; }

 private:
  std::uint64_t maximum_;
  std::uint64_t received_ = 0;
};

}  // namespace host::core
