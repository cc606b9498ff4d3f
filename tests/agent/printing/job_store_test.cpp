#include "agent/printing/job_store.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/stored_jobs.hpp"

namespace lumivexora::printing {
namespace {

namespace fs = std::filesystem;
using test::ManualClock;
using test::ScratchDir;

constexpr double DAY = 24 * 3600.0;
// ManualClock's start, 2023-11-14 22:13:20 UTC: the name damaged files get.
constexpr char DAMAGED_SUFFIX[] = ".damaged-20231114T221320Z";

boost::json::object record(const std::string& id, const std::string& status) {
  return {{"id", id}, {"status", status}};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> leftover_temp_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& name : names_in(folder)) {
    if (name.starts_with("jobs-") && name.ends_with(".json")) names.push_back(name);
  }
  return names;
}

class JobStoreTest : public testing::Test {
 protected:
  // A store on dir/jobs.json; `fold_floor` 0 folds as soon as the log outgrows the snapshot.
  std::unique_ptr<JobStore> open(std::uintmax_t fold_floor = 64 * 1024) {
    return std::make_unique<JobStore>(
        dir / "jobs.json", JobStoreOptions{.clock = &clock, .min_fold_bytes = fold_floor});
  }
  // The store's contents as a fresh snapshot text (folds).
  static std::string contents(JobStore& store, const fs::path& folder) {
    store.compact();
    return test::read_file(folder / "jobs.json");
  }

