/*
 * Sends label jobs over HTTP to an agent that prints through the real CUPS commands, then checks
 * both the agent's answers and what CUPS did. Each test gets its own data folder, service and
 * server, with the server running on a second thread. The scheduler and its capture folder are
 * shared with other tests, so a job is recognised by a title made from the test name and process
 * id. CUPS works on its own time, which is why results are polled for and not read once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "agent/agent_server.hpp"
#include "agent/printing/cups_backend.hpp"
#include "agent/printing/print_service.hpp"
#include "common/process.hpp"
#include "tests/support/agent_under_test.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/print_jobs.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_environment.hpp"

// Printing end to end: HTTP in, the real CUPS tools, the private scheduler of
// scripts/test-env/start.sh out (its queues are described in scripts/test-env/cups/start.sh).
namespace lumivexora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The run id sent with every submission; the tests tell jobs apart by job id and title, not by
// this.
constexpr char RUN[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr char TSPL[] = "application/vnd.lumivexora.tspl";

using test::environment;
using test::eventually;

class PrintingThroughCups : public ::testing::Test {
 protected:
  // Builds from the inside out: the service on its backend, the server on the service, and the
  // thread last, once the server exists.
  void SetUp() override {
    LUMIVEXORA_REQUIRE_ENVIRONMENT(environment("CUPS_SERVER"),
                                   "the private CUPS scheduler (CUPS_SERVER)");
    capture_ = test::cups_capture_folder();
    // Data and temporary files get separate folders so that TearDown can require the temporary one
    // to be empty while job records remain in the other.
    service_ = std::make_unique<printing::PrintService>(
        data_.path(), std::make_unique<printing::CupsBackend>(),
        printing::PrintServiceOptions{.temporary_folder = temp_.path()});
    server_ = std::make_unique<agent::AgentServer>(test::AgentUnderTest::test_options(), *service_);
    serving_ = std::thread([this] { server_->serve_forever(); });
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The name is cut to 60 characters, and the process id keeps files captured in an earlier or
    // parallel run from being counted as this test's.
    title_ = std::string(info->name()).substr(0, 60) + " " + std::to_string(::getpid());
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp stopped early, for example without a CUPS server,
    // and then there is no server to close.
    if (!server_) return;
    // Closing makes serve_forever return, the join waits for that, and only then may the server be
    // destroyed. Another order would hang on the join or free the server under its own thread.
    server_->server_close();
    serving_.join();
    server_.reset();
    EXPECT_TRUE(fs::is_empty(temp_.path())) << "a payload file outlived its request";
  }

  test::HttpReply post(const std::string& job, const std::string& printer,
                       const std::string& payload) const {
    // The printer name goes into the query as it is, so queue names passed here must not need
    // escaping.
    const std::string target =
        "/v1/jobs/" + job + "?runId=" + RUN + "&printer=" + printer + "&title=" + title_query();
    return test::http_request(server_->server_port(), "POST", target, {{"Content-Type", TSPL}},
                              payload);
  }

  test::HttpReply request(std::string_view method, const std::string& job) const {
    return test::http_request(server_->server_port(), method, "/v1/jobs/" + job);
  }

  // A space is the one character here that needs encoding: the rest of the title is letters,
  // digits and underscores from a test name, and digits from the process id.
  std::string title_query() const {
    std::string out;
    for (const char c : title_) out += c == ' ' ? '+' : c;
    return out;
  }

  // Jobs of a queue whose device received this test's title; waits for the queue to drain.
  int printed_with_my_title(const std::string& queue) const {
    // The exit code is checked as well as the output, because a failed lpstat prints nothing on
    // standard output and would look like an empty queue.
    eventually([&] {
      const auto pending = run_command({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue});
      return pending.returncode == 0 && text_is_blank(pending.stdout_text);
    });
    int count = 0;
    // A queue that has printed nothing may have no folder, and directory_iterator would throw on
    // it.
    if (!fs::exists(capture_ / queue)) return 0;
    for (const auto& entry : fs::directory_iterator(capture_ / queue)) {
      if (entry.path().extension() == ".title" && test::read_file(entry.path()) == title_) {
        ++count;
      }
    }
    return count;
  }

  static bool text_is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
  }

  // Numbers are unique per process, and each test uses its own: 1 to 4 and 7 once each, 5 and 6
  // together in the refusal test.
  static std::string job_id(int n) {
    return test::job_id_of_this_process(static_cast<unsigned>(n));
  }

  // Declared first so that the folders are destroyed last, after the service and server that were
  // given them.
  test::ScratchDir data_;
  test::ScratchDir temp_;
  fs::path capture_;
  std::unique_ptr<printing::PrintService> service_;
  std::unique_ptr<agent::AgentServer> server_;
  std::thread serving_;
  std::string title_;
};

TEST_F(PrintingThroughCups, Label_ArrivesUnchangedAndMovesFromSpoolingToComplete) {
  const std::string payload = test::make_label_job(test::Language::tspl, {.labels = 2});

  const auto reply = post(job_id(1), "Lumi_Raw", payload);

  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto job = reply.json().at("job").as_object();
  EXPECT_EQ(job.at("status"), "spooling");
  const std::string request_id(job.at("cupsJobId").as_string());
  // Guards the substr(9) below: "Lumi_Raw-" has nine characters, so "Lumi_Raw-42" gives "42" and
  // the captured file "42.prn".
  ASSERT_TRUE(request_id.starts_with("Lumi_Raw-")) << request_id;
  std::string status;
  // The status is kept outside the lambda so that a time-out reports the last one seen.
  EXPECT_TRUE(eventually([&] {
    status = std::string(request("GET", job_id(1)).json().at("job").at("status").as_string());
    return status == "complete";
  })) << status;
  const fs::path captured = capture_ / "Lumi_Raw" / (request_id.substr(9) + ".prn");
  // The file is waited for separately, not assumed to be there because the status says complete.
  ASSERT_TRUE(eventually([&] { return fs::exists(captured); }));
  EXPECT_EQ(test::read_file(captured), payload);
}

// Equal CUPS ids show that the second answer came from the record. The count of captured titles
// shows independently that the device received the label once.
TEST_F(PrintingThroughCups, RepeatedSubmission_ReturnsRecordAndCupsHoldsOneJob) {
  const std::string payload = test::make_label_job(test::Language::tspl);

  const auto first = post(job_id(2), "Lumi_Raw", payload);
  const auto second = post(job_id(2), "Lumi_Raw", payload);

  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json().at("job").at("cupsJobId"), first.json().at("job").at("cupsJobId"));
  EXPECT_EQ(printed_with_my_title("Lumi_Raw"), 1);
}

TEST_F(PrintingThroughCups, TwentyConcurrentSubmissionsOfOneId_OneCupsJob) {
  const std::string payload = test::make_label_job(test::Language::tspl);
  std::vector<std::thread> clients;
  // Sized before the threads start: each thread writes only its own element and the vector never
  // grows, so no lock is needed. The replies are read after every thread has been joined.
  std::vector<test::HttpReply> replies(20);

  for (size_t i = 0; i < replies.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    clients.emplace_back([&, i] { replies[i] = post(job_id(3), "Lumi_Raw", payload); });
  }
  for (auto& client : clients) client.join();

  for (const auto& reply : replies) {
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json().at("job").at("cupsJobId"), replies[0].json().at("job").at("cupsJobId"));
  }
  EXPECT_EQ(printed_with_my_title("Lumi_Raw"), 1);
}

// The queue is stopped, so the job cannot finish before the DELETE arrives and the outcome does
// not depend on timing.
TEST_F(PrintingThroughCups, HeldJob_IsCancelledInTheQueue) {
  const auto submitted = post(job_id(4), "Lumi_Held", test::make_label_job(test::Language::tspl));
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  const std::string request_id(submitted.json().at("job").at("cupsJobId").as_string());

  const auto cancelled = request("DELETE", job_id(4));
  const auto after = request("GET", job_id(4));

  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.json().at("job").at("status"), "cancelled");
  EXPECT_EQ(after.json().at("job").at("status"), "cancelled");
  const auto pending = run_command({"/usr/bin/lpstat", "-W", "not-completed", "-o", "Lumi_Held"});
  // The space after the id prevents a false match: "Lumi_Held-1" would otherwise be found inside
  // "Lumi_Held-12".
  EXPECT_EQ(pending.stdout_text.find(request_id + " "), std::string::npos) << pending.stdout_text;
}

// CUPS finished the job before the page asked to cancel it (the record still says spooling):
// the answer is the one for a printed job, and the record says so.
TEST_F(PrintingThroughCups, CancelOfAJobCupsHasFinished_AnsweredAsPrinted) {
  const auto submitted = post(job_id(7), "Lumi_Raw", test::make_label_job(test::Language::tspl));
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  const std::string request_id(submitted.json().at("job").at("cupsJobId").as_string());
  // Asks lpstat and not the agent. A GET would move the agent's record to complete, and the cancel
  // would then no longer meet a record that still says spooling.
  ASSERT_TRUE(eventually([&] {
    const auto done = run_command({"/usr/bin/lpstat", "-W", "completed", "-o", "Lumi_Raw"});
    return done.stdout_text.find(request_id + " ") != std::string::npos;
  }));

  const auto cancelled = request("DELETE", job_id(7));
  const auto after = request("GET", job_id(7));

  EXPECT_EQ(cancelled.status, 409) << cancelled.body;
  // Compared as a whole, so the order of the members and the absence of further ones are checked
  // too.
  EXPECT_EQ(cancelled.body,
            R"({"ok":false,"code":"job_conflict","error":"Задание уже напечатано"})");
  EXPECT_EQ(after.json().at("job").at("status"), "complete");
}

TEST_F(PrintingThroughCups, RejectingQueueAndMissingPrinter_RefusedAndNeverRetried) {
  const std::string payload = test::make_label_job(test::Language::tspl);

  // The first attempt is refused with 400, but its record stays. Posting the same id again
  // therefore returns 200 with that record, cancelled before submission, and nothing is sent to
  // the queue a second time. A missing printer leaves a cancelled record in the same way.
  const auto rejected = post(job_id(5), "Lumi_Rejecting", payload);
  const auto retried = post(job_id(5), "Lumi_Rejecting", payload);
  const auto missing = post(job_id(6), "Lumi_Nowhere", payload);

  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(rejected.json().at("code"), "invalid_request");
  // CUPS's own words (English, from the C locale) are replaced by a Russian text.
  EXPECT_EQ(rejected.json().at("error"), "Принтер не принимает задания") << rejected.body;
  ASSERT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(retried.json().at("job").at("status"), "cancelled");
  EXPECT_EQ(retried.json().at("job").at("cancelledBeforeSubmission"), true);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json().at("error"), "Выбранный принтер не найден в системе");
  EXPECT_EQ(request("GET", job_id(6)).json().at("job").at("status"), "cancelled");
}

TEST_F(PrintingThroughCups, PrintersAndStatusPage_ShowTheSystemQueuesAndTheirStates) {
  const auto printers = test::http_request(server_->server_port(), "GET", "/v1/printers");
  const auto page = test::http_request(server_->server_port(), "GET", "/status");

  ASSERT_EQ(printers.status, 200) << printers.body;
  const boost::json::value list = printers.json();
  // The label checks sit inside a condition, so without this flag a missing queue would pass
  // unnoticed.
  bool found_label = false;
  for (const auto& printer : list.at("printers").as_array()) {
    const auto& name = printer.at("name");
    if (name == "Lumi_Label") {
      found_label = true;
      EXPECT_EQ(printer.at("makeAndModel"), "Lumivexora Test Label 203");
      EXPECT_EQ(printer.at("dpi"), 203);
    }
    // Checked on every printer, so a second default would fail as surely as a missing one.
    EXPECT_EQ(printer.at("isDefault"), name == "Lumi_Raw");
    // A disabled queue is stopped, a rejecting one refuses jobs; the others wait for work, or
    // print what tests running beside this one send them.
    if (name == "Lumi_Held") {
      EXPECT_EQ(printer.at("state"), "stopped");
    } else {
      EXPECT_TRUE(printer.at("state") == "idle" || printer.at("state") == "printing")
          << name << ": " << printer.at("state");
    }
    // State and acceptance are separate: Lumi_Held is stopped and still accepts jobs, while
    // Lumi_Rejecting refuses them without being stopped.
    EXPECT_EQ(printer.at("acceptingJobs"), name != "Lumi_Rejecting") << name;
  }
  EXPECT_TRUE(found_label);
  EXPECT_NE(page.body.find("<li>Lumi_Raw — по умолчанию</li>"), std::string::npos) << page.body;
  // A name with a dot and a plus sign must reach the page unchanged, and with no note after it
  // when the queue is in order.
  EXPECT_NE(page.body.find("<li>Lumi.Dot+1</li>"), std::string::npos);
  EXPECT_NE(page.body.find("<li>Lumi_Held — приостановлен</li>"), std::string::npos);
  EXPECT_NE(page.body.find("<li>Lumi_Rejecting — не принимает задания</li>"), std::string::npos);
}

TEST_F(PrintingThroughCups, StoppedScheduler_PrintersFailAndStatusPageSaysSo) {
  // Nothing creates a socket at this path, so the tools cannot connect. The override applies to
  // this backend's commands only, and the shared scheduler keeps running for other tests. The
  // string must outlive the service, whose lambda holds a reference to it.
  const std::string dead_socket = (data_.path() / "no-scheduler.sock").string();
  test::ScratchDir data;
  printing::PrintService service(
      data.path(), std::make_unique<printing::CupsBackend>(
                       printing::CupsBackendOptions{[&](const std::vector<std::string>& arguments) {
                         return run_command(arguments, 20s, {{"CUPS_SERVER", dead_socket}});
                       }}));
  agent::AgentServer server(test::AgentUnderTest::test_options(), service);
  std::thread serving([&] { server.serve_forever(); });

  const auto printers = test::http_request(server.server_port(), "GET", "/v1/printers");
  const auto page = test::http_request(server.server_port(), "GET", "/status");
  // Both answers are already in hand, so the second server is stopped and its thread joined before
  // the checks; a thread still joinable at its destruction would end the process.
  server.server_close();
  serving.join();

  EXPECT_EQ(printers.status, 500);
  EXPECT_EQ(printers.body,
            R"({"ok":false,"code":"print_failed","error":"Служба печати CUPS не запущена"})");
  // The same fault is an error for the printer list but ordinary content for the status page,
  // which must still open to say what is wrong.
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<ul><li>Служба печати CUPS не запущена</li></ul>"), std::string::npos)
      << page.body;
}

}  // namespace
}  // namespace lumivexora
