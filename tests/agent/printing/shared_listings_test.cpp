// Listings shared by requests that arrive together: one tool run serves many, and nobody gets a
// listing that started before they asked.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/errors.hpp"
#include "agent/printing/cups_backend.hpp"
#include "agent/printing/job_store.hpp"
#include "agent/printing/print_service.hpp"
#include "agent/printing/shared_reads.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/print_jobs.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/stored_jobs.hpp"

namespace lumivexora::printing {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

const Args kAllActive = {"/usr/bin/lpstat", "-W", "not-completed", "-o"};
const Args kAllCompleted = {"/usr/bin/lpstat", "-W", "completed", "-o"};

// A command runner whose runs can be held until the test lets them end. Each run is numbered in
// the order it started; what it prints is chosen by `answer` from that number.
class GatedRunner {
 public:
  using Answer = std::function<CommandResult(const Args&, int run)>;
  explicit GatedRunner(Answer answer) : answer_(std::move(answer)) {}

  CommandRunner runner() {
    return [this](const Args& arguments) {
      std::unique_lock lock(mutex_);
      const int run = ++started_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return run < hold_from_ || released_.contains(run); });
      lock.unlock();
      if (pause_ > 0ms) std::this_thread::sleep_for(pause_);
      return answer_(arguments, run);
    };
  }
  // Runs numbered `run` and later wait until released.
  void hold_from(int run) {
    std::lock_guard lock(mutex_);
    hold_from_ = run;
  }
  void release(int run) {
    std::lock_guard lock(mutex_);
    released_.insert(run);
    changed_.notify_all();
  }
  void stop_holding() {
    std::lock_guard lock(mutex_);
    hold_from_ = std::numeric_limits<int>::max();
    changed_.notify_all();
  }
  // Every run lasts this long (set before use).
  void take(std::chrono::milliseconds pause) { pause_ = pause; }
  bool await_started(int runs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return started_ >= runs; });
  }
  int started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int hold_from_ = std::numeric_limits<int>::max();
  std::set<int> released_;
  std::chrono::milliseconds pause_{0};
};

CommandResult printed(std::string text) {
  return CommandResult{0, std::move(text), ""};
}

TEST(SharedReads, CallerArrivingDuringARun_GetsTheNextRunNeverTheOlderOne) {
  GatedRunner gate([](const Args&, int run) { return printed("run " + std::to_string(run)); });
  gate.hold_from(1);
  SharedReads reads(gate.runner());
  std::string first, second, third;

  std::thread a([&] { first = reads.run(kAllActive).stdout_text; });
  ASSERT_TRUE(gate.await_started(1));
  std::thread b([&] { second = reads.run(kAllActive).stdout_text; });
  std::thread c([&] { third = reads.run(kAllActive).stdout_text; });
  std::this_thread::sleep_for(100ms);  // b and c now wait behind run 1
  gate.release(1);
  ASSERT_TRUE(gate.await_started(2));
  std::this_thread::sleep_for(100ms);
  gate.stop_holding();
  a.join();
  b.join();
  c.join();

  EXPECT_EQ(first, "run 1");
  EXPECT_EQ(second, "run 2");
  EXPECT_EQ(third, "run 2");
  EXPECT_EQ(gate.started(), 2);
}

TEST(SharedReads, ResultAndFailureEndWithTheirCallers) {
  std::atomic<int> fail_next{1};
  GatedRunner gate([&](const Args&, int run) {
    if (fail_next.exchange(0)) throw CommandTimeout("command timed out after 20000 ms");
    return printed("run " + std::to_string(run));
  });
  SharedReads reads(gate.runner());

  EXPECT_THROW(reads.run(kAllActive), CommandTimeout);
  EXPECT_EQ(reads.run(kAllActive).stdout_text, "run 2");
  EXPECT_EQ(reads.run(kAllActive).stdout_text, "run 3");
  // Other commands are other runs.
  EXPECT_EQ(reads.run(kAllCompleted).stdout_text, "run 4");
}

