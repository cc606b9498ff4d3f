#include "agent/printing/job_store.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "tests/support/scratch.hpp"

namespace lumivexora::printing {
namespace {

using test::ScratchDir;

boost::json::object record(const std::string& id, const std::string& status) {
  return {{"id", id}, {"status", status}};
}

std::vector<std::string> leftover_temp_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("jobs-") && name.ends_with(".json")) names.push_back(name);
  }
  return names;
}

TEST(JobStore, MissingFile_StartsEmptyAndFirstPutCreatesPrivateFile) {
  ScratchDir dir;
  JobStore store(dir / "data" / "jobs.json");
  ASSERT_EQ(store.size(), 0u);

  const auto stored = store.put("a", record("a", "unknown"));

  EXPECT_EQ(stored, record("a", "unknown"));
  EXPECT_EQ(test::read_file(dir / "data" / "jobs.json"), R"({"a":{"id":"a","status":"unknown"}})");
  EXPECT_EQ(test::mode_of(dir / "data" / "jobs.json"), 0600u);
  EXPECT_TRUE(leftover_temp_files(dir / "data").empty());
}

TEST(JobStore, DamagedFile_ReadsAsEmptyAndNextSaveReplacesIt) {
  const std::vector<std::string> damaged = {"[1,2]",
                                            "{",
                                            "",
                                            "\"text\"",
                                            "{\"a\":{\"id\":\"\xFF\"}}",
                                            "\xEF\xBB\xBF{\"a\":{}}",
                                            "{\"a\":{}} trailing"};
  for (const auto& text : damaged) {
    ScratchDir dir;
    test::write_file(dir / "jobs.json", text);

    JobStore store(dir / "jobs.json");
    ASSERT_EQ(store.size(), 0u) << text;
    store.put("b", record("b", "cancelled"));

    EXPECT_EQ(test::read_file(dir / "jobs.json"), R"({"b":{"id":"b","status":"cancelled"}})")
        << text;
  }
}

TEST(JobStore, ObjectWithForeignMembers_LoadsOnlyObjectRecords) {
  ScratchDir dir;
  test::write_file(dir / "jobs.json", R"({"n":5,"a":{"id":"a","v":"Ж"},"s":"x","l":[]})");

  JobStore store(dir / "jobs.json");

  EXPECT_EQ(store.size(), 1u);
  EXPECT_FALSE(store.get("n"));
  ASSERT_TRUE(store.get("a"));
  EXPECT_EQ(store.get("a")->at("v"), "Ж");
}

TEST(JobStore, Update_AddsNewMembersLastAndKeepsFirstStoredOrder) {
  ScratchDir dir;
  JobStore store(dir / "jobs.json");
  store.put("z", record("z", "unknown"));
  store.put("a", record("a", "unknown"));

  const auto updated =
      store.update("z", {{"status", "cancelled"}, {"cancelledBeforeSubmission", true}});
  store.put("z", {{"id", "z"}, {"status", "spooling"}, {"updatedAt", 1.5}});

  ASSERT_TRUE(updated);
  EXPECT_EQ(json::to_text(*updated),
            R"({"id":"z","status":"cancelled","cancelledBeforeSubmission":true})");
  EXPECT_EQ(test::read_file(dir / "jobs.json"),
            R"({"z":{"id":"z","status":"spooling","updatedAt":1.5},)"
            R"("a":{"id":"a","status":"unknown"}})");
}

TEST(JobStore, UpdateOfUnknownId_ReturnsNothingAndWritesNothing) {
  ScratchDir dir;
  JobStore store(dir / "jobs.json");

  const auto updated = store.update("missing", {{"status", "cancelled"}});

  EXPECT_FALSE(updated);
  EXPECT_FALSE(std::filesystem::exists(dir / "jobs.json"));
}

TEST(JobStore, Reopen_ReadsWhatWasSavedInOrder) {
  ScratchDir dir;
  {
    JobStore store(dir / "jobs.json");
    store.put("2", record("2", "spooling"));
    store.put("1", record("1", "complete"));
    store.update("2", {{"status", "printing"}});
  }

  JobStore reopened(dir / "jobs.json");

  EXPECT_EQ(reopened.get("2"), record("2", "printing"));
  reopened.put("3", record("3", "unknown"));
  EXPECT_EQ(test::read_file(dir / "jobs.json"),
            R"({"2":{"id":"2","status":"printing"},"1":{"id":"1","status":"complete"},)"
            R"("3":{"id":"3","status":"unknown"}})");
}

TEST(JobStore, FailedSave_ThrowsLeavesNoTempFileAndKeepsChangeForNextSave) {
  ScratchDir dir;
  // A folder in the file's place makes the final rename fail after the temporary file exists.
  std::filesystem::create_directory(dir / "jobs.json");
  JobStore store(dir / "jobs.json");

  EXPECT_THROW(store.put("a", record("a", "unknown")), std::system_error);

  EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
  EXPECT_EQ(store.get("a"), record("a", "unknown"));
  std::filesystem::remove(dir / "jobs.json");
  store.put("b", record("b", "unknown"));
  EXPECT_EQ(test::read_file(dir / "jobs.json"),
            R"({"a":{"id":"a","status":"unknown"},"b":{"id":"b","status":"unknown"}})");
}

TEST(JobStore, ConcurrentPuts_FileHoldsEveryRecord) {
  ScratchDir dir;
  JobStore store(dir / "jobs.json");
  std::vector<std::thread> threads;

  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        store.put(id, record(id, "unknown"));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(JobStore(dir / "jobs.json").size(), 40u);
  EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
}

TEST(JobStore, KilledWhileSaving_FileIsAlwaysACompleteStore) {
  ScratchDir dir;
  JobStore(dir / "jobs.json").put("first", record("first", "unknown"));
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      JobStore store(dir / "jobs.json");
      for (int i = 0;; ++i) {
        const std::string id = std::to_string(round) + "-" + std::to_string(i);
        store.put(id, record(id, std::string(200, 'x')));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * round));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string text = test::read_file(dir / "jobs.json");
    ASSERT_NO_THROW(json::parse(text).as_object().at("first")) << "round " << round;
  }
}

}  // namespace
}  // namespace lumivexora::printing
