// The job store's files and the job routes' records, byte for byte as the agent has written them
// since its change log: the files in tests/fixtures/job_store_format/ were written by the store
// that held JSON objects, through the same scripted history of submissions, polls and
// cancellations.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "agent/errors.hpp"
#include "agent/printing/job_record.hpp"
#include "agent/printing/job_store.hpp"
#include "agent/printing/print_service.hpp"
#include "common/json.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/scratch.hpp"

namespace lumivexora::printing {
namespace {

namespace fs = std::filesystem;
using test::ManualClock;
using test::ScratchDir;

constexpr char RUN[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

const fs::path& written_before() {
  static const fs::path folder =
      fs::path(LUMIVEXORA_SOURCE_DIR) / "tests" / "fixtures" / "job_store_format";
  return folder;
}

// "0000000<n>-4b5a-4968-8776-a5b4c3d2e1f0", or in upper case.
std::string job(int n, bool upper = false) {
  std::string id = "0000000" + std::to_string(n) + "-4b5a-4968-8776-a5b4c3d2e1f0";
  if (upper) {
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return id;
}

// A print service on `data` whose every answer is written down, one line per call.
class History {
 public:
  History(const fs::path& data, const fs::path& temp, ManualClock& clock) {
    auto fake = std::make_unique<test::FakePrintBackend>();
    backend = fake.get();
    service = std::make_unique<PrintService>(
        data, std::move(fake), PrintServiceOptions{.clock = &clock, .temporary_folder = temp});
  }

  void submit(const std::string& id, const std::string& printer, const std::string& run = RUN) {
    note("submit " + id, [&] {
      return service->submit({id, run, printer, "Этикетки", test::as_payload(label())});
    });
  }
  void refresh(const std::string& id) {
    note("refresh " + id, [&] { return service->refresh(id); });
  }
  void cancel(const std::string& id) {
    note("cancel " + id, [&] { return service->cancel(id); });
  }

  test::FakePrintBackend* backend = nullptr;
  std::unique_ptr<PrintService> service;
  std::string answers;

 private:
  static const std::string& label() {
    static const std::string bytes = test::make_label_job(test::Language::tspl);
    return bytes;
  }
  void note(const std::string& call, const std::function<boost::json::object()>& action) {
    answers += call + " -> ";
    try {
      answers += json::to_text(action());
    } catch (const agent::ConflictError& e) {
      answers += std::string("conflict: ") + e.what();
    } catch (const agent::PreSubmissionError& e) {
      answers += std::string("refused: ") + e.what();
    } catch (const std::exception& e) {
      answers += std::string("failed: ") + e.what();
    }
    answers += '\n';
  }
};

// Every kind of record the service makes, changed the ways it changes them; a restart on a folded
// store in between. The first part leaves its snapshot in jobs.json, the second its lines in
// jobs.log; answers.txt holds every answer.
void write_history(const fs::path& data, const fs::path& temp, ManualClock& clock,
                   std::string& answers) {
  {
    History h(data, temp, clock);
    h.submit(job(1), "Лента 58×40");
    clock.advance(0.1);
    h.refresh(job(1));  // not listed yet: still spooling
    h.backend->set_status("Лента 58×40-1", "printing");
    clock.advance(1.7);
    h.refresh(job(1));
    h.backend->fail_submissions_with(
        std::make_exception_ptr(agent::PreSubmissionError("Принтер не принимает задания")));
    h.submit(job(2), "Label");
    h.backend->fail_submissions_with(nullptr);
    h.submit(job(2), "Label");  // refused before: stays so
    clock.advance(0.01);
    h.cancel(job(3));  // no record yet
    h.submit(job(3), "Label");
    h.backend->fail_submissions_with(std::make_exception_ptr(agent::QueueError(
        agent::QueueError::Kind::failed, "Не удалось выполнить операцию печати")));
    h.submit(job(4), "Label");
    h.backend->fail_submissions_with(nullptr);
    h.refresh(job(4));
    h.cancel(job(4));
    h.submit(job(5, true), "Label");
    clock.advance(13);
    h.refresh(job(5));  // one job whatever the case; no longer listed: complete
    h.submit(job(6), "Label");
    clock.advance(2.5);
    h.cancel(job(6));
    clock.advance(1.0 / 3);
    h.cancel(job(6));
    answers += h.answers;
  }
  JobStore(data / "jobs.json", {.clock = &clock}).compact();
  {
    History h(data, temp, clock);
    h.backend->set_status("Лента 58×40-1", "complete");
    clock.advance(0.123456789);
    h.refresh(job(1));
    h.cancel(job(1));
    h.submit(job(1), "Лента 58×40");
    h.submit(job(1), "Лента 58×40", job(9));
    h.submit(job(7), "Second");
    h.submit(job(8), "Second");
    h.backend->set_status("Second-1", "printing");
    clock.advance(20);
    h.refresh(job(7));
    h.refresh(job(8));
    h.cancel(job(7, true));
    answers += h.answers;
  }
}

TEST(JobStoreFormat, HistoryOfEveryKindOfRecord_SameFilesAndAnswersAsWrittenBefore) {
  ScratchDir data, temp;
  ManualClock clock;
  std::string answers;

  write_history(data.path(), temp.path(), clock, answers);
  const std::string snapshot = test::read_file(data / "jobs.json");
  const std::string log = test::read_file(data / "jobs.log");
  JobStore(data / "jobs.json", {.clock = &clock}).compact();

  EXPECT_EQ(answers, test::read_file(written_before() / "answers.txt"));
  EXPECT_EQ(snapshot, test::read_file(written_before() / "jobs.json"));
  EXPECT_EQ(log, test::read_file(written_before() / "jobs.log"));
  EXPECT_EQ(test::read_file(data / "jobs.json"), test::read_file(written_before() / "folded.json"));
  if (testing::Test::HasFailure()) {
    // What this build wrote, to compare with the files beside the test.
    test::write_file(data / "answers.txt", answers);
    test::write_file(data / "jobs.json.before-fold", snapshot);
    test::write_file(data / "jobs.log.before-fold", log);
  }
}

// The files an earlier agent left: each record is handed out as it was stored, and a fold writes
// them back unchanged.
TEST(JobStoreFormat, FilesWrittenBefore_RecordsHandedOutAsStoredAndFoldedUnchanged) {
  ScratchDir data;
  for (const char* name : {"jobs.json", "jobs.log"}) {
    fs::copy_file(written_before() / name, data / name);
  }
  const std::string folded = test::read_file(written_before() / "folded.json");
  ManualClock clock;
  JobStore store(data / "jobs.json", {.clock = &clock});

  const auto expected = json::parse(folded).as_object();
  EXPECT_EQ(store.size(), expected.size());
  for (const auto& member : expected) {
    const auto record = store.get(std::string(member.key()));
    ASSERT_TRUE(record) << member.key();
    EXPECT_EQ(json::to_text(to_json(*record)), json::to_text(member.value()));
  }
  store.compact();

  EXPECT_EQ(test::read_file(data / "jobs.json"), folded);
  EXPECT_EQ(test::read_file(data / "jobs.log"), "");
}

}  // namespace
}  // namespace lumivexora::printing
