/*
 * Drives a PrintService against a fake print queue, a clock moved by hand and two scratch folders,
 * then compares its JSON answers, the jobs the queue received and what is left on disk. The
 * fixture makes the service and its fake queue as a pair; open() replaces both but keeps the data
 * folder, which is how a test acts out a restart. Tests set the state of the fake, call submit,
 * refresh or cancel, and then look at both sides. Errors go through message_of, which checks the
 * kind along with the text. Times are compared exactly, since the clock stands still between calls
 * to advance.
 */
#include "agent/printing/print_service.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agent/errors.hpp"
#include "agent/printing/job_store.hpp"
#include "agent/printing/payload_validation.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/stored_jobs.hpp"

namespace lumivexora::printing {
namespace {

using test::as_payload;
using test::FakePrintBackend;
using test::Language;
using test::ManualClock;
using test::ScratchDir;

// Must stay in lower case and contain letters: the letter case test derives its second spelling by
// upper-casing this value.
constexpr char JOB[] = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
constexpr char RUN[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

class PrintServiceTest : public ::testing::Test {
 protected:
  // The constructor body runs after all members are initialised, so open() can already use the
  // folders and the clock.
  PrintServiceTest() { open(); }

  // The old service goes first, so two services never work on the same data folder. The fake queue
  // is new as well: its list of submitted jobs starts empty, and a count of 0 after open() means
  // nothing was printed again.
  void open() {
    service.reset();
    auto fake = std::make_unique<FakePrintBackend>();
    // Taken before the move below, which leaves `fake` empty.
    backend = fake.get();
    service = std::make_unique<PrintService>(
        data.path(), std::move(fake),
        PrintServiceOptions{.clock = &clock, .temporary_folder = temp.path()});
  }

  // The defaults let a test vary one field of an otherwise valid submission. No format is given
  // here, and such jobs are recorded as tspl-raster-v2.
  boost::json::object submit(const std::string& job = JOB, const std::string& run = RUN,
                             const std::string& printer = "Label",
                             const std::string& payload = label()) {
    return service->submit({job, run, printer, "Этикетки", as_payload(payload)});
  }

  // Built once, so repeated submissions carry identical bytes and the same SHA-256. Initialisation
  // of a local static is thread-safe, which the concurrent test needs when its threads come here
  // first.
  static const std::string& label() {
    static const std::string bytes = test::make_label_job(Language::tspl);
    return bytes;
  }

  // What a restart would find in the store.
  std::string stored_file() const { return test::durable_jobs_text(data.path()); }
  // Payload files are written to this folder, so an empty one shows that the service removed them
  // after use.
  bool temp_folder_empty() const { return std::filesystem::is_empty(temp.path()); }

  // The folders and the clock are declared before the service and so are destroyed after it; the
  // service keeps a pointer to the clock.
  ScratchDir data;
  ScratchDir temp;
  ManualClock clock{1700000000.25};
  // Not owned: it points into the current service and dangles once that is reset, so read it anew
  // after each open().
  FakePrintBackend* backend = nullptr;
  std::unique_ptr<PrintService> service;
};

// The message of the error `action` throws, checked to be of kind E.
template <typename E, typename F>
std::string message_of(F&& action) {
  // The order of the handlers matters: E first, then any other standard exception, whose text gets
  // a prefix so that a comparison fails and still shows what was thrown. Classes derived from E
  // count as E.
  try {
    action();
  } catch (const E& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("wrong kind: ") + error.what();
  }
  // The identifier test also uses this text as its expected result for accepted input.
  return "no error";
}

TEST_F(PrintServiceTest, Submit_QueuesExactBytesInPrivateFileAndRecordsSpooling) {
  const auto record = submit();

  const std::string sha = crypto::sha256_hex(label());
  // Compared as text, so the order of the keys and the form of the numbers count too. Both times
  // are equal because the clock has not moved.
  EXPECT_EQ(json::to_text(record),
            std::string(R"({"id":")") + JOB + R"(","runId":")" + RUN +
                R"(","printer":"Label","cupsJobId":"Label-1","status":"spooling",)"
                R"("format":"tspl-raster-v2","sha256":")" +
                sha + R"(","createdAt":1700000000.25,"updatedAt":1700000000.25})");
  const auto jobs = backend->submitted();
  ASSERT_EQ(jobs.size(), 1u);
  // The fake keeps the bytes and the mode as they were during submission; the file itself is gone
  // by now.
  EXPECT_EQ(jobs[0].bytes, label());
  EXPECT_EQ(jobs[0].mode, 0600u);
  EXPECT_EQ(jobs[0].title, "Этикетки");
  EXPECT_EQ(jobs[0].file.parent_path(), temp.path());
  EXPECT_TRUE(jobs[0].file.filename().string().starts_with("lumivexora-"));
  EXPECT_EQ(jobs[0].file.extension(), ".tspl");
  EXPECT_TRUE(temp_folder_empty());
  EXPECT_EQ(stored_file(), std::string("{\"") + JOB + "\":" + json::to_text(record) + "}");
}

