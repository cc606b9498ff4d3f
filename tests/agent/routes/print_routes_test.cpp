/*
 * Drives the agent's print routes over HTTP with the agent running in process and a fake queue
 * behind it. The fixture hands the fake to the agent but keeps a plain pointer, so a test can set
 * printers, states or failures before a request and look at the submitted jobs after it. Ordinary
 * requests go through the agent's own request helper. Those with unusual lengths or a withheld
 * body are written as raw HTTP text to its port. Expected answers are compared as exact text, and
 * some tests also read the stored job records or the log.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/json.hpp>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "agent/errors.hpp"
#include "agent/printing/payload_validation.hpp"
#include "common/json.hpp"
#include "tests/support/agent_under_test.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/stored_jobs.hpp"
#include "tests/support/test_environment.hpp"

namespace lumivexora {
namespace {

using test::AgentUnderTest;
using test::FakePrintBackend;
using test::HeaderList;

// Default targets use this id. Tests that need a second, unrelated job change only its last digit
// to 1, because posting the same id again counts as a repeat of the first job.
constexpr char JOB[] = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
constexpr char RUN[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr char TSPL[] = "application/vnd.lumivexora.tspl";
constexpr char SITE[] = "http://localhost:3000";

// Built on the first call and then shared, so the bytes a test posts and the bytes it later
// compares with the queue's copy are the same string.
const std::string& label() {
  static const std::string bytes = test::make_label_job(test::Language::tspl);
  return bytes;
}

// The tail goes straight after the runId value, so it must be empty or start with '&'. The default
// gives "/v1/jobs/<JOB>?runId=<RUN>&printer=Label", and an empty tail leaves the printer out.
std::string job_target(const std::string& query_tail = "&printer=Label") {
  return std::string("/v1/jobs/") + JOB + "?runId=" + RUN + query_tail;
}

// What the validator itself says about a payload.
std::string validator_message(const std::string& payload) {
  // Only InvalidInput is turned into text; another exception type leaves the function and fails
  // the test. Taking the wording from the validator keeps the route test independent of its exact
  // phrasing. "accepted" stands for no exception, so a payload that unexpectedly passes shows up
  // as a mismatch.
  try {
    printing::validate_print_payload(test::as_payload(payload), TSPL);
  } catch (const agent::InvalidInput& error) {
    return error.what();
  }
  return "accepted";
}

// The agent in process with a fake queue the test can look into.
class PrintRoutes : public ::testing::Test {
 protected:
  PrintRoutes() {
    // The pointer has to be read before the move, which leaves the local unique_ptr empty.
    auto fake = std::make_unique<FakePrintBackend>();
    backend = fake.get();
    agent = std::make_unique<AgentUnderTest>(AgentUnderTest::test_options(), std::move(fake));
  }

  // A headers argument replaces the default list instead of adding to it, so a test that sends an
  // Origin must repeat the Content-Type as well.
  test::HttpReply post(const std::string& target, const std::string& body = label(),
                       HeaderList headers = {{"Content-Type", TSPL}}) const {
    return agent->request("POST", target, headers, body);
  }

  // "<status> <error message>" of an error answer.
  static std::string refusal(const test::HttpReply& reply) {
    // The text is copied into a std::string while the temporary JSON value is still alive. at()
    // throws when there is no "error" key, so calling this on a success answer fails the test.
    return std::to_string(reply.status) + " " + std::string(reply.json().at("error").as_string());
  }

  // Not owned: the fake lives inside the agent, so this pointer is valid only as long as that
  // agent. A test that replaces the agent must set both.
  FakePrintBackend* backend = nullptr;
  std::unique_ptr<AgentUnderTest> agent;
};

TEST_F(PrintRoutes, Post_QueuesBodyUnchangedAndAnswersJobDocumentWithCors) {
  // The title is form-encoded UTF-8: eight escaped bytes make the four letters of "Рейс", and '+'
  // becomes the space before 7. The media type arrives with other letter case and a parameter, and
  // must still be recognised as TSPL.
  const auto reply =
      post(job_target("&printer=Label&title=%D0%A0%D0%B5%D0%B9%D1%81+7"), label(),
           {{"Content-Type", "application/vnd.lumivexora.TSPL; charset=binary"}, {"Origin", SITE}});

  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto doc = reply.json().as_object();
  EXPECT_EQ(doc.at("ok"), true);
  EXPECT_EQ(doc.at("job").at("status"), "spooling");
  EXPECT_EQ(doc.at("job").at("cupsJobId"), "Label-1");
  EXPECT_EQ(*reply.header("Access-Control-Allow-Origin"), SITE);
  const auto jobs = backend->submitted();
  // Stops here on a wrong count, because the next lines index the first job.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].bytes, label());
  EXPECT_EQ(jobs[0].title, "Рейс 7");
  EXPECT_EQ(jobs[0].printer, "Label");
}

TEST_F(PrintRoutes, Query_FormDecodedFirstNonEmptyValueWinsAndTitleDefaults) {
  // The name holds both a space and a real plus sign, so a decoder that mixes the two up cannot
  // find this printer.
  backend->set_printers({"Zebra ZD420+"}, std::nullopt);
  const std::string other_job = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f1";

  // The empty first value is skipped, "Zebra+ZD420%2B" decodes to "Zebra ZD420+" and wins, and the
  // later "x" is ignored. The empty title counts as absent and gets the default.
  const auto with_title = post(job_target("&printer=&printer=Zebra+ZD420%2B&printer=x&title="));
  // The same name in its other spelling, %20 and a lower-case %2b, with the printer ahead of runId
  // to show that parameter order does not matter. The separate job id keeps this from being taken
  // as a repeat of the first post.
  const auto without_title =
      post(std::string("/v1/jobs/") + other_job + "?printer=Zebra%20ZD420%2b&runId=" + RUN);

  ASSERT_EQ(with_title.status, 200) << with_title.body;
  ASSERT_EQ(without_title.status, 200) << without_title.body;
  const auto jobs = backend->submitted();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].printer, "Zebra ZD420+");
  EXPECT_EQ(jobs[0].title, "Lumivexora");
  EXPECT_EQ(jobs[1].printer, "Zebra ZD420+");
  EXPECT_EQ(jobs[1].title, "Lumivexora");
}

TEST_F(PrintRoutes, Post_RefusalsCarryTheirMessagesAndPrintNothing) {
  struct Case {
    std::string target;
    HeaderList headers;
    std::string body;
    std::string expected;
  };
  const std::string short_body(31, 'x');
  // Apart from the flaw under test a row is meant to be acceptable, so the message tells which
  // check refused it. A missing Content-Type is answered like a wrong one. In the row with
  // "runId=x" the earlier, valid runId wins, so the 100-byte payload gets as far as the validator
  // and its message comes back. In the last row %2F decodes to '/' inside the id, which gives a
  // bad id and not a different route.
  const std::vector<Case> cases = {
      {job_target(),
       {{"Content-Type", "text/plain"}},
       label(),
       "400 Формат цифрового задания не поддерживается"},
      {job_target(), {}, label(), "400 Формат цифрового задания не поддерживается"},
      {job_target(),
       {{"Content-Type", TSPL}},
       short_body,
       "400 Некорректное или слишком большое задание печати"},
      {job_target(""), {{"Content-Type", TSPL}}, label(), "400 Некорректный принтер"},
      {std::string("/v1/jobs/") + JOB + "?printer=Label",
       {{"Content-Type", TSPL}},
       label(),
       "400 Некорректный номер набора"},
      {job_target("&printer=Label&runId=x"),
       {{"Content-Type", TSPL}},
       label().substr(0, 100),
       "400 " + validator_message(label().substr(0, 100))},
      {"/v1/jobs/0f1e2d3c%2F4b5a-4968-8776-a5b4c3d2e1f0?runId=" + std::string(RUN) +
           "&printer=Label",
       {{"Content-Type", TSPL}},
       label(),
       "400 Некорректный номер задания"},
  };
  // The checks inside are EXPECTs, so one failing row does not hide the rest; the target printed
  // with a failure tells which row it was.
  for (const auto& c : cases) {
    const auto reply = agent->request("POST", c.target, c.headers, c.body);

    EXPECT_EQ(refusal(reply), c.expected) << c.target;
    EXPECT_EQ(reply.json().at("code"), "invalid_request");
  }
  // Checked once after the loop, so a job that slipped through from one of the rows is still
  // caught.
  EXPECT_TRUE(backend->submitted().empty());
  EXPECT_EQ(test::durable_jobs_text(agent->data_dir()), "");
}

TEST_F(PrintRoutes, WrongTypeOrLength_AnsweredWithoutWaitingForTheBodyAndReadableByThePage) {
  // Left without the blank line that ends HTTP headers. The loop adds a row's own headers and then
  // the closing "\r\n".
  const std::string head =
      "POST " + job_target() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + SITE + "\r\n";
  const std::string tspl = "Content-Type: application/vnd.lumivexora.tspl\r\n";
  // The first row has a wrong type, and the others have the right type with a length that is
  // missing, malformed, repeated or out of bounds. 268435457 is 2^28 + 1, one byte more than 256
  // MiB.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Content-Type: text/plain\r\nContent-Length: 1000\r\n",
       "Формат цифрового задания не поддерживается"},
      {tspl + "Content-Length: 31\r\n", "Некорректное или слишком большое задание печати"},
      {tspl + "Content-Length: 268435457\r\n", "Некорректное или слишком большое задание печати"},
      {tspl, "Некорректное или слишком большое задание печати"},
      // Lengths the HTTP parser itself refuses: still the route's JSON answer, with CORS.
      {tspl + "Content-Length: -5\r\n", "Некорректное или слишком большое задание печати"},
      {tspl + "Content-Length: +100\r\n", "Некорректное или слишком большое задание печати"},
      {tspl + "Content-Length: 0x100\r\n", "Некорректное или слишком большое задание печати"},
      {tspl + "Content-Length: 99999999999999999999999\r\n",
       "Некорректное или слишком большое задание печати"},
      {tspl + "Content-Length: 100\r\nContent-Length: 200\r\n",
       "Некорректное или слишком большое задание печати"},
  };
  for (const auto& [headers, message] : cases) {
    // Nothing of the announced body is sent: an answer proves the agent did not wait for it.
    const auto reply =
        test::send_raw(agent->port(), head + headers + "\r\n", std::chrono::seconds(5));

    ASSERT_EQ(reply.status, 400) << headers << reply.raw;
    EXPECT_EQ(reply.json().at("code"), "invalid_request") << headers;
    EXPECT_EQ(reply.json().at("error").as_string(), message) << headers;
    // Without this header a browser withholds the answer from the page's script, and the user
    // would see a bare network failure in place of the message.
    EXPECT_EQ(*reply.header("Access-Control-Allow-Origin"), SITE) << headers;
  }
}

TEST_F(PrintRoutes, SignedLengthWithABody_AnswerArrivesWhileTheBodyIsSent) {
  // The label really follows the negative length, so the agent refuses while unread bytes are
  // still coming in. Closing a TCP socket with unread input can reset the connection and destroy
  // an answer already sent, so receiving the whole refusal is the point of the test.
  const std::string request = "POST " + job_target() +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + TSPL +
                              "\r\nContent-Length: -18679\r\n\r\n" + label();

  const auto reply = test::send_raw(agent->port(), request, std::chrono::seconds(5));

  EXPECT_EQ(refusal(reply), "400 Некорректное или слишком большое задание печати");
  EXPECT_TRUE(backend->submitted().empty());
}

TEST_F(PrintRoutes, UploadBudget_RefusesBeyondItBeforeAnyBodyByteAndIsGivenBackOnEveryPath) {
  auto options = AgentUnderTest::test_options();
  // 1 MiB, or 1048576 bytes: room for two announced uploads of 409600 bytes but not for a third.
  options.upload_budget = 1 << 20;
  auto fake = std::make_unique<FakePrintBackend>();
  // Pointed at the new fake before the agent is replaced, since the old agent takes the old fake
  // with it.
  backend = fake.get();
  agent = std::make_unique<AgentUnderTest>(options, std::move(fake));
  // Refers to the counter inside the agent created just above, so it must be read after the
  // replacement and not kept beyond that agent's life.
  const auto& uploads = *agent->server().parts().uploads;
  // Builds a complete header block, blank line included. The length is only announced; the caller
  // decides how much body follows, if there is one.
  const auto head = [&](size_t length) {
    return "POST " + job_target() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + SITE +
           "\r\nContent-Type: " + TSPL + "\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  // Two uploads of 400 KiB that stop after their first kilobyte hold 800 KiB of the budget.
  std::vector<test::IdleConnection> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.emplace_back(agent->port());
    // The body stops far short of its announced length, so the agent goes on waiting and the share
    // stays taken. MSG_NOSIGNAL turns a write to a closed connection into an error code instead of
    // a signal that would end the test program.
    const std::string start = head(400 << 10) + std::string(1024, 'x');
    ::send(stalled.back().fd(), start.data(), start.size(), MSG_NOSIGNAL);
  }
  // The agent handles the connections on its own time, so the test waits until both are counted;
  // otherwise the next request could still find room. The counter holds announced lengths, 2 ×
  // 409600 = 819200, although only about 2 KiB of body were sent.
  ASSERT_TRUE(test::eventually([&] { return uploads.in_flight() == 800u << 10; }));

  // Nothing of this body is sent: the answer comes without waiting for it.
  const auto refused = test::send_raw(agent->port(), head(400 << 10), std::chrono::seconds(5));

  // 819200 + 409600 = 1228800 is over the budget of 1048576. The status is 503 and not 400 because
  // the request itself is fine and can be repeated later.
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body,
            R"({"ok":false,"code":"agent_busy","error":"Агент сейчас принимает другие задания )"
            R"(печати. Повторите отправку через минуту"})");
  EXPECT_EQ(*refused.header("Access-Control-Allow-Origin"), SITE);
  // The clients that stalled go away: their share comes back.
  stalled.clear();
  // Polled because the agent learns of the closed connections some time after the test drops them.
  EXPECT_TRUE(test::eventually([&] { return uploads.in_flight() == 0; }));
  // Every other way a submission ends gives its share back too.
  const std::string other =
      "/v1/jobs/0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f1?runId=" + std::string(RUN) + "&printer=Label";
  EXPECT_EQ(post(job_target()).status, 200);
  // This body is exactly as large as the whole budget. It gets the validator's 400 and not a 503,
  // which shows that the limit is inclusive and that the successful post before it had already
  // returned its share.
  EXPECT_EQ(post(other, std::string(1 << 20, 'x')).status, 400);
  backend->fail_submissions_with(std::make_exception_ptr(std::runtime_error("lp: crashed")));
  EXPECT_EQ(post(other, label()).status, 500);
  // Read without polling: once the client has the answer, the share must already be back.
  EXPECT_EQ(uploads.in_flight(), 0u);
}

TEST_F(PrintRoutes, RepeatedPostAndConflict_PrintOnce) {
  post(job_target());
  // "Label-1" is the number the fake queue gives the first job for this printer. Changing its
  // status shows that the repeat reports the job's present state and not a saved copy of the first
  // answer.
  backend->set_status("Label-1", "printing");

  const auto again = post(job_target());
  // Same job id with another run: this is a conflict and not a repeat, so it must neither print
  // nor return the other run's job.
  const auto other_run = post(std::string("/v1/jobs/") + JOB +
                              "?runId=aaaaaaaa-bbbb-4ccc-8ddd-000000000000&printer=Label");

  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json().at("job").at("status"), "printing");
  EXPECT_EQ(other_run.status, 409);
  EXPECT_EQ(other_run.body,
            R"({"ok":false,"code":"job_conflict",)"
            R"("error":"Номер задания уже использован для другого потока печати"})");
  EXPECT_EQ(backend->submitted().size(), 1u);
}

TEST_F(PrintRoutes, QueueFailures_MapToTheirStatuses) {
  // PreSubmissionError says the queue never took the job. That makes it a plain refusal, and the
  // record ends as cancelled before submission.
  backend->fail_submissions_with(
      std::make_exception_ptr(agent::PreSubmissionError("Выбранный принтер не найден в системе")));
  const auto refused = post(job_target());
  // An ordinary exception leaves it open whether a label came out. The answer is 500, the record
  // becomes "unknown", and the DELETE below is refused because a cancellation could not be
  // honestly confirmed.
  backend->fail_submissions_with(std::make_exception_ptr(std::runtime_error(
      "Система приняла задание, но не сообщила его номер. Проверьте, вышла ли этикетка; "
      "повторно не отправляйте до проверки.")));
  const std::string other =
      "/v1/jobs/0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f1?runId=" + std::string(RUN) + "&printer=Label";
  const auto uncertain = post(other);
  const auto cancel_uncertain =
      agent->request("DELETE", "/v1/jobs/0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f1");

  EXPECT_EQ(refusal(refused), "400 Выбранный принтер не найден в системе");
  EXPECT_EQ(refused.json().at("code"), "invalid_request");
  EXPECT_EQ(uncertain.status, 500);
  EXPECT_EQ(uncertain.json().at("code"), "print_failed");
  EXPECT_EQ(refusal(cancel_uncertain),
            "409 Неизвестен результат отправки в системную очередь. Проверьте принтер");
  // Read from the agent's data folder and not from an answer, so the outcomes are shown to have
  // been written down.
  const auto stored = json::parse(test::durable_jobs_text(agent->data_dir())).as_object();
  EXPECT_EQ(stored.at(JOB).at("status"), "cancelled");
  EXPECT_EQ(stored.at(JOB).at("cancelledBeforeSubmission"), true);
  EXPECT_EQ(stored.at("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f1").at("status"), "unknown");
}

TEST_F(PrintRoutes, SystemAndToolFailures_AnsweredInRussianWithoutPathsAndLoggedWhole) {
  // Created ahead of the requests so that the records they cause are captured.
  const test::LogCapture log;
  const std::string other =
      "/v1/jobs/0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f1?runId=" + std::string(RUN) + "&printer=Label";
  // The error carries two texts: the first is for the person and becomes the answer, the second
  // names the command and belongs only in the log.
  backend->fail_submissions_with(std::make_exception_ptr(printing::QueueSilent(
      "CUPS не отвечает", "command timed out after 20000 ms: /usr/bin/lpstat")));
  const auto timed_out = post(job_target());
  // The answer is worded from the error code, ENOSPC giving "нет места на диске". The path in the
  // exception's text must appear only in the log, where the standard library has joined it with
  // the system's own description.
  backend->fail_submissions_with(std::make_exception_ptr(
      std::system_error(ENOSPC, std::generic_category(), "write /home/seller/spool")));
  const auto full = post(other);
  // A real failure of the operating system: the payload file's folder is gone.
  test::ScratchDir temp;
  auto fake = std::make_unique<FakePrintBackend>();
  // This agent's queue has no failure set, so the 500 has to come from writing the payload under a
  // folder that was never made.
  const AgentUnderTest no_folder(AgentUnderTest::test_options(), std::move(fake), nullptr,
                                 {.temporary_folder = temp / "missing"});
  const auto missing = no_folder.request("POST", job_target(), {{"Content-Type", TSPL}}, label());

  EXPECT_EQ(refusal(timed_out), "400 CUPS не отвечает");
  EXPECT_EQ(timed_out.json().at("code"), "invalid_request");
  EXPECT_EQ(refusal(full), "500 Не удалось выполнить операцию печати: нет места на диске");
  EXPECT_EQ(full.json().at("code"), "print_failed");
  EXPECT_EQ(refusal(missing),
            "500 Не удалось выполнить операцию печати: файл или папка не найдены");
  // Exactly one record for each failure: the detail is neither lost nor logged twice.
  EXPECT_EQ(log.records_with("/usr/bin/lpstat").size(), 1u);
  EXPECT_EQ(log.records_with("write /home/seller/spool: No space left on device").size(), 1u);
  EXPECT_EQ(log.records_with((temp / "missing").string()).size(), 1u);
}

TEST_F(PrintRoutes, GetAndDelete_DecodeTheIdAndFollowTheRecord) {
  // %2D is '-', so this decodes to JOB and must reach the same record as the plain spelling used
  // further down.
  const std::string encoded = "/v1/jobs/0f1e2d3c%2D4b5a-4968-8776-a5b4c3d2e1f0";

  const auto unknown = agent->request("GET", encoded);
  // Cancelling an id that was never posted still succeeds and leaves a record. The later POST
  // finds it and returns the cancelled job without printing, which covers a cancellation that
  // overtakes its own submission.
  const auto cancelled = agent->request("DELETE", encoded);
  const auto after = post(job_target());
  const auto state = agent->request("GET", std::string("/v1/jobs/") + JOB);
  // Neither path yields a valid id: %2F puts '/' where a hyphen belongs, and '+' does not stand
  // for one. The refusal is about the id's form, so it is 400 and not the 404 of an unknown job.
  const auto slash = agent->request("GET", "/v1/jobs/0f1e2d3c%2F4b5a-4968-8776-a5b4c3d2e1f0");
  const auto plus = agent->request("DELETE", "/v1/jobs/0f1e2d3c+4b5a-4968-8776-a5b4c3d2e1f0");

  EXPECT_EQ(refusal(unknown), "404 Задание печати не найдено");
  EXPECT_EQ(unknown.json().at("code"), "not_found");
  ASSERT_EQ(cancelled.status, 200);
  // No run is known when the DELETE arrives, so the job id fills in for runId. The POST that
  // follows brings a real run, yet gets this same document back and no conflict.
  EXPECT_EQ(cancelled.json().at("job").at("runId"), JOB);
  EXPECT_EQ(cancelled.json().at("job").at("cancelledBeforeSubmission"), true);
  EXPECT_EQ(after.json(), cancelled.json());
  EXPECT_EQ(state.json(), cancelled.json());
  EXPECT_TRUE(backend->submitted().empty());
  EXPECT_EQ(refusal(slash), "400 Некорректный номер задания");
  EXPECT_EQ(refusal(plus), "400 Некорректный номер задания");
}

TEST_F(PrintRoutes, Printers_ListDocument) {
  backend->set_printers({"A", "B"}, "B");
  // Only A gets a model and resolution; B has none, so both fields must appear as null and not be
  // left out.
  backend->set_capabilities("A", {.make_and_model = "Zebra ZD420", .dpi = 203});

  const auto reply = agent->request("GET", "/v1/printers", {{"Origin", SITE}});

  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"printers":[)"
                        R"({"name":"A","isDefault":false,"makeAndModel":"Zebra ZD420","dpi":203,)"
                        R"("state":"idle","acceptingJobs":true},)"
                        R"({"name":"B","isDefault":true,"makeAndModel":null,"dpi":null,)"
                        R"("state":"idle","acceptingJobs":true}]})");
  // The answer depends on the Origin header, and this tells caches not to reuse it for another
  // site.
  EXPECT_EQ(*reply.header("Vary"), "Origin");
}

TEST_F(PrintRoutes, ForeignOrigin_RefusedBeforeAnyJobWork) {
  // Everything but the Origin is valid, so the 403 can only come from the site check. Its body has
  // no "code" field, unlike the job routes' own refusals.
  const auto reply =
      post(job_target(), label(), {{"Content-Type", TSPL}, {"Origin", "https://evil.example"}});

  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"Недоверенный сайт"})");
  EXPECT_TRUE(backend->submitted().empty());
}

}  // namespace
}  // namespace lumivexora
