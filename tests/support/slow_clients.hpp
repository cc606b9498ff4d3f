#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

// Clients that hold a server's connections without finishing a request, and the health probes
// that show whether anyone else still gets an answer. For the slow-client tests and benchmark.
namespace lumivexora::test {

struct FloodOptions {
  int idle = 0;       // connections that send nothing
  int trickling = 0;  // connections that send a request head one byte per `byte_interval`
  std::chrono::milliseconds byte_interval{2000};
  // Opens a new connection of the same kind for each one the server closes, as a persistent
  // attacker would; otherwise a closed connection is gone.
  bool reopen = false;
};

// The flood runs on a thread of its own from construction to destruction. Every connection is
// open when the constructor returns (or failed to connect, counted in failed_connects()).
class SlowClientFlood {
 public:
  SlowClientFlood(std::uint16_t port, FloodOptions options);
  ~SlowClientFlood();
  SlowClientFlood(const SlowClientFlood&) = delete;
  SlowClientFlood& operator=(const SlowClientFlood&) = delete;

  size_t closed_by_server() const { return closed_by_server_; }
  size_t failed_connects() const { return failed_connects_; }
  size_t bytes_sent() const { return bytes_sent_; }

 private:
  struct Connection {
    int fd = -1;
    bool trickling = false;
    size_t sent = 0;  // head bytes sent so far
    std::chrono::steady_clock::time_point next_byte{};
  };

  Connection connect_one(bool trickling, std::chrono::steady_clock::time_point first_byte);
  void run();

  std::uint16_t port_;
  FloodOptions options_;
  std::vector<Connection> connections_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> closed_by_server_{0};
  std::atomic<size_t> failed_connects_{0};
  std::atomic<size_t> bytes_sent_{0};
  std::thread thread_;
};

struct ProbeReport {
  int probes = 0;
  int answered_in_time = 0;       // 200 within the limit
  std::map<int, int> outcomes;    // HTTP status (0: no answer in time, -1: no connection)
  std::vector<double> latencies;  // milliseconds, of the probes answered 200
  double percent_in_time() const { return probes ? 100.0 * answered_in_time / probes : 0; }
  // Latency at quantile q (0 to 1) of the 200 answers; -1 when there were none.
  double latency_quantile(double q) const;
};

// GET /v1/health on a new connection every `every` for `duration`, each on a thread of its own so
// a slow one does not delay the next; a probe counts when it is answered 200 within `limit`.
ProbeReport probe_health(std::uint16_t port, std::chrono::milliseconds every,
                         std::chrono::milliseconds duration, std::chrono::milliseconds limit);

}  // namespace lumivexora::test