  ScratchDir dir;
  ManualClock clock;
};

TEST_F(JobStoreTest, MissingFiles_StartEmptyAndFirstPutIsDurableInPrivateFiles) {
  auto store = open();
  ASSERT_EQ(store->size(), 0u);

  const auto stored = store->put("a", record("a", "unknown"));

  EXPECT_EQ(stored, record("a", "unknown"));
  EXPECT_EQ(test::read_file(dir / "jobs.log"), "{\"a\":{\"id\":\"a\",\"status\":\"unknown\"}}\n");
  EXPECT_EQ(test::mode_of(dir / "jobs.log"), 0600u);
  EXPECT_EQ(test::durable_jobs_text(dir.path()), R"({"a":{"id":"a","status":"unknown"}})");
  EXPECT_EQ(contents(*store, dir.path()), R"({"a":{"id":"a","status":"unknown"}})");
  EXPECT_EQ(test::mode_of(dir / "jobs.json"), 0600u);
  EXPECT_EQ(test::read_file(dir / "jobs.log"), "");
  EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
}

// Restarts after N changes, the log folded along the way at different points: the reloaded
// store equals the one in memory, order of ids and of members included.
TEST_F(JobStoreTest, RestartAfterNChanges_LoadsExactlyWhatWasInMemory) {
  for (const int changes : {0, 1, 2, 3, 7, 20, 40}) {
    for (const std::uintmax_t floor : {std::uintmax_t{0}, std::uintmax_t{64 * 1024}}) {
      SCOPED_TRACE("changes " + std::to_string(changes) + ", fold floor " + std::to_string(floor));
      ScratchDir data, copy;
      JobStore store(data / "jobs.json", {.clock = &clock, .min_fold_bytes = floor});
      for (int i = 0; i < changes; ++i) {
        const std::string id = "job-" + std::to_string((i * 7) % 11);
        if (i % 3 == 2) {
          store.update(id, {{"status", "printing"}, {"step", i}});
        } else {
          store.put(id, {{"id", id}, {"status", "unknown"}, {"text", "Ж" + std::to_string(i)}});
        }
      }
      for (const auto& name : names_in(data.path())) fs::copy_file(data / name, copy / name);

      JobStore reloaded(copy / "jobs.json", {.clock = &clock});

      EXPECT_EQ(reloaded.size(), store.size());
      EXPECT_EQ(contents(reloaded, copy.path()), contents(store, data.path()));
    }
  }
}

TEST_F(JobStoreTest, Update_AddsNewMembersLastAndKeepsFirstStoredOrder) {
  auto store = open();
  store->put("z", record("z", "unknown"));
  store->put("a", record("a", "unknown"));

  const auto updated =
      store->update("z", {{"status", "cancelled"}, {"cancelledBeforeSubmission", true}});
  store->put("z", {{"id", "z"}, {"status", "spooling"}, {"updatedAt", 1.5}});

  ASSERT_TRUE(updated);
  EXPECT_EQ(json::to_text(*updated),
            R"({"id":"z","status":"cancelled","cancelledBeforeSubmission":true})");
  EXPECT_EQ(test::durable_jobs_text(dir.path()),
            R"({"z":{"id":"z","status":"spooling","updatedAt":1.5},)"
            R"("a":{"id":"a","status":"unknown"}})");
}

TEST_F(JobStoreTest, UpdateOfUnknownId_ReturnsNothingAndWritesNothing) {
  auto store = open();

  const auto updated = store->update("missing", {{"status", "cancelled"}});

  EXPECT_FALSE(updated);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A folder an earlier version wrote: "jobs.json" alone, rewritten at every change.
TEST_F(JobStoreTest, OldFormatFolder_ReadAsBeforeAndKeptUntilTheFold) {
  const std::string old = R"({"n":5,"b":{"id":"b","v":"Ж"},"a":{"id":"a","status":"spooling"}})";
  test::write_file(dir / "jobs.json", old);
  auto store = open();

  store->put("c", record("c", "unknown"));
  store->update("b", {{"status", "complete"}});

  EXPECT_EQ(store->size(), 3u);
  EXPECT_FALSE(store->get("n"));
  EXPECT_EQ(store->get("b")->at("v"), "Ж");
  EXPECT_EQ(test::read_file(dir / "jobs.json"), old);
  EXPECT_EQ(test::durable_jobs_text(dir.path()),
            R"({"b":{"id":"b","v":"Ж","status":"complete"},"a":{"id":"a","status":"spooling"},)"
            R"("c":{"id":"c","status":"unknown"}})");
}

TEST_F(JobStoreTest, TornLastLine_IgnoredAndCutOffSoTheNextChangeReadsBack) {
  const std::vector<std::string> tails = {"{\"b\":{\"id\":\"b\",\"sta", "{\"b\":{}", "\n",
                                          "garbage\n", std::string("\0\0\0\0", 4)};
  for (const auto& tail : tails) {
    SCOPED_TRACE(json::to_text(boost::json::string(tail)));
    ScratchDir data;
    {
      JobStore store(data / "jobs.json", {.clock = &clock});
      store.put("a", record("a", "unknown"));
    }
    std::FILE* log = std::fopen((data / "jobs.log").c_str(), "ab");
    std::fwrite(tail.data(), 1, tail.size(), log);
    std::fclose(log);
    const test::LogCapture captured;

    JobStore store(data / "jobs.json", {.clock = &clock});
    store.put("c", record("c", "spooling"));

    EXPECT_EQ(store.size(), 2u);
    EXPECT_TRUE(captured.records_with("WARNING").empty());
    EXPECT_EQ(test::durable_jobs_text(data.path()),
              R"({"a":{"id":"a","status":"unknown"},"c":{"id":"c","status":"spooling"}})");
    EXPECT_EQ(names_in(data.path()), (std::vector<std::string>{"jobs.log"}));
  }
}

TEST_F(JobStoreTest, DamagedSnapshot_MovedAsideWithWarningAndStoreStartsEmpty) {
  const std::vector<std::string> damaged = {"[1,2]",
                                            "{",
                                            "",
                                            "\"text\"",
                                            "{\"a\":{\"id\":\"\xFF\"}}",
                                            "\xEF\xBB\xBF{\"a\":{}}",
                                            "{\"a\":{}} trailing"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(json::to_text(boost::json::string(text)));
    ScratchDir data;
    test::write_file(data / "jobs.json", text);
    test::write_file(data / "jobs.log", "{\"x\":{\"id\":\"x\"}}\n");
    const test::LogCapture captured;

    JobStore store(data / "jobs.json", {.clock = &clock});
    store.put("b", record("b", "cancelled"));

    EXPECT_EQ(store.size(), 1u);
    const std::string aside = "jobs.json" + std::string(DAMAGED_SUFFIX);
    const std::string log_aside = "jobs.log" + std::string(DAMAGED_SUFFIX);
    EXPECT_EQ(names_in(data.path()), (std::vector<std::string>{aside, "jobs.log", log_aside}));
    EXPECT_EQ(test::read_file(data / aside), text);
    EXPECT_EQ(test::mode_of(data / aside), 0600u);
    EXPECT_EQ(test::mode_of(data / log_aside), 0600u);
    const auto warnings = captured.records_with("WARNING");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find((data / aside).string()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find((data / log_aside).string()), std::string::npos) << warnings[1];
    EXPECT_EQ(test::durable_jobs_text(data.path()), R"({"b":{"id":"b","status":"cancelled"}})");
  }
}

TEST_F(JobStoreTest, LogDamagedBeforeItsEnd_MovedAsideKeepingTheLinesBefore) {
  const std::string earlier = "jobs.log" + std::string(DAMAGED_SUFFIX);
  test::write_file(dir / "jobs.json", R"({"a":{"id":"a","status":"unknown"}})");
  test::write_file(dir / "jobs.log",
                   "{\"b\":{\"id\":\"b\"}}\n[\"not a change\"]\n{\"c\":{\"id\":\"c\"}}\n");
  test::write_file(dir / earlier, "damaged the same second, earlier");
  const test::LogCapture captured;

  auto store = open();

  EXPECT_EQ(store->size(), 2u);
  EXPECT_FALSE(store->get("c"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"jobs.json", earlier, earlier + "-2"}));
  EXPECT_EQ(test::read_file(dir / earlier), "damaged the same second, earlier");
  const auto warnings = captured.records_with("WARNING");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find((dir / (earlier + "-2")).string()), std::string::npos) << warnings[0];
  // Folded at once: what was read from the damaged log no longer depends on it.
  EXPECT_EQ(test::read_file(dir / "jobs.json"),
            R"({"a":{"id":"a","status":"unknown"},"b":{"id":"b"}})");
}

