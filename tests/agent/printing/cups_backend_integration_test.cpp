/*
 * Runs the CUPS backend with the real command-line tools against a private scheduler and compares
 * what it reports with what the queues' devices received. Tests write a job file into a scratch
 * folder, submit it, then follow it by its request id: through the capture folder for the bytes
 * and title, and through the job status for its end. Both arrive asynchronously, so the fixture's
 * helpers poll for them. The last two tests swap the command runner to imitate a scheduler that is
 * down and a tool that hangs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "agent/errors.hpp"
#include "agent/printing/cups_backend.hpp"
#include "agent/printing/cups_output.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_environment.hpp"

// The backend against the private CUPS scheduler that scripts/test-env/start.sh runs (its queues
// are described in scripts/test-env/cups/start.sh).
namespace lumivexora::printing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::environment;
using test::eventually;

class CupsIntegration : public testing::Test {
 protected:
  void SetUp() override {
    LUMIVEXORA_REQUIRE_ENVIRONMENT(environment("CUPS_SERVER"),
                                   "the private CUPS scheduler (CUPS_SERVER)");
    // Looked up after the environment check, since the folder belongs to the same private
    // scheduler.
    capture_ = test::cups_capture_folder();
  }

  // A job file with every byte value, line ends and NULs: nothing may be filtered.
  fs::path job_file(std::string& bytes) {
    bytes = "SIZE 58 mm,40 mm\r\nCLS\r\n";
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // The count constructor is needed for the NULs: a string made from a literal would end at the
    // first one.
    bytes += std::string(3, '\0') + "PRINT 1\r\n";
    const fs::path path = scratch_ / "lumivexora-job.tspl";
    test::write_file(path, bytes);
    return path;
  }

  // The bytes the queue's device received for a request, waiting up to 15 s for the device.
  std::optional<std::string> captured(const std::string& printer, const std::string& request_id,
                                      const char* suffix = ".prn") {
    // The file is named after the number in the request id: job 12 on Lumi_Raw is looked for as
    // Lumi_Raw/12.prn, or 12.title with the other suffix.
    const fs::path file =
        capture_ / printer / (std::to_string(cups::request_number(request_id)) + suffix);
    // A job that never reaches the device gives nullopt, which compares unequal to the expected
    // bytes, so the test fails with a message instead of throwing on a missing file.
    if (!eventually([&] { return fs::exists(file); })) return std::nullopt;
    return test::read_file(file);
  }

  // Polls the status until it is `wanted` or 15 s have passed; returns the last one seen.
  std::string status_becomes(CupsBackend& backend, const std::string& id,
                             const std::string& wanted) {
    // Lives outside the lambda so that the last status survives a time-out and shows up in the
    // failed comparison.
    std::string status;
    eventually([&] {
      status = backend.job_status(id);
      return status == wanted;
    });
    return status;
  }

  test::ScratchDir scratch_;
  fs::path capture_;
};

TEST_F(CupsIntegration, PrinterList_PrivateQueuesWithStatesAndDefault) {
  CupsBackend backend;

  const PrinterList list = backend.printer_list();

  std::vector<std::string> names, stopped, refusing;
  for (const auto& printer : list.printers) {
    names.push_back(printer.name);
    if (printer.state == PrinterState::stopped) stopped.push_back(printer.name);
    if (!printer.accepting_jobs) refusing.push_back(printer.name);
  }
  // The whole list is compared, so an extra queue on the scheduler fails the test. The order is by
  // byte value: '.' sorts before '_'.
  EXPECT_EQ(names, (std::vector<std::string>{"Lumi.Dot+1", "Lumi_Held", "Lumi_Label", "Lumi_Raw",
                                             "Lumi_Rejecting"}));
  // Stopped and refusing are independent: Lumi_Held is stopped but still takes jobs, and
  // Lumi_Rejecting refuses them without being stopped.
  EXPECT_EQ(stopped, std::vector<std::string>{"Lumi_Held"});
  EXPECT_EQ(refusing, std::vector<std::string>{"Lumi_Rejecting"});
  EXPECT_EQ(list.default_printer, "Lumi_Raw");
}

TEST_F(CupsIntegration, Capabilities_FromPrinterDescriptionOrRawQueue) {
  CupsBackend backend;

  const auto label = backend.printer_capabilities("Lumi_Label");
  const auto raw = backend.printer_capabilities("Lumi_Raw");

  ASSERT_TRUE(label && raw);
  EXPECT_EQ(label->make_and_model, "Lumivexora Test Label 203");
  EXPECT_EQ(label->dpi, 203);
  EXPECT_EQ(raw->make_and_model, "Local Raw Printer");
  // A raw queue has no printer description to read a resolution from, so the value stays empty and
  // no default is made up.
  EXPECT_EQ(raw->dpi, std::nullopt);
}

TEST_F(CupsIntegration, RawJob_BytesArriveUnchangedAndJobCompletes) {
  CupsBackend backend;
  std::string bytes;
  const fs::path file = job_file(bytes);
  // The quotes and $(id) would change on the way if a shell ever interpreted the title. The
  // Cyrillic word makes the prefix 29 bytes long.
  const std::string prefix = "Этикетка 'A' \"$(id)\" ";  // 21 characters
  const std::string title = prefix + std::string(120, 'x');

  const std::string id = backend.submit_raw("Lumi_Raw", file, title);

  ASSERT_TRUE(id.starts_with("Lumi_Raw-")) << id;
  EXPECT_GT(cups::request_number(id), 0);
  EXPECT_EQ(captured("Lumi_Raw", id), bytes);
  // The title is cut to 100 characters, not bytes: 21 + 79 = 100. A cut at 100 bytes would leave
  // 71 x's.
  EXPECT_EQ(captured("Lumi_Raw", id, ".title"), prefix + std::string(79, 'x'));
  EXPECT_EQ(status_becomes(backend, id, "complete"), "complete");
}

// Read as a regular expression, the name would not even match itself: "t+1" wants a 1 after the
// t's, not a plus sign. The id would then be missed in the tool's output and in the listings.
TEST_F(CupsIntegration, PrinterNameWithPatternCharacters_MatchedLiterally) {
  CupsBackend backend;
  std::string bytes;
  const fs::path file = job_file(bytes);

  const std::string id = backend.submit_raw("Lumi.Dot+1", file, "dot");

  ASSERT_TRUE(id.starts_with("Lumi.Dot+1-")) << id;
  EXPECT_EQ(captured("Lumi.Dot+1", id), bytes);
  EXPECT_TRUE(backend.listed_request_ids("Lumi.Dot+1").contains(id));
  EXPECT_FALSE(backend.listed_request_ids("Lumi_Raw").contains(id));
}

TEST_F(CupsIntegration, DisabledQueue_JobStaysPendingUntilCancelled) {
  CupsBackend backend;
  std::string bytes;
  const fs::path file = job_file(bytes);

  const std::string id = backend.submit_raw("Lumi_Held", file, "held");
  const std::string pending = backend.job_status(id);
  backend.cancel(id);
  const std::string after_cancel = status_becomes(backend, id, "complete");

  // "printing" covers a job that is merely waiting: the status tells whether the job is still in
  // the active listing, not whether the printer is moving.
  EXPECT_EQ(pending, "printing");
  EXPECT_EQ(after_cancel, "complete");  // CUPS lists cancelled jobs among the completed ones
  EXPECT_FALSE(
      fs::exists(capture_ / "Lumi_Held" / (std::to_string(cups::request_number(id)) + ".prn")));
}

TEST_F(CupsIntegration, RejectingQueueOrUnknownPrinter_PreSubmissionError) {
  CupsBackend backend;
  std::string bytes;
  const fs::path file = job_file(bytes);
  // Both refusals must come as PreSubmissionError, which tells the caller that nothing was queued.
  const struct {
    std::string printer;
    std::string message;
  } cases[] = {
      {"Lumi_Rejecting", "Принтер не принимает задания"},
      {"Lumi_Missing", "Выбранный принтер не найден в системе"},
  };
  for (const auto& c : cases) {
    try {
      backend.submit_raw(c.printer, file, "refused");
      ADD_FAILURE() << c.printer << " took the job";
    } catch (const agent::PreSubmissionError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(CupsIntegration, UnknownRequest_StatusUnknownAndCancelFails) {
  CupsBackend backend;

  // The number has to stay above those the scheduler has given out, or the id could belong to a
  // real job.
  EXPECT_EQ(backend.job_status("Lumi_Raw-999999"), "unknown");
  try {
    backend.cancel("Lumi_Raw-999999");
    ADD_FAILURE() << "cancelled a job that does not exist";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "/usr/bin/cancel: cancel-job failed: Job #999999 does not exist.");
  }
}

TEST_F(CupsIntegration, StoppedScheduler_SaidSoAndNothingSubmitted) {
  // CUPS clients take a CUPS_SERVER value that starts with a slash as a socket path. Nothing
  // listens on this one, so the real tools fail by themselves. The runner captures the string by
  // reference, so it is declared before the backend.
  const std::string dead_socket = (scratch_ / "no-scheduler.sock").string();
  CupsBackend backend(CupsBackendOptions{[&](const std::vector<std::string>& arguments) {
    return run_command(arguments, 20s, {{"CUPS_SERVER", dead_socket}});
  }});
  std::string bytes;
  const fs::path file = job_file(bytes);

  try {
    backend.printer_list();
    ADD_FAILURE() << "a printer list without a scheduler";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Служба печати CUPS не запущена");
  }
  // The same words as for the list, but as PreSubmissionError, since the failure came before lp
  // could queue anything.
  try {
    backend.submit_raw("Lumi_Raw", file, "t");
    ADD_FAILURE() << "submitted without a scheduler";
  } catch (const agent::PreSubmissionError& e) {
    EXPECT_STREQ(e.what(), "Служба печати CUPS не запущена");
  }
  try {
    backend.job_status("Lumi_Raw-1");
    ADD_FAILURE() << "status without a scheduler";
  } catch (const agent::QueueError& e) {
    // The tool's own words are for the log.
    EXPECT_EQ(e.kind(), agent::QueueError::Kind::not_running);
    EXPECT_STREQ(e.what(), "Служба печати CUPS не запущена");
    EXPECT_EQ(e.detail(), "lpstat: Scheduler is not running.");
  }
}

TEST_F(CupsIntegration, HangingTool_CutOffByRunner) {
  const std::string hanging = std::string(LUMIVEXORA_FIXTURES_DIR) + "/cups/hanging-tool.sh";
  std::string bytes;
  const fs::path file = job_file(bytes);
  // One tool of the real set replaced by one that never answers; a short time-out stands in
  // for the runner's 20 seconds.
  const auto backend_with_hanging = [&](const std::string& tool) {
    // Both strings are captured by copy because the backend outlives this helper's `tool`
    // parameter. The runner takes its arguments by value so that it can swap the program name.
    return std::make_unique<CupsBackend>(
        CupsBackendOptions{[tool, hanging](std::vector<std::string> arguments) {
          // Of the lpstat calls, just the printer list starts with -r; the job listings still
          // reach the real tool. arguments[1] is read for lpstat alone.
          if (arguments[0] == tool && (tool != "/usr/bin/lpstat" || arguments[1] == "-r")) {
            arguments[0] = hanging;
          }
          return run_command(arguments, 300ms);
        }});
  };

  auto listing_hangs = backend_with_hanging("/usr/bin/lpstat");
  auto submit_hangs = backend_with_hanging("/usr/bin/lp");

  // A hang while listing means nothing was submitted. A hang in lp may have left a job behind, so
  // the time-out itself must come through.
  EXPECT_THROW(listing_hangs->submit_raw("Lumi_Held", file, "t"), agent::PreSubmissionError);
  EXPECT_THROW(submit_hangs->submit_raw("Lumi_Held", file, "t"), CommandTimeout);
}

}  // namespace
}  // namespace lumivexora::printing