// A scheduler that does not answer costs a caller one time-out, not the rest of one run and then
// a whole one of its own.
TEST(SharedReads, CallerArrivingDuringARunThatTimesOut_GetsThatFailure) {
  GatedRunner gate([](const Args&, int run) -> CommandResult {
    if (run == 1) throw CommandTimeout("command timed out after 20000 ms");
    return printed("run " + std::to_string(run));
  });
  gate.hold_from(1);
  SharedReads reads(gate.runner());
  std::string first, second;

  std::thread a([&] {
    try {
      reads.run(kAllActive);
    } catch (const CommandTimeout& e) {
      first = e.what();
    }
  });
  ASSERT_TRUE(gate.await_started(1));
  std::thread b([&] {
    try {
      second = reads.run(kAllActive).stdout_text;
    } catch (const CommandTimeout& e) {
      second = e.what();
    }
  });
  std::this_thread::sleep_for(300ms);  // b now waits behind run 1
  gate.stop_holding();
  a.join();
  b.join();

  EXPECT_EQ(first, "command timed out after 20000 ms");
  EXPECT_EQ(second, "command timed out after 20000 ms");
  EXPECT_EQ(gate.started(), 1);
  // Whoever comes after the failure asks again.
  EXPECT_EQ(reads.run(kAllActive).stdout_text, "run 2");
}

TEST(SharedReads, CallersInTurnWithinTheGatheringPause_ShareOneRunAndAQuietCallerWaitsForNone) {
  GatedRunner gate([](const Args&, int run) { return printed("run " + std::to_string(run)); });
  constexpr auto pause = 1500ms;
  SharedReads reads(gate.runner(), pause);
  std::string second, third;

  const auto first = reads.run(kAllActive).stdout_text;  // nothing ran before: at once
  std::thread b([&] { second = reads.run(kAllActive).stdout_text; });
  std::this_thread::sleep_for(100ms);
  std::thread c([&] { third = reads.run(kAllActive).stdout_text; });
  b.join();
  c.join();
  std::this_thread::sleep_for(pause);
  const auto quiet_start = std::chrono::steady_clock::now();
  const auto fourth = reads.run(kAllActive).stdout_text;
  const auto quiet_wait = std::chrono::steady_clock::now() - quiet_start;

  EXPECT_EQ(first, "run 1");
  EXPECT_EQ(second, "run 2");
  EXPECT_EQ(third, "run 2");
  EXPECT_EQ(fourth, "run 3");
  EXPECT_LT(quiet_wait, pause / 2);
}

// `count` jobs of queue Q, each "spooling" with request id Q-<n>, as a store holds them after
// submission, written before the service opens the folder.
std::vector<std::string> store_spooling_jobs(const std::filesystem::path& data, int count) {
  std::vector<std::string> ids;
  JobStore store(data / "jobs.json");
  for (int n = 1; n <= count; ++n) {
    const std::string id = test::numbered_job_id(static_cast<unsigned>(n));
    ids.push_back(id);
    store.put(id, {.id = id,
                   .run_id = id,
                   .printer = "Q",
                   .cups_job_id = "Q-" + std::to_string(n),
                   .status = JobStatus::spooling,
                   .format = "tspl-raster-v2",
                   .sha256 = std::string(64, '0'),
                   .created_at = 1.0,
                   .updated_at = 1.0});
  }
  return ids;
}

class SharedStatusTest : public testing::Test {
 protected:
  std::unique_ptr<PrintService> open(GatedRunner& gate) {
    return std::make_unique<PrintService>(
        data.path(), std::make_unique<CupsBackend>(CupsBackendOptions{gate.runner(), &clock, {}}),
        PrintServiceOptions{.clock = &clock, .temporary_folder = temp.path()});
  }
  test::ScratchDir data;
  test::ScratchDir temp;
  test::ManualClock clock{1700000000.25};
};

