// The print service on a disk that is full for real: a small tmpfs in a mount namespace of this
// test program's own.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "agent/errors.hpp"
#include "agent/printing/job_store.hpp"
#include "agent/printing/print_service.hpp"
#include "common/json.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/stored_jobs.hpp"
#include "tests/support/test_environment.hpp"

namespace lumivexora::printing {
namespace {

namespace fs = std::filesystem;
using test::FakePrintBackend;

// Before main, while the program has one thread.
const std::string kMountProblem = test::enter_private_mounts();

constexpr char JOB[] = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
constexpr char RUN[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr std::size_t PAGE = 4096;  // tmpfs gives room in pages

class FullDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    LUMIVEXORA_REQUIRE_ENVIRONMENT(kMountProblem.empty(),
                                   "a mount namespace of its own (root): " + kMountProblem);
    const std::string problem = test::mount_scratch_filesystem(disk.path(), 256 * 1024);
    ASSERT_EQ(problem, "");
    mounted_ = true;
  }
  void TearDown() override {
    service.reset();
    if (mounted_) test::unmount_scratch_filesystem(disk.path());
  }

  void open(const fs::path& data) {
    service.reset();
    auto fake = std::make_unique<FakePrintBackend>();
    backend = fake.get();
    service = std::make_unique<PrintService>(
        data, std::move(fake),
        PrintServiceOptions{.clock = &clock, .temporary_folder = temp.path()});
  }
  boost::json::object submit() {
    return service->submit({JOB, RUN, "Label", "t", test::as_payload(label())});
  }
  static const std::string& label() {
    static const std::string bytes = test::make_label_job(test::Language::tspl);
    return bytes;
  }
  void fill() { test::fill_file_system(disk.path()); }
  void make_room() { fs::remove(disk / "filler"); }
  // A store on the disk whose change log is empty, so that the next change needs a fresh page.
  void fold_store() {
    service.reset();
    JobStore(disk / "jobs.json").compact();
  }

  test::ScratchDir disk;
  test::ScratchDir temp;
  test::ManualClock clock{1700000000.25};
  FakePrintBackend* backend = nullptr;
  std::unique_ptr<PrintService> service;

 private:
  bool mounted_ = false;
};

// The first record cannot be written: nothing is queued and nothing is kept, so the same id
// prints once the disk has room again, also after a restart.
TEST_F(FullDiskTest, FirstRecordNotWritten_NothingKeptAndTheIdPrintsLater) {
  open(disk.path());
  fill();

  int error = 0;
  try {
    submit();
  } catch (const std::system_error& e) {
    error = e.code().value();
  }
  EXPECT_EQ(error, ENOSPC);
  EXPECT_TRUE(backend->submitted().empty());
  EXPECT_THROW(service->refresh(JOB), agent::NotFoundError);
  make_room();
  const auto printed = submit();
  open(disk.path());

  EXPECT_EQ(printed.at("status"), "spooling");
  EXPECT_EQ(backend->submitted().size(), 0u);  // the restarted service's queue: nothing again
  EXPECT_EQ(service->refresh(JOB).at("cupsJobId"), "Label-1");
}

// A poll answers what the queue said; the record follows once the disk takes it.
TEST_F(FullDiskTest, PollOnFullDisk_AnswersTheQueueAndRecordsLater) {
  open(disk.path());
  submit();
  fold_store();
  open(disk.path());
  backend->set_status("Label-1", "printing");
  fill();
  const test::LogCapture captured;

  const auto polled = service->refresh(JOB);

  EXPECT_EQ(polled.at("status"), "printing");
  EXPECT_EQ(
      captured.records_with("WARNING Could not record the queue's state of 1 print job").size(),
      1u);
  EXPECT_EQ(json::parse(test::durable_jobs_text(disk.path())).at(JOB).at("status"), "spooling");
  make_room();
  EXPECT_EQ(service->refresh(JOB).at("status"), "printing");
  EXPECT_EQ(json::parse(test::durable_jobs_text(disk.path())).at(JOB).at("status"), "printing");
}

// The queue took the job, then its record could not be written: the answer says the label may
// have printed, and the job stays known with its request id.
TEST_F(FullDiskTest, RecordNotWrittenAfterQueueing_SaysItMayHavePrintedAndKeepsTheJob) {
  // The length of the "unknown" line this submission writes, from the same submission elsewhere.
  std::size_t unknown_line = 0;
  {
    test::ScratchDir dry;
    open(dry.path());
    submit();
    const std::string log = test::read_file(dry / "jobs.log");
    unknown_line = log.find('\n') + 1;
    service.reset();
  }
  // A change log that the "unknown" line fills to a few bytes short of a page, so the next line
  // needs a page of its own.
  const std::string pad_id = "00000000-0000-0000-0000-000000000000";
  const std::string lead = "{\"" + pad_id + "\":{\"pad\":\"";
  const std::size_t pad = PAGE - unknown_line - 8 - lead.size() - 4;
  test::write_file(disk / "jobs.log", lead + std::string(pad, 'x') + "\"}}\n");
  open(disk.path());
  backend->set_after_queueing([this] { fill(); });

  std::string message;
  try {
    submit();
  } catch (const std::runtime_error& e) {
    message = e.what();
  }

  EXPECT_EQ(message,
            "Задание передано в очередь печати, но агент не смог записать его на диск. Этикетка "
            "могла быть напечатана: проверьте принтер и не отправляйте задание повторно до "
            "проверки");
  EXPECT_EQ(backend->submitted().size(), 1u);
  backend->set_after_queueing({});
  const auto again = submit();
  EXPECT_EQ(again.at("cupsJobId"), "Label-1");
  EXPECT_EQ(backend->submitted().size(), 1u);
  make_room();
  backend->set_status("Label-1", "printing");
  service->refresh(JOB);
  EXPECT_EQ(json::parse(test::durable_jobs_text(disk.path())).at(JOB).at("cupsJobId"), "Label-1");
}

}  // namespace
}  // namespace lumivexora::printing
