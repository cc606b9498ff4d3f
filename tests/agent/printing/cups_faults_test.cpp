// The print service against a CUPS scheduler of each test's own (PrivateScheduler), for what the
// shared one must not do: refuse jobs at its job limit, forget finished jobs, stop answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "agent/errors.hpp"
#include "agent/printing/cups_backend.hpp"
#include "agent/printing/print_service.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/print_jobs.hpp"
#include "tests/support/private_scheduler.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_environment.hpp"

namespace lumivexora::printing {
namespace {

using namespace std::chrono_literals;
using test::PrivateScheduler;

class CupsFaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A scheduler of its own needs CUPS as the test environment has it.
    LUMIVEXORA_REQUIRE_ENVIRONMENT(test::environment("CUPS_SERVER"),
                                   "the private CUPS scheduler (CUPS_SERVER)");
  }
  void start(PrivateScheduler::Settings settings, std::chrono::milliseconds timeout = 20s) {
    scheduler = std::make_unique<PrivateScheduler>(settings);
    runner = scheduler->runner(timeout);
  }
  void open(CommandRunner backend_runner = {}) {
    service = std::make_unique<PrintService>(
        data.path(),
        std::make_unique<CupsBackend>(
            CupsBackendOptions{.runner = backend_runner ? backend_runner : runner}),
        PrintServiceOptions{.clock = &clock, .temporary_folder = temp.path()});
  }
  static std::string job_id(int n) { return test::numbered_job_id(static_cast<unsigned>(n)); }
  boost::json::object submit(int n, const std::string& printer) {
    return service->submit({job_id(n), job_id(n), printer, "t", test::as_payload(label())});
  }
  static const std::string& label() {
    static const std::string bytes = test::make_label_job(test::Language::tspl);
    return bytes;
  }
  // The jobs of a queue that the scheduler lists in a state ("not-completed", "completed").
  int listed(const std::string& state, const std::string& queue) const {
    const CommandResult listing = runner({"/usr/bin/lpstat", "-W", state, "-o", queue});
    return static_cast<int>(
        std::count(listing.stdout_text.begin(), listing.stdout_text.end(), '\n'));
  }
  template <typename F>
  static std::string refusal_of(F&& action) {
    try {
      action();
    } catch (const agent::PreSubmissionError& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("not a refusal before queueing: ") + e.what();
    }
    return "no error";
  }

  std::unique_ptr<PrivateScheduler> scheduler;
  CommandRunner runner;
  test::ScratchDir data;
  test::ScratchDir temp;
  test::ManualClock clock{1700000000.25};
  std::unique_ptr<PrintService> service;
};

// At its job limit CUPS refuses before queueing anything: the job is refused as such, with a
// text that says what to do, instead of staying "unknown" for good.
TEST_F(CupsFaultsTest, SchedulerAtItsJobLimit_RefusedBeforeQueueing) {
  start({.max_jobs = 2});
  open();
  ASSERT_EQ(submit(1, "Lumi_Held").at("status"), "spooling");
  ASSERT_EQ(submit(2, "Lumi_Held").at("status"), "spooling");

  const std::string refusal = refusal_of([&] { submit(3, "Lumi_Held"); });

  EXPECT_EQ(refusal,
            "В очереди печати слишком много заданий. Дождитесь, пока напечатаются отправленные "
            "этикетки, и отправьте задание снова");
  EXPECT_EQ(service->refresh(job_id(3)).at("cancelledBeforeSubmission"), true);
  EXPECT_EQ(listed("not-completed", "Lumi_Held"), 2);
}

// A queue removed between the check and the hand-over (or a scheduler shutting down) is
// refused by lp before queueing: refused as such, not left "unknown".
TEST_F(CupsFaultsTest, QueueGoneBeforeTheHandOver_RefusedBeforeQueueing) {
  start({});
  scheduler->run({"/usr/sbin/lpadmin", "-p", "Lumi_Gone", "-E", "-v", "file:/dev/null"});
  open([&](const std::vector<std::string>& arguments) {
    if (arguments[0] == "/usr/bin/lp") scheduler->run({"/usr/sbin/lpadmin", "-x", "Lumi_Gone"});
    return runner(arguments);
  });

  const std::string refusal = refusal_of([&] { submit(1, "Lumi_Gone"); });

  EXPECT_EQ(refusal, "Выбранный принтер не найден в системе");
  EXPECT_EQ(service->refresh(job_id(1)).at("cancelledBeforeSubmission"), true);
}

// CUPS keeps a limited history: a printed job that was not polled before CUPS forgot it has
// left the queue, and is "complete", never "unknown"; cancelling it says it was printed.
TEST_F(CupsFaultsTest, PrintedJobCupsHasForgotten_CompleteNotUnknown) {
  start({.max_jobs = 2});
  open();
  const std::string forgotten(submit(1, "Lumi_Raw").at("cupsJobId").as_string());
  for (int n = 2; n <= 4; ++n) {
    submit(n, "Lumi_Raw");
    ASSERT_TRUE(test::eventually([&] { return listed("not-completed", "Lumi_Raw") == 0; }));
  }
  const CommandResult history = runner({"/usr/bin/lpstat", "-W", "completed", "-o"});
  ASSERT_EQ(history.stdout_text.find(forgotten + " "), std::string::npos) << history.stdout_text;
  clock.advance(13);

  const auto refreshed = service->refresh(job_id(1));
  std::string cancel;
  try {
    service->cancel(job_id(1));
  } catch (const agent::ConflictError& e) {
    cancel = e.what();
  }

  EXPECT_EQ(refreshed.at("status"), "complete");
  EXPECT_EQ(cancel, "Задание уже напечатано");
}

// A scheduler that stops answering (SIGSTOP) holds up the submission that waits for it, not the
// answer for a job that is already done.
TEST_F(CupsFaultsTest, StoppedScheduler_CompleteJobAnsweredWhileASubmissionWaits) {
  start({}, 3s);
  open();
  submit(1, "Lumi_Raw");
  ASSERT_TRUE(test::eventually([&] {
    clock.advance(1);
    return service->refresh(job_id(1)).at("status") == "complete";
  }));
  scheduler->pause();

  auto waiting =
      std::async(std::launch::async, [&] { return refusal_of([&] { submit(2, "Lumi_Raw"); }); });
  std::this_thread::sleep_for(200ms);  // the submission now waits for the scheduler
  const auto complete = service->refresh(job_id(1));
  const bool submission_still_waiting = waiting.wait_for(0s) == std::future_status::timeout;
  const std::string refusal = waiting.get();
  scheduler->resume();

  EXPECT_EQ(complete.at("status"), "complete");
  EXPECT_TRUE(submission_still_waiting);
  EXPECT_EQ(refusal, "CUPS не отвечает");
}

}  // namespace
}  // namespace lumivexora::printing