TEST_F(SharedStatusTest, ManyRefreshesAtOnce_FewListingsEveryAnswerFromTheQueue) {
  const auto ids = store_spooling_jobs(data.path(), 100);
  std::string active;
  for (int n = 1; n <= 100; ++n) active += "Q-" + std::to_string(n) + "  root  1024  Mon\n";
  GatedRunner gate([&](const Args& arguments, int) {
    EXPECT_EQ(arguments, kAllActive);
    return printed(active);
  });
  gate.take(20ms);
  auto service = open(gate);
  std::vector<std::string> statuses(ids.size());

  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back(
        [&, i] { statuses[i] = std::string(service->refresh(ids[i]).at("status").as_string()); });
  }
  for (auto& thread : threads) thread.join();

  for (const auto& status : statuses) EXPECT_EQ(status, "printing");
  EXPECT_LE(gate.started(), 10) << "listings for 100 refreshes";
  // Every answer is on disk.
  const auto stored = boost::json::parse(test::durable_jobs_text(data.path())).as_object();
  for (const auto& id : ids) EXPECT_EQ(stored.at(id).at("status"), "printing") << id;
}

TEST_F(SharedStatusTest, RefreshArrivingDuringAListing_AnsweredByALaterListing) {
  const auto ids = store_spooling_jobs(data.path(), 1);
  // The first listing still shows the job; by the second it has printed.
  GatedRunner gate([](const Args& arguments, int run) {
    if (arguments == kAllActive) return printed(run == 1 ? "Q-1  root  1024  Mon\n" : "");
    return printed("Q-1  root  1024  Mon\n");
  });
  gate.hold_from(1);
  auto service = open(gate);
  std::string early, late;

  std::thread a([&] { early = service->refresh(ids[0]).at("status").as_string(); });
  ASSERT_TRUE(gate.await_started(1));
  std::thread b([&] { late = service->refresh(ids[0]).at("status").as_string(); });
  std::this_thread::sleep_for(100ms);  // b now waits behind the first listing
  gate.stop_holding();
  a.join();
  b.join();

  EXPECT_EQ(late, "complete");
  // The first refresh may report the newer reading too, never an older one than its own.
  EXPECT_TRUE(early == "printing" || early == "complete") << early;
  EXPECT_EQ(service->refresh(ids[0]).at("status"), "complete");
}

TEST_F(SharedStatusTest, CancelWhileAListingRuns_StaysCancelled) {
  const auto ids = store_spooling_jobs(data.path(), 1);
  GatedRunner gate([](const Args& arguments, int) {
    return printed(arguments[0] == "/usr/bin/cancel" ? "" : "Q-1  root  1024  Mon\n");
  });
  gate.hold_from(1);
  auto service = open(gate);
  std::string refreshed;

  std::thread a([&] { refreshed = service->refresh(ids[0]).at("status").as_string(); });
  ASSERT_TRUE(gate.await_started(1));
  gate.release(2);  // the cancel command
  const auto cancelled = service->cancel(ids[0]);
  gate.stop_holding();
  a.join();

  EXPECT_EQ(cancelled.at("status"), "cancelled");
  EXPECT_EQ(refreshed, "cancelled");
  EXPECT_EQ(service->refresh(ids[0]).at("status"), "cancelled");
}