TEST_F(JobStoreTest, LeftoverTemporaries_RemovedAtStartWithOneLine) {
  for (const char* name : {"jobs-Ab12xZ.json", "jobs-q.json", "jobs-.json", "jobsX.json",
                           "jobs-1.json.damaged-20231114T221320Z"}) {
    test::write_file(dir / name, "{");
  }
  const test::LogCapture captured;

  auto store = open();

  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"jobs-.json", "jobs-1.json.damaged-20231114T221320Z",
                                      "jobsX.json"}));
  const auto lines = captured.records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO Removed 2 leftover temporary job store files from " +
                          dir.path().string()),
            std::string::npos)
      << lines[0];
}

// Final records untouched for 30 days are forgotten, at start and at each fold; records that may
// still guard a job id stay whatever their age.
TEST_F(JobStoreTest, Retention_FinalRecordsOlderThan30DaysForgottenOthersKept) {
  const double now = clock.now();
  const struct {
    const char* id;
    boost::json::object record;
    bool kept;
  } cases[] = {
      {"complete-old", {{"status", "complete"}, {"updatedAt", now - 30 * DAY - 1}}, false},
      {"complete-recent", {{"status", "complete"}, {"updatedAt", now - 30 * DAY + 1}}, true},
      {"cancelled-old", {{"status", "cancelled"}, {"updatedAt", now - 31 * DAY}}, false},
      {"error-old", {{"status", "error"}, {"updatedAt", now - 400 * DAY}}, false},
      {"unknown-old", {{"status", "unknown"}, {"updatedAt", now - 400 * DAY}}, true},
      {"spooling-old", {{"status", "spooling"}, {"updatedAt", now - 400 * DAY}}, true},
      {"printing-old", {{"status", "printing"}, {"updatedAt", now - 400 * DAY}}, true},
      {"no-status", {{"updatedAt", now - 400 * DAY}}, true},
      {"complete-no-time", {{"status", "complete"}}, true},
      {"complete-integer-time", {{"status", "complete"}, {"updatedAt", 1'600'000'000}}, false},
  };
  std::string snapshot = "{";
  for (const auto& c : cases) {
    if (snapshot.size() > 1) snapshot += ",";
    snapshot += json::to_text(boost::json::string(c.id)) + ":" + json::to_text(c.record);
  }
  test::write_file(dir / "jobs.json", snapshot + "}");

  auto at_start = open(0);
  for (const auto& c : cases) EXPECT_EQ(at_start->get(c.id).has_value(), c.kept) << c.id;
  // Fewer forgotten than kept: the snapshot waits for the next fold.
  EXPECT_EQ(test::read_file(dir / "jobs.json"), snapshot + "}");
  at_start->put("recent", {{"status", "complete"}, {"updatedAt", now}});
  clock.advance(30 * DAY + 2);
  at_start->compact();

  const auto folded = json::parse(test::read_file(dir / "jobs.json")).as_object();
  EXPECT_FALSE(folded.contains("complete-recent"));
  EXPECT_FALSE(folded.contains("recent"));
  EXPECT_TRUE(folded.contains("unknown-old"));
  EXPECT_TRUE(folded.contains("complete-no-time"));
  EXPECT_EQ(folded.size(), 5u);
}

// A long history from an earlier version, mostly finished long ago, shrinks at the first start.
TEST_F(JobStoreTest, MostRecordsForgottenAtStart_SnapshotRewrittenAtOnce) {
  const double old = clock.now() - 90 * DAY;
  std::string snapshot = "{";
  for (int i = 0; i < 5; ++i) {
    snapshot += "\"done-" + std::to_string(i) + "\":" +
                json::to_text(boost::json::object{{"status", "complete"}, {"updatedAt", old}}) +
                ",";
  }
  snapshot += R"("open":{"status":"unknown","updatedAt":1.5}})";
  test::write_file(dir / "jobs.json", snapshot);

  auto store = open();

  EXPECT_EQ(store->size(), 1u);
  EXPECT_EQ(test::read_file(dir / "jobs.json"), R"({"open":{"status":"unknown","updatedAt":1.5}})");
}

// The log never grows much past the snapshot: the cost of a change stays flat, the folder bounded.
TEST_F(JobStoreTest, ManyChangesToFewRecords_LogFoldedAndFilesStaySmall) {
  auto store = open(1024);
  for (int i = 0; i < 200; ++i) {
    const std::string id = "job-" + std::to_string(i % 4);
    store->put(id, {{"id", id}, {"status", "printing"}, {"step", i}});
  }

  EXPECT_LE(fs::file_size(dir / "jobs.log"), 1024u + 100u);
  EXPECT_LT(fs::file_size(dir / "jobs.json"), 300u);
  EXPECT_EQ(store->get("job-3")->at("step"), 199);
  EXPECT_EQ(json::parse(test::durable_jobs_text(dir.path())).at("job-3").at("step"), 199);
}

// A change that cannot be written leaves nothing behind, so that nothing stays in memory that a
// later change would put on disk; unless the caller asks to keep it.
TEST_F(JobStoreTest, FailedWrite_LeavesTheStoreAsItWasUnlessAskedToKeep) {
  const std::string before = R"({"a":{"id":"a","status":"unknown"}})";
  test::write_file(dir / "jobs.json", before);
  auto store = open();
  // A folder in the log's place: it cannot be opened.
  fs::create_directory(dir / "jobs.log");

  EXPECT_THROW(store->put("b", record("b", "unknown")), std::system_error);
  EXPECT_THROW(store->update("a", {{"status", "spooling"}, {"cupsJobId", "Q-1"}}),
               std::system_error);
  EXPECT_THROW(store->update_all({{"a", {{"status", "printing"}}}, {"a", {{"status", "x"}}}}),
               std::system_error);
  EXPECT_FALSE(store->get("b"));
  EXPECT_EQ(store->get("a"), record("a", "unknown"));
  EXPECT_THROW(store->put("c", record("c", "spooling"), JobStore::Unwritten::keep),
               std::system_error);
  EXPECT_EQ(store->get("c"), record("c", "spooling"));
  fs::remove(dir / "jobs.log");
  store->put("d", record("d", "unknown"));

  EXPECT_EQ(test::durable_jobs_text(dir.path()),
            before.substr(0, before.size() - 1) +
                R"(,"c":{"id":"c","status":"spooling"},"d":{"id":"d","status":"unknown"}})");
}

// Job ids are hexadecimal: one record whatever the letter case, under the id as first given.
TEST_F(JobStoreTest, IdsDifferingInCase_OneRecordUnderTheFirstSpelling) {
  auto store = open();
  store->put("Ab-1", record("Ab-1", "unknown"));

  store->put("aB-1", record("Ab-1", "spooling"));
  const auto updated = store->update("AB-1", {{"cupsJobId", "Q-1"}});

  EXPECT_EQ(store->size(), 1u);
  ASSERT_TRUE(updated);
  EXPECT_EQ(store->get("ab-1"), *updated);
  EXPECT_EQ(test::durable_jobs_text(dir.path()),
            R"({"Ab-1":{"id":"Ab-1","status":"spooling","cupsJobId":"Q-1"}})");
  // A store written before ids were matched this way may hold both: the first is the record.
  ScratchDir older;
  test::write_file(older / "jobs.log", "{\"X-1\":{\"n\":1}}\n{\"x-1\":{\"n\":2}}\n");
  JobStore reloaded(older / "jobs.json", {.clock = &clock});
  EXPECT_EQ(reloaded.get("x-1")->at("n"), 1);
  EXPECT_EQ(reloaded.size(), 2u);
}

TEST_F(JobStoreTest, FoldThatFails_ChangeStaysDurableInTheLogAndNoTemporaryIsLeft) {
  auto store = open(0);
  store->put("a", record("a", "unknown"));
  // A folder in the snapshot's place makes the fold's rename fail after its temporary exists.
  fs::remove(dir / "jobs.json");
  fs::create_directory(dir / "jobs.json");
  const test::LogCapture captured;

  const auto stored = store->put("b", record("b", "spooling"));

  EXPECT_EQ(stored, record("b", "spooling"));
  EXPECT_EQ(captured.records_with("WARNING Could not fold the job store's change log").size(), 1u);
  EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
  EXPECT_NE(test::read_file(dir / "jobs.log").find(R"({"b":{"id":"b","status":"spooling"}})"),
            std::string::npos);
}

// Writers wait on the store's lock while another one folds; every change reaches the disk.
TEST_F(JobStoreTest, ConcurrentPutsWhileFolding_FilesHoldEveryRecord) {
  auto store = open(0);
  std::vector<std::thread> threads;

  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        store->put(id, record(id, "unknown"));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(json::parse(test::durable_jobs_text(dir.path())).as_object().size(), 40u);
  EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
}

// kill -9 at any moment, folds included: the files load, and every change whose put() had
// returned is there.
TEST_F(JobStoreTest, KilledAtAnyMoment_LoadsEveryChangeThatReturned) {
  {
    JobStore store(dir / "jobs.json", {.clock = &clock});
    store.put("first", record("first", "unknown"));
    store.compact();
  }
  for (int round = 0; round < 5; ++round) {
    int confirmed[2];
    ASSERT_EQ(::pipe(confirmed), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(confirmed[0]);
      JobStore store(dir / "jobs.json", {.clock = &clock, .min_fold_bytes = 2048});
      for (int i = 0;; ++i) {
        const std::string id = std::to_string(round) + "-" + std::to_string(i);
        store.put(id, record(id, std::string(200, 'x')));
        if (::write(confirmed[1], &i, sizeof i) != sizeof i) ::_exit(1);
      }
    }
    ::close(confirmed[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * round));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    int last = -1;
    for (int i = 0; ::read(confirmed[0], &i, sizeof i) == sizeof i;) last = i;
    ::close(confirmed[0]);

    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_NO_THROW(json::parse(test::read_file(dir / "jobs.json")));
    const test::LogCapture captured;
    JobStore reloaded(dir / "jobs.json", {.clock = &clock});
    EXPECT_TRUE(captured.records_with("WARNING").empty()) << "round " << round;
    ASSERT_TRUE(reloaded.get("first")) << "round " << round;
    for (int i = 0; i <= last; ++i) {
      ASSERT_TRUE(reloaded.get(std::to_string(round) + "-" + std::to_string(i)))
          << "round " << round << ", change " << i << " of " << last;
    }
  }
}

}  // namespace
}  // namespace lumivexora::printing