TEST_F(PrintServiceTest, EveryLanguage_NamesFileBySuffixAndRecordsFormat) {
  int n = 0;
  for (const Language language : test::ALL_LANGUAGES) {
    const std::string payload = test::make_label_job(language);
    // The prefix has 35 characters and the digit makes 36. Each language needs its own id, because
    // one id with a different payload is a conflict.
    const std::string job = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f" + std::to_string(n++);
    const PrintFormat* format = find_print_format(test::media_type_of(language));
    // Stops the test on null, as the format is dereferenced below.
    ASSERT_NE(format, nullptr);

    const auto record = service->submit({job, RUN, "Label", "t", as_payload(payload), format});

    EXPECT_EQ(record.at("format").as_string(), format->format_id) << test::name_of(language);
    EXPECT_EQ(backend->submitted().back().file.extension(), format->suffix);
    EXPECT_EQ(backend->submitted().back().bytes, payload);
  }
  EXPECT_TRUE(temp_folder_empty());
}

TEST_F(PrintServiceTest, RepeatedSubmission_PrintsOnceAndReportsCurrentState) {
  submit();
  backend->set_status("Label-1", "printing");

  // The answer is not a copy of the first one: it carries the state the queue has reached since.
  const auto again = submit();

  EXPECT_EQ(backend->submitted().size(), 1u);
  EXPECT_EQ(again.at("status"), "printing");
  EXPECT_EQ(again.at("cupsJobId"), "Label-1");
}

TEST_F(PrintServiceTest, RepeatedSubmissionAfterRestart_PrintsNothing) {
  submit();
  open();

  const auto again = submit();

  // The new fake has received nothing, so the request id below can only come from the stored
  // record.
  EXPECT_EQ(backend->submitted().size(), 0u);
  EXPECT_EQ(again.at("cupsJobId"), "Label-1");
}

TEST_F(PrintServiceTest, SameIdWithOtherPayloadOrRun_IsConflict) {
  submit();
  const std::string other_label = test::make_label_job(Language::tspl, {.width_mm = 40});
  const std::string other_run = "aaaaaaaa-bbbb-4ccc-8ddd-000000000000";

  // Each pair changes one thing: first the payload under the same run, then the run with the same
  // payload.
  for (const auto& other :
       {std::pair{std::string(RUN), other_label}, std::pair{other_run, label()}}) {
    EXPECT_EQ(
        message_of<agent::ConflictError>([&] { submit(JOB, other.first, "Label", other.second); }),
        "Номер задания уже использован для другого потока печати");
  }
  EXPECT_EQ(backend->submitted().size(), 1u);
}

TEST_F(PrintServiceTest, CancelOfUnknownId_RecordsCancelAndLaterSubmissionPrintsNothing) {
  const auto cancelled = service->cancel(JOB);
  clock.advance(3);

  const auto submitted = submit();

  // No submission has named a run or a printer yet, so the job id stands in as runId and the
  // printer is empty; format and sha256 are absent.
  EXPECT_EQ(json::to_text(cancelled),
            std::string(R"({"id":")") + JOB + R"(","runId":")" + JOB +
                R"(","printer":"","cupsJobId":"","status":"cancelled",)"
                R"("cancelledBeforeSubmission":true,"createdAt":1700000000.25,)"
                R"("updatedAt":1700000000.25})");
  // Equal although three seconds have passed: the late submission does not even renew updatedAt.
  EXPECT_EQ(submitted, cancelled);
  EXPECT_TRUE(backend->submitted().empty());
  EXPECT_TRUE(temp_folder_empty());
}

