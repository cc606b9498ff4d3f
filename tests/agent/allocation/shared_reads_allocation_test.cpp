// Shared reads when memory runs out: every allocation of a run failing in turn leaves nobody
// waiting for a run that never ends. Its own program, for the allocator it replaces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "agent/printing/shared_reads.hpp"

namespace {

// The allocation on this thread that fails: 0 is the next one, -1 none.
thread_local long fail_in = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (fail_in >= 0 && fail_in-- == 0) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace lumivexora::printing {
namespace {

using namespace std::chrono_literals;

TEST(SharedReadsAllocation, EachAllocationOfARunFailing_LaterCallersStillServed) {
  const std::vector<std::string> listing = {"/usr/bin/lpstat", "-W", "not-completed", "-o"};
  SharedReads reads([](const std::vector<std::string>&) { return CommandResult{0, "jobs", ""}; });

  for (long n = 0;; ++n) {
    ASSERT_LT(n, 1000) << "a run that never stops allocating";
    bool failed = false;
    fail_in = n;
    try {
      reads.run(listing);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    fail_in = -1;
    // Asked on a thread of its own, so that a caller left waiting fails the test, not hangs it.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto later = answer->get_future();
    std::thread([&reads, &listing, answer] {
      answer->set_value(reads.run(listing).stdout_text);
    }).detach();

    ASSERT_EQ(later.wait_for(5s), std::future_status::ready) << "allocation " << n << " failed";
    EXPECT_EQ(later.get(), "jobs");
    if (!failed) break;
  }
}

}  // namespace
}  // namespace lumivexora::printing
