/*
 * Reads off and closes handed-over sockets on one background thread, started when add first needs
 * it. add puts a socket in added_ under the mutex; run moves it to its own watched list and waits
 * and reads there without the lock, so add is not held up. count_ covers both lists and drops only
 * after sockets are closed. The destructor sets stopping_, joins the thread and closes what was
 * not picked up.
 */
#include "agent/http/lingerer.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <system_error>

#include "common/log.hpp"

namespace lumivexora::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxDrainedBytes = 64u << 20;
// How soon a connection handed over while the thread waits is watched too.
constexpr std::chrono::milliseconds kLookAgain{50};

enum class Drain { open, closed };

// Reads what the client sent so far without waiting; closed once it has closed (or failed, or
// sent more than is worth reading).
Drain drain(Socket& socket, size_t& drained) {
  char sink[16384];
  // For watched sockets drained adds up over passes. The cap is tested before a read, so the total
  // can pass it by up to 16383 bytes.
  while (drained < kMaxDrainedBytes) {
    boost::system::error_code error;
    const size_t n = socket.read_some(boost::asio::buffer(sink), error);
    if (!error) {
      drained += n;
      continue;
    }
    if (error == boost::asio::error::interrupted) continue;
    // Nothing more has arrived yet, which is not a failure, so run keeps watching the socket.
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
      return Drain::open;
    }
    return Drain::closed;
  }
  return Drain::closed;
}

void close_quietly(Socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace

Lingerer::Lingerer(size_t capacity) : capacity_(capacity) {}

Lingerer::~Lingerer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so run cannot test the flag, miss the change and then sleep through the
    // signal.
    stopping_ = true;
  }
  added_signal_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Only after the join: until then run may be moving entries out of added_.
  for (Entry& entry : added_) close_quietly(entry.socket);
}

size_t Lingerer::lingering() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void Lingerer::add(Socket socket, std::chrono::milliseconds at_most) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && count_ < capacity_) {
      // A failed start leaves thread_ not joinable, so this socket is closed at the end of the
      // function and the next add tries again.
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
          log::warning(std::string("HTTP could not start the closing thread: ") + error.what());
        }
      }
      if (thread_.joinable()) {
        added_.push_back({std::move(socket), Clock::now() + at_most});
        ++count_;
        added_signal_.notify_one();
        return;
      }
    }
  }
  size_t drained = 0;
  drain(socket, drained);
  close_quietly(socket);
}

void Lingerer::run() {
  std::vector<Entry> watched;
  std::vector<SocketWait> waits;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Nothing to watch: sleep until something is handed over.
      added_signal_.wait(lock, [&] { return stopping_ || !added_.empty() || !watched.empty(); });
      if (stopping_) break;
      for (Entry& entry : added_) watched.push_back(std::move(entry));
      added_.clear();
    }
    // added_signal_ does not end a wait in wait_sockets, so each wait is cut to 50 ms to notice
    // new sockets and a stop.
    auto next = Clock::now() + kLookAgain;
    waits.clear();
    for (Entry& entry : watched) {
      waits.push_back({native_socket(entry.socket), WaitFor::read});
      next = std::min(next, entry.deadline);
    }
    // Rounded up: 0.4 ms left becomes 1 ms, where cutting it to 0 would spin until the deadline. A
    // deadline already past can give a negative value, which is raised to 0 below.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    if (wait_sockets(waits, std::max(wait, std::chrono::milliseconds(0))) < 0) {
      log::warning("HTTP closing thread could not wait for its connections");
    }
    const auto now = Clock::now();
    size_t closed = 0;
    // waits[i] belongs to watched[i], so nothing is erased until this loop is over.
    for (size_t i = 0; i < watched.size(); ++i) {
      Entry& entry = watched[i];
      bool done = entry.deadline <= now;
      if (!done && waits[i].ready) done = drain(entry.socket, entry.drained) == Drain::closed;
      if (done) {
        close_quietly(entry.socket);
        ++closed;
      }
    }
    if (closed == 0) continue;
    std::erase_if(watched, [](const Entry& entry) { return !entry.socket.is_open(); });
    std::lock_guard lock(mutex_);
    count_ -= closed;
  }
  for (Entry& entry : watched) close_quietly(entry.socket);
}

}  // namespace lumivexora::http