// A runner for one printer "Q" whose lp runs wait until the test lets them go; every other tool
// answers at once: job Q-2 is pending, the printer list names Q.
class HeldHandOver {
 public:
  CommandRunner runner() {
    return [this](const Args& arguments) {
      if (arguments[0] == "/usr/bin/lp") {
        std::unique_lock lock(mutex_);
        ++lp_runs_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return printed("request id is Q-3 (1 file(s))\n");
      }
      if (arguments[0] == "/usr/bin/cancel") return printed("");
      if (arguments == Args{"/usr/bin/lpstat", "-r", "-d", "-p", "-a"}) {
        return printed("scheduler is running\nprinter Q is idle.  enabled since Mon\n");
      }
      return printed(
          arguments.size() >= 4 && arguments[2] == "not-completed" ? "Q-2  root  1024  Mon\n" : "");
    };
  }
  bool await_lp(int runs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return lp_runs_ >= runs; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int lp_runs() const {
    std::lock_guard lock(mutex_);
    return lp_runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int lp_runs_ = 0;
  bool released_ = false;
};

class HandOverTest : public SharedStatusTest {
 protected:
  std::unique_ptr<PrintService> open_with(HeldHandOver& queue, std::chrono::milliseconds wait) {
    return std::make_unique<PrintService>(
        data.path(),
        std::make_unique<CupsBackend>(
            CupsBackendOptions{.runner = queue.runner(), .clock = &clock, .wait = [](auto) {}}),
        PrintServiceOptions{
            .clock = &clock, .temporary_folder = temp.path(), .hand_over_wait = wait});
  }
  static std::string job_id(int n) { return test::numbered_job_id(static_cast<unsigned>(n)); }
  boost::json::object submit(PrintService& service, int n) {
    return service.submit({job_id(n), job_id(n), "Q", "t", payload_});
  }
  // Ends the held hand-over however the test ends, so that no thread is left waiting.
  struct Release {
    HeldHandOver& queue;
    ~Release() { queue.release(); }
  };

  std::span<const std::byte> payload_ = label_bytes();

 private:
  static std::span<const std::byte> label_bytes() {
    static const std::string bytes = test::make_label_job(test::Language::tspl);
    return test::as_payload(bytes);
  }
};

// One submission waiting for the queue holds only its own id: the other ids are answered and
// cancelled meanwhile, a final one without any tool.
TEST_F(HandOverTest, SubmissionWaitingForTheQueue_OtherJobsGoOn) {
  const auto ids = store_spooling_jobs(data.path(), 2);
  {
    JobStore store(data / "jobs.json");
    store.update(ids[0], status_change(JobStatus::complete, clock.now()));
  }
  HeldHandOver queue;
  auto service = open_with(queue, 60s);
  auto submitted = std::async(std::launch::async, [&] { return submit(*service, 7); });
  const Release release{queue};
  ASSERT_TRUE(queue.await_lp(1));

  auto complete = std::async(std::launch::async, [&] { return service->refresh(ids[0]); });
  auto active = std::async(std::launch::async, [&] { return service->refresh(ids[1]); });
  ASSERT_EQ(complete.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(active.wait_for(5s), std::future_status::ready);
  auto cancelled = std::async(std::launch::async, [&] { return service->cancel(ids[1]); });
  ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);

  EXPECT_EQ(complete.get().at("status"), "complete");
  EXPECT_EQ(active.get().at("status"), "printing");
  EXPECT_EQ(cancelled.get().at("status"), "cancelled");
  EXPECT_EQ(submitted.wait_for(0s), std::future_status::timeout);
  queue.release();
  EXPECT_EQ(submitted.get().at("cupsJobId"), "Q-3");
}

// A submission that cannot get its turn at the queue within about one tool time-out gives up
// before recording or queueing anything, instead of adding its own tool runs to another's.
TEST_F(HandOverTest, SubmissionBehindAHandOverPastTheWait_RefusedWithoutQueueing) {
  HeldHandOver queue;
  auto service = open_with(queue, 300ms);
  auto first = std::async(std::launch::async, [&] { return submit(*service, 7); });
  const Release release{queue};
  ASSERT_TRUE(queue.await_lp(1));

  auto second = std::async(std::launch::async, [&] { return submit(*service, 8); });
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);

  std::string message;
  try {
    second.get();
  } catch (const agent::PreSubmissionError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Очередь печати не отвечает. Повторите печать позже");
  EXPECT_EQ(queue.lp_runs(), 1);
  EXPECT_THROW(service->refresh(job_id(8)), agent::NotFoundError);
  queue.release();
  EXPECT_EQ(first.get().at("status"), "spooling");
}

}  // namespace
}  // namespace lumivexora::printing
