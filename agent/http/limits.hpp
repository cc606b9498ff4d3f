#pragma once

#include <chrono>
#include <cstddef>

namespace lumivexora::http {

struct ServerLimits {
  // Connections served at once. At the bound the connection that has waited longest for its
  // request head is closed to make room; only when every connection has sent its head is a new
  // one answered 503.
  size_t max_connections = 512;
  // A client that sends nothing for this long is dropped.
  std::chrono::milliseconds idle_timeout{30000};
  // The whole request head must arrive within this time of its first byte, however steadily the
  // bytes trickle in.
  std::chrono::milliseconds head_deadline{10000};
  // After this grace, a body must have arrived at min_body_bytes_per_second on average.
  std::chrono::milliseconds body_grace{10000};
  size_t min_body_bytes_per_second = size_t{64} * 1024;
  // Request line plus headers.
  size_t max_header_bytes = size_t{64} * 1024;
};

}  // namespace lumivexora::http