TEST_F(PrintServiceTest, QueueRefusesBeforeSubmission_RecordsCancelAndRetryPrintsNothing) {
  // This kind of error means the queue did not get the job, so the record can be closed as
  // cancelled. Compare the plain runtime_error in the next test, which leaves the outcome open.
  backend->fail_submissions_with(
      std::make_exception_ptr(agent::PreSubmissionError("Выбранный принтер не найден в системе")));

  const std::string message = message_of<agent::PreSubmissionError>([&] { submit(); });
  backend->fail_submissions_with(nullptr);
  clock.advance(1);
  const auto retried = submit();

  EXPECT_EQ(message, "Выбранный принтер не найден в системе");
  // The flag follows the times here, while a cancel of an unknown id puts it before them. The
  // retry one second later leaves updatedAt as it was.
  EXPECT_EQ(json::to_text(retried),
            std::string(R"({"id":")") + JOB + R"(","runId":")" + RUN +
                R"(","printer":"Label","cupsJobId":"","status":"cancelled",)"
                R"("format":"tspl-raster-v2","sha256":")" +
                crypto::sha256_hex(label()) +
                R"(","createdAt":1700000000.25,"updatedAt":1700000000.25,)"
                R"("cancelledBeforeSubmission":true})");
  EXPECT_TRUE(backend->submitted().empty());
  EXPECT_TRUE(temp_folder_empty());
}

TEST_F(PrintServiceTest, FailureAfterQueueMayHaveAccepted_KeepsUnknownAndRefusesCancel) {
  backend->fail_submissions_with(std::make_exception_ptr(std::runtime_error("lp: crashed")));

  EXPECT_EQ(message_of<std::runtime_error>([&] { submit(); }), "lp: crashed");
  backend->fail_submissions_with(nullptr);
  const auto retried = submit();
  const auto refreshed = service->refresh(JOB);
  const std::string cancel_message =
      message_of<agent::ConflictError>([&] { service->cancel(JOB); });

  EXPECT_EQ(retried.at("status"), "unknown");
  EXPECT_EQ(retried.at("cupsJobId"), "");
  EXPECT_EQ(refreshed, retried);
  // Without a request id there is nothing to ask the queue about, so refresh answers from the
  // record.
  EXPECT_EQ(backend->status_queries(), 0);
  EXPECT_TRUE(backend->submitted().empty());
  EXPECT_EQ(cancel_message, "Неизвестен результат отправки в системную очередь. Проверьте принтер");
  EXPECT_TRUE(temp_folder_empty());
}

// A job the queue took may not be listed at once; once it is listed nowhere it has left the
// queue (CUPS forgets old jobs), and it never goes back to "unknown".
TEST_F(PrintServiceTest, SpoolingJobNotListed_SpoolingForTwelveSecondsThenComplete) {
  submit();

  clock.advance(5);
  const auto early = service->refresh(JOB);
  // Now 13 seconds after submission but only 8 after the last refresh: the twelve seconds run from
  // the submission, and polling does not extend them.
  clock.advance(8);
  const auto late = service->refresh(JOB);
  const int queries = backend->status_queries();
  const auto again = service->refresh(JOB);

  EXPECT_EQ(early.at("status"), "spooling");
  EXPECT_EQ(early.at("updatedAt"), 1700000005.25);
  EXPECT_EQ(late.at("status"), "complete");
  EXPECT_EQ(again, late);
  EXPECT_EQ(backend->status_queries(), queries);
}

// Records that an earlier version left "unknown" with a request id are settled the same way.
TEST_F(PrintServiceTest, UnknownRecordWithRequestId_CompleteOnceTheQueueListsItNowhere) {
  // The service is closed before another JobStore writes to its file. That store is a temporary,
  // gone at the end of the statement and so before open() reads the data.
  service.reset();
  JobStore(data / "jobs.json")
      .put(JOB, {.id = JOB,
                 .run_id = RUN,
                 .printer = "Label",
                 .cups_job_id = "Label-7",
                 .status = JobStatus::unknown,
                 .created_at = 1.5,
                 .updated_at = 1.5});
  open();

  const auto refreshed = service->refresh(JOB);

  EXPECT_EQ(refreshed.at("status"), "complete");
  EXPECT_EQ(backend->status_queries(), 1);
}

TEST_F(PrintServiceTest, CompleteJob_RefreshAsksNothingAndCancelIsRefused) {
  submit();
  backend->set_status("Label-1", "complete");
  service->refresh(JOB);
  const int queries = backend->status_queries();
  // Taken after the refresh that recorded completion. With the clock then moved 30 seconds, any
  // rewrite with a new updatedAt would change these bytes.
  const std::string file_before = test::job_files_bytes(data.path());
  clock.advance(30);

  const auto refreshed = service->refresh(JOB);
  const std::string message = message_of<agent::ConflictError>([&] { service->cancel(JOB); });

  EXPECT_EQ(refreshed.at("status"), "complete");
  EXPECT_EQ(backend->status_queries(), queries);
  EXPECT_EQ(test::job_files_bytes(data.path()), file_before);
  EXPECT_EQ(message, "Задание уже напечатано");
  EXPECT_TRUE(backend->cancelled().empty());
}

TEST_F(PrintServiceTest, CancelOfQueuedJob_CancelsInQueueOnceThenOnlyRenewsTime) {
  submit();
  clock.advance(2);

  const auto first = service->cancel(JOB);
  clock.advance(2);
  const auto second = service->cancel(JOB);

  EXPECT_EQ(backend->cancelled(), std::vector<std::string>{"Label-1"});
  EXPECT_EQ(first.at("status"), "cancelled");
  EXPECT_EQ(second.at("updatedAt"), 1700000004.25);
  // The flag marks only jobs that never reached the queue; this one was cancelled in it.
  EXPECT_FALSE(second.contains("cancelledBeforeSubmission"));
}

TEST_F(PrintServiceTest, UnknownJob_RefreshIsNotFound) {
  EXPECT_EQ(message_of<agent::NotFoundError>([&] { service->refresh(JOB); }),
            "Задание печати не найдено");
}

// An empty message marks a case that must be accepted.
struct IdentifierCase {
  std::string job, run, printer, message;
};

TEST_F(PrintServiceTest, Identifiers_AreCheckedAsWholeValues) {
  const std::string ok_job = JOB;
  // 128 letters of two bytes each, 256 bytes in UTF-8: the limit on printer names counts
  // characters, not bytes.
  const std::string cyrillic_128 = [] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += "Ж";
    return s;
  }();
  // Job ids are tried on both sides of their limits: 36 and 9 + 40 = 49 characters pass, 35 and 50
  // do not. The trailing newlines catch a check that stops at the end of a line. The name with a
  // zero byte needs its explicit length, or the string would end after "a".
  const std::vector<IdentifierCase> cases = {
      {"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", RUN, "Label", ""},
      {"0f1e2d3c-" + std::string(40, 'a'), RUN, "Label", ""},
      {ok_job, RUN, cyrillic_128, ""},
      {ok_job, RUN, std::string(128, 'p'), ""},
      {"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f", RUN, "Label", "Некорректный номер задания"},
      {"0f1e2d3c-" + std::string(41, 'a'), RUN, "Label", "Некорректный номер задания"},
      {"0f1e2d3c_4b5a-4968-8776-a5b4c3d2e1f0", RUN, "Label", "Некорректный номер задания"},
      {"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1fg", RUN, "Label", "Некорректный номер задания"},
      {ok_job + "\n", RUN, "Label", "Некорректный номер задания"},
      {"", RUN, "Label", "Некорректный номер задания"},
      {ok_job, "", "Label", "Некорректный номер набора"},
      {ok_job, std::string(RUN) + "\n", "Label", "Некорректный номер набора"},
      {ok_job, RUN, "", "Некорректный принтер"},
      {ok_job, RUN, std::string(129, 'p'), "Некорректный принтер"},
      {ok_job, RUN, cyrillic_128 + "Ж", "Некорректный принтер"},
      {ok_job, RUN, "a/b", "Некорректный принтер"},
      {ok_job, RUN, "a#b", "Некорректный принтер"},
      {ok_job, RUN, "Label\n", "Некорректный принтер"},
      {ok_job, RUN, std::string("a\0b", 3), "Некорректный принтер"},
      {ok_job, RUN, "a\x7f", "Некорректный принтер"},
      {ok_job, RUN, "a\xff", "Некорректный принтер"},
  };
  for (const auto& c : cases) {
    // A fresh store for each case: several share one job id, and an earlier record would turn the
    // next case into a repeat or a conflict.
    ScratchDir data_dir;
    PrintService fresh(data_dir.path(), std::make_unique<FakePrintBackend>(),
                       {.clock = &clock, .temporary_folder = temp.path()});

    const std::string outcome = message_of<agent::InvalidInput>([&] {
      fresh.submit({c.job, c.run, c.printer, "t", as_payload(label())});
    });

    EXPECT_EQ(outcome, c.message.empty() ? "no error" : c.message) << c.job << " " << c.printer;
    // A record exists exactly when the input was accepted.
    EXPECT_EQ(test::durable_jobs_text(data_dir.path()).empty(), !c.message.empty());
  }
  EXPECT_TRUE(temp_folder_empty());
}

TEST_F(PrintServiceTest, InvalidPayload_LeavesNoRecordAndNoFile) {
  // One byte short, so only the check of the payload's completeness can refuse it.
  const std::string truncated = label().substr(0, label().size() - 1);

  EXPECT_THROW(submit(JOB, RUN, "Label", truncated), agent::InvalidInput);
  // Another language's layout under the TSPL format.
  EXPECT_THROW(
      service->submit({JOB, RUN, "Label", "t", as_payload(test::make_label_job(Language::zpl))}),
      agent::InvalidInput);

  EXPECT_EQ(stored_file(), "");
  EXPECT_TRUE(temp_folder_empty());
  EXPECT_TRUE(backend->submitted().empty());
}

TEST_F(PrintServiceTest, ConcurrentSubmissionsOfOneId_PrintOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> statuses(20);

  for (size_t i = 0; i < statuses.size(); ++i) {
    // Each thread writes its own element of a vector that is already at full size, so no lock is
    // needed; `i` is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { statuses[i] = std::string(submit().at("status").as_string()); });
  }
  // The results may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(backend->submitted().size(), 1u);
  for (const auto& status : statuses) EXPECT_EQ(status, "spooling");
}

// Job ids are hexadecimal: the same id in other letters is the same job, kept as first sent.
TEST_F(PrintServiceTest, SameIdInOtherLetterCase_OneJobUnderTheFirstSpelling) {
  std::string upper = JOB;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  submit();
  backend->set_status("Label-1", "printing");

  const auto again = submit(upper);
  const auto cancelled = service->cancel(upper);

  EXPECT_EQ(backend->submitted().size(), 1u);
  EXPECT_EQ(again.at("id"), JOB);
  EXPECT_EQ(again.at("status"), "printing");
  EXPECT_EQ(cancelled.at("id"), JOB);
  EXPECT_EQ(backend->cancelled(), std::vector<std::string>{"Label-1"});
  EXPECT_EQ(json::parse(stored_file()).as_object().size(), 1u);
}

TEST_F(PrintServiceTest, Printers_ListsBackendOrderWithDefaultAndCapabilities) {
  // The default is not the first name, so a list sorted by default or by name would fail the
  // comparison.
  backend->set_printers({"B", "A", "Ж"}, "A");
  backend->set_capabilities("B", {.make_and_model = "Zebra ZD420", .dpi = 300});
  backend->set_capabilities("A", {.make_and_model = std::nullopt, .dpi = 203});
  backend->set_printer_state("B", PrinterState::printing, true);
  backend->set_printer_state("Ж", PrinterState::stopped, false);

  const auto printers = service->printers();

  // Unknown capabilities appear as null instead of being left out. "A" was given no state and "Ж"
  // no capabilities, so their entries show the fake's defaults.
  EXPECT_EQ(json::to_text(printers),
            R"({"ok":true,"printers":[)"
            R"({"name":"B","isDefault":false,"makeAndModel":"Zebra ZD420","dpi":300,)"
            R"("state":"printing","acceptingJobs":true},)"
            R"({"name":"A","isDefault":true,"makeAndModel":null,"dpi":203,)"
            R"("state":"idle","acceptingJobs":true},)"
            R"({"name":"Ж","isDefault":false,"makeAndModel":null,"dpi":null,)"
            R"("state":"stopped","acceptingJobs":false}]})");
}

}  // namespace
}  // namespace lumivexora::printing
