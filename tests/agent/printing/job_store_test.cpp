/*
 * Checks the job store that keeps records in jobs.json, a snapshot, and jobs.log, one line per
 * change since that snapshot. Tests drive a store on a scratch folder and compare its files or its
 * durable text with what record(), member() and snapshot_of() build. A fold, asked for by
 * compact() or due once the log has grown enough, rewrites the snapshot and empties the log. The
 * clock is moved by hand, so record ages and the names of damaged files are exact. Some tests put
 * folders or a pipe in place of the files, or kill a child process, to see what survives.
 */
#include "agent/printing/job_store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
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

// In seconds and as a double, the unit of updatedAt and of the clock, so ages can be subtracted
// directly.
constexpr double DAY = 24 * 3600.0;
// ManualClock's start, 2023-11-14 22:13:20 UTC: the name damaged files get.
constexpr char DAMAGED_SUFFIX[] = ".damaged-20231114T221320Z";

// Fields not named here keep their defaults, so two records built from the same arguments compare
// equal; many expectations below rely on that.
JobRecord record(const std::string& id, JobStatus status, std::string printer = "Label") {
  return {.id = id, .printer = std::move(printer), .status = status};
}

// `"<key>":{...}`, a record as the store's files carry it.
std::string member(const std::string& key, const JobRecord& record) {
  // The key is separate from the record's id because the store may be asked under another spelling
  // than the one it keeps. Both parts go through the JSON writer, so quotes and non-ASCII text
  // come out as in the files.
  return json::to_text(boost::json::string(key)) + ":" + json::to_text(to_json(record));
}

// The snapshot of these records, in this order, each under its own id.
std::string snapshot_of(const std::vector<JobRecord>& records) {
  std::string text = "{";
  // A size above 1 means that something follows the opening brace, so the first record gets no
  // comma. No records at all give "{}".
  for (const auto& r : records) text += (text.size() > 1 ? "," : "") + member(r.id, r);
  return text + "}";
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> leftover_temp_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& name : names_in(folder)) {
    // The name a fold's temporary file has before its rename. The pattern also takes "jobs-.json",
    // which the store's own clean-up leaves alone (see LeftoverTemporaries), but not "jobs.json",
    // which has no hyphen.
    if (name.starts_with("jobs-") && name.ends_with(".json")) names.push_back(name);
  }
  return names;
}

// Gives each test its own folder and hand-moved clock. Stores hold a pointer to the clock, so it
// has to outlive them; as a fixture member it does, since the stores are locals of the test
// bodies.
class JobStoreTest : public testing::Test {
 protected:
  // A store on dir/jobs.json; `fold_floor` 0 folds as soon as the log outgrows the snapshot.
  std::unique_ptr<JobStore> open(std::uintmax_t fold_floor = 64 * 1024) {
    return std::make_unique<JobStore>(
        dir / "jobs.json", JobStoreOptions{.clock = &clock, .min_fold_bytes = fold_floor});
  }
  // The store's contents as a fresh snapshot text (folds).
  static std::string contents(JobStore& store, const fs::path& folder) {
    // This changes the store: the log is emptied and final records past their age are dropped.
    // Check the log before calling it.
    store.compact();
    return test::read_file(folder / "jobs.json");
  }

  ScratchDir dir;
  ManualClock clock;
};

TEST_F(JobStoreTest, MissingFiles_StartEmptyAndFirstPutIsDurableInPrivateFiles) {
  auto store = open();
  ASSERT_EQ(store->size(), 0u);

  const auto stored = store->put("a", record("a", JobStatus::unknown));

  EXPECT_EQ(stored, record("a", JobStatus::unknown));
  EXPECT_EQ(store->get("a"), stored);
  const std::string snapshot = snapshot_of({stored});
  // A log line is an object with one member, so for a single record it reads the same as the
  // snapshot text plus a newline.
  EXPECT_EQ(test::read_file(dir / "jobs.log"), snapshot + "\n");
  EXPECT_EQ(test::mode_of(dir / "jobs.log"), 0600u);
  EXPECT_EQ(test::durable_jobs_text(dir.path()), snapshot);
  EXPECT_EQ(contents(*store, dir.path()), snapshot);
  EXPECT_EQ(test::mode_of(dir / "jobs.json"), 0600u);
  // A fold empties the log but leaves the file in place.
  EXPECT_EQ(test::read_file(dir / "jobs.log"), "");
  EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
}

// Restarts after N changes, the log folded along the way at different points: the reloaded
// store equals the one in memory, order of ids and of members included.
TEST_F(JobStoreTest, RestartAfterNChanges_LoadsExactlyWhatWasInMemory) {
  for (const int changes : {0, 1, 2, 3, 7, 20, 40}) {
    // Floor 0 makes folds happen along the way; 40 short lines stay far below 64 KiB, so the other
    // floor reloads from the log alone.
    for (const std::uintmax_t floor : {std::uintmax_t{0}, std::uintmax_t{64 * 1024}}) {
      SCOPED_TRACE("changes " + std::to_string(changes) + ", fold floor " + std::to_string(floor));
      ScratchDir data, copy;
      JobStore store(data / "jobs.json", {.clock = &clock, .min_fold_bytes = floor});
      for (int i = 0; i < changes; ++i) {
        // 7 and 11 share no factor, so the first 11 changes reach 11 different ids (0, 7, 3, 10,
        // ...) and later ones come back to them. Change 2 updates job-3 before it exists and must
        // do nothing; change 11 updates job-0, stored by change 0.
        const std::string id = "job-" + std::to_string((i * 7) % 11);
        if (i % 3 == 2) {
          store.update(id, status_change(JobStatus::printing, i));
        } else {
          store.put(id, record(id, JobStatus::unknown, "Ж" + std::to_string(i)));
        }
      }
      // Copied while the first store is still open, so the reload sees what each change had put on
      // disk by itself, without help from a destructor.
      for (const auto& name : names_in(data.path())) fs::copy_file(data / name, copy / name);

      JobStore reloaded(copy / "jobs.json", {.clock = &clock});

      EXPECT_EQ(reloaded.size(), store.size());
      EXPECT_EQ(contents(reloaded, copy.path()), contents(store, data.path()));
    }
  }
}

TEST_F(JobStoreTest, UpdateAndPut_ChangeTheRecordInPlaceAndKeepFirstStoredOrder) {
  auto store = open();
  JobRecord z = record("z", JobStatus::unknown);
  z.format = "tspl-raster-v2";
  store->put("z", z);
  store->put("a", record("a", JobStatus::unknown));

  // A refusal sets the status, the time and the flag together, and leaves the format and the other
  // fields alone.
  const auto updated = store->update("z", refusal_change(2.5));
  JobRecord refused = z;
  refused.status = JobStatus::cancelled;
  refused.updated_at = 2.5;
  refused.cancelled_before_submission = true;
  const auto reread = store->get("z");
  z.status = JobStatus::spooling;
  // Unlike update(), put() replaces the whole record: z carries neither the flag nor the time of
  // the refusal, so both are gone afterwards. The record still keeps its place before "a".
  store->put("z", z);

  EXPECT_EQ(updated, refused);
  EXPECT_EQ(reread, refused);
  EXPECT_TRUE(json::to_text(to_json(*updated)).ends_with(R"("cancelledBeforeSubmission":true})"));
  EXPECT_EQ(test::durable_jobs_text(dir.path()), snapshot_of({z, record("a", JobStatus::unknown)}));
}

TEST_F(JobStoreTest, UpdateOfUnknownId_ReturnsNothingAndWritesNothing) {
  auto store = open();

  const auto updated = store->update("missing", status_change(JobStatus::cancelled, 1.5));

  EXPECT_FALSE(updated);
  // Not even an empty log appears: the file is made by the first change that is written.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A folder an earlier version wrote: "jobs.json" alone, rewritten at every change. A member
// that is not a record is dropped; a record nobody changes is written back as it was read.
TEST_F(JobStoreTest, OldFormatFolder_ReadAsBeforeAndKeptUntilTheFold) {
  // Three cases in one snapshot: "n" is no record, "b" has a member the record type does not know,
  // and "a" lacks members that to_json() would write.
  const std::string old =
      R"({"n":5,"b":{"id":"b","printer":"Ж","v":1},"a":{"id":"a","status":"spooling"}})";
  test::write_file(dir / "jobs.json", old);
  auto store = open();

  store->put("c", record("c", JobStatus::unknown));
  store->update("b", status_change(JobStatus::complete, 3.5));

  EXPECT_EQ(store->size(), 3u);
  EXPECT_FALSE(store->get("n"));
  EXPECT_EQ(store->get("a")->status, JobStatus::spooling);
  // The member "v" is lost here because a changed record is written from its fields. The untouched
  // "a" below keeps its two members as they were read.
  JobRecord b{.id = "b", .printer = "Ж", .status = JobStatus::complete, .updated_at = 3.5};
  EXPECT_EQ(store->get("b"), b);
  EXPECT_EQ(test::read_file(dir / "jobs.json"), old);
  EXPECT_EQ(test::durable_jobs_text(dir.path()),
            "{" + member("b", b) + R"(,"a":{"id":"a","status":"spooling"},)" +
                member("c", record("c", JobStatus::unknown)) + "}");
}

TEST_F(JobStoreTest, TornLastLine_IgnoredAndCutOffSoTheNextChangeReadsBack) {
  // In order: text cut in the middle, whole JSON without its newline, an empty line, a finished
  // line that is no JSON, and four zero bytes. The last needs an explicit length, or the string
  // would be empty.
  const std::vector<std::string> tails = {"{\"b\":{\"id\":\"b\",\"sta", "{\"b\":{}", "\n",
                                          "garbage\n", std::string("\0\0\0\0", 4)};
  for (const auto& tail : tails) {
    SCOPED_TRACE(json::to_text(boost::json::string(tail)));
    ScratchDir data;
    {
      JobStore store(data / "jobs.json", {.clock = &clock});
      store.put("a", record("a", JobStatus::unknown));
    }
    std::FILE* log = std::fopen((data / "jobs.log").c_str(), "ab");
    std::fwrite(tail.data(), 1, tail.size(), log);
    std::fclose(log);
    const test::LogCapture captured;

    JobStore store(data / "jobs.json", {.clock = &clock});
    // If the tail were skipped but left in the file, this line would be written right behind it,
    // and the two together could not be read at the next start.
    store.put("c", record("c", JobStatus::spooling));

    EXPECT_EQ(store.size(), 2u);
    EXPECT_TRUE(captured.records_with("WARNING").empty());
    EXPECT_EQ(test::durable_jobs_text(data.path()),
              snapshot_of({record("a", JobStatus::unknown), record("c", JobStatus::spooling)}));
    // A torn end is an expected trace of a stop in mid-write: no warning, and nothing is moved
    // aside.
    EXPECT_EQ(names_in(data.path()), (std::vector<std::string>{"jobs.log"}));
  }
}

TEST_F(JobStoreTest, DamagedSnapshot_MovedAsideWithWarningAndStoreStartsEmpty) {
  // Valid JSON that is no object, unfinished or empty text, invalid UTF-8, a byte order mark, and
  // text after the object all count as damage.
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
    // This log is readable, yet it goes aside with the snapshot: its changes belong to a state
    // that is lost, and "x" must not come back alone.
    test::write_file(data / "jobs.log", "{\"x\":{\"id\":\"x\"}}\n");
    const test::LogCapture captured;

    JobStore store(data / "jobs.json", {.clock = &clock});
    store.put("b", record("b", JobStatus::cancelled));

    EXPECT_EQ(store.size(), 1u);
    const std::string aside = "jobs.json" + std::string(DAMAGED_SUFFIX);
    const std::string log_aside = "jobs.log" + std::string(DAMAGED_SUFFIX);
    // The plain jobs.log is new, made by the put above; jobs.json stays absent until a fold.
    EXPECT_EQ(names_in(data.path()), (std::vector<std::string>{aside, "jobs.log", log_aside}));
    EXPECT_EQ(test::read_file(data / aside), text);
    EXPECT_EQ(test::mode_of(data / aside), 0600u);
    EXPECT_EQ(test::mode_of(data / log_aside), 0600u);
    const auto warnings = captured.records_with("WARNING");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find((data / aside).string()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find((data / log_aside).string()), std::string::npos) << warnings[1];
    EXPECT_EQ(test::durable_jobs_text(data.path()),
              snapshot_of({record("b", JobStatus::cancelled)}));
  }
}

TEST_F(JobStoreTest, LogDamagedBeforeItsEnd_MovedAsideKeepingTheLinesBefore) {
  const std::string earlier = "jobs.log" + std::string(DAMAGED_SUFFIX);
  test::write_file(dir / "jobs.json", R"({"a":{"id":"a","status":"unknown"}})");
  // The middle line is valid JSON but an array, and another line follows it, so it cannot pass for
  // a torn end. "b" before it is kept; "c" after it is dropped although its own line is good.
  test::write_file(dir / "jobs.log",
                   "{\"b\":{\"id\":\"b\"}}\n[\"not a change\"]\n{\"c\":{\"id\":\"c\"}}\n");
  // The name for the damaged log is already taken, so the store has to choose another one and not
  // overwrite this file.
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
  // The first two are temporaries. The others differ in one respect each: nothing between hyphen
  // and ending, no hyphen, or another ending.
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
  // The first two cases lie one second on either side of the limit. A record without a status
  // counts as not final, and a final one without a time has no known age, so both stay. The
  // integer time is 100,000,000 s before the clock's start, over 1,100 days, and must be
  // understood like a fractional one.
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
  at_start->put("recent", {.id = "recent", .status = JobStatus::complete, .updated_at = now});
  // "recent" is now 30 days and 2 seconds old, and "complete-recent" older still, so both go. Of
  // the six kept at the start, five remain.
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
  // Far older than the others, but "unknown" is no final status. Five forgotten against one kept
  // is what brings on the rewrite at start.
  snapshot += R"("open":{"status":"unknown","updatedAt":1.5}})";
  test::write_file(dir / "jobs.json", snapshot);

  auto store = open();

  EXPECT_EQ(store->size(), 1u);
  EXPECT_EQ(test::read_file(dir / "jobs.json"), R"({"open":{"status":"unknown","updatedAt":1.5}})");
}

// The log never grows much past the snapshot: the cost of a change stays flat, the folder bounded.
TEST_F(JobStoreTest, ManyChangesToFewRecords_LogFoldedAndFilesStaySmall) {
  auto store = open(1024);
  std::size_t line_bytes = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string id = "job-" + std::to_string(i % 4);
    JobRecord changed = record(id, JobStatus::printing);
    changed.cups_job_id = std::to_string(i);
    store->put(id, changed);
    // The 3 extra bytes are the braces and the newline that a log line puts around the member.
    line_bytes = std::max(line_bytes, member(id, changed).size() + 3);
  }

  // One line of slack, because the change that passes the floor is written to the log before the
  // fold is considered.
  EXPECT_LE(fs::file_size(dir / "jobs.log"), 1024u + line_bytes);
  // There are four ids, so the snapshot holds four members; the 3 spare bytes counted for each
  // cover its commas and braces.
  EXPECT_LE(fs::file_size(dir / "jobs.json"), 4 * line_bytes);
  // The last change, 199, goes to job-3, since 199 % 4 is 3.
  EXPECT_EQ(store->get("job-3")->cups_job_id, "199");
  EXPECT_EQ(json::parse(test::durable_jobs_text(dir.path())).at("job-3").at("cupsJobId"), "199");
}

// A change that cannot be written leaves nothing behind, so that nothing stays in memory that a
// later change would put on disk; unless the caller asks to keep it.
TEST_F(JobStoreTest, FailedWrite_LeavesTheStoreAsItWasUnlessAskedToKeep) {
  const std::string before = snapshot_of({record("a", JobStatus::unknown)});
  test::write_file(dir / "jobs.json", before);
  auto store = open();
  // A folder in the log's place: it cannot be opened.
  fs::create_directory(dir / "jobs.log");

  EXPECT_THROW(store->put("b", record("b", JobStatus::unknown)), std::system_error);
  EXPECT_THROW(store->update("a", status_change(JobStatus::spooling, 1.5)), std::system_error);
  // Two changes to the same id in one batch: undoing them has to go back to the state before the
  // first, not to "printing", which the first one left.
  EXPECT_THROW(store->update_all({{"a", status_change(JobStatus::printing, 2.5)},
                                  {"a", status_change(JobStatus::complete, 3.5)}}),
               std::system_error);
  EXPECT_FALSE(store->get("b"));
  EXPECT_EQ(store->get("a"), record("a", JobStatus::unknown));
  // With keep the call still throws, but the record stays in memory for readers.
  EXPECT_THROW(store->put("c", record("c", JobStatus::spooling), JobStore::Unwritten::keep),
               std::system_error);
  EXPECT_EQ(store->get("c"), record("c", JobStatus::spooling));
  fs::remove(dir / "jobs.log");
  // The log can be made again, and this write also carries "c", kept in memory but not yet on
  // disk. "b" does not come back, because its failed put was undone.
  store->put("d", record("d", JobStatus::unknown));

  EXPECT_EQ(test::durable_jobs_text(dir.path()),
            snapshot_of({record("a", JobStatus::unknown), record("c", JobStatus::spooling),
                         record("d", JobStatus::unknown)}));
}

// Job ids are hexadecimal: one record whatever the letter case, under the id as first given.
TEST_F(JobStoreTest, IdsDifferingInCase_OneRecordUnderTheFirstSpelling) {
  auto store = open();
  store->put("Ab-1", record("Ab-1", JobStatus::unknown));

  // The key's spelling differs from the stored one; the record is replaced, not added.
  store->put("aB-1", record("Ab-1", JobStatus::spooling));
  const auto updated = store->update("AB-1", status_change(JobStatus::printing, 2.5));

  EXPECT_EQ(store->size(), 1u);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->status, JobStatus::printing);
  EXPECT_EQ(store->get("ab-1"), *updated);
  EXPECT_EQ(test::durable_jobs_text(dir.path()), "{" + member("Ab-1", *updated) + "}");
  // A store written before ids were matched this way may hold both: the first is the record.
  ScratchDir older;
  test::write_file(older / "jobs.log",
                   "{\"X-1\":{\"printer\":\"first\"}}\n{\"x-1\":{\"printer\":\"second\"}}\n");
  JobStore reloaded(older / "jobs.json", {.clock = &clock});
  EXPECT_EQ(reloaded.get("x-1")->printer, "first");
  // Both spellings are still counted, although a lookup finds the first.
  EXPECT_EQ(reloaded.size(), 2u);
}

TEST_F(JobStoreTest, FoldThatFails_ChangeStaysDurableInTheLogAndNoTemporaryIsLeft) {
  auto store = open(0);
  store->put("a", record("a", JobStatus::unknown));
  // A folder in the snapshot's place makes the fold's rename fail after its temporary exists.
  fs::remove(dir / "jobs.json");
  fs::create_directory(dir / "jobs.json");
  const test::LogCapture captured;

  // The change is already durable in the log when the fold fails, so put() returns normally and
  // the trouble shows up as a warning.
  const auto stored = store->put("b", record("b", JobStatus::spooling));

  EXPECT_EQ(stored, record("b", JobStatus::spooling));
  EXPECT_EQ(captured.records_with("WARNING Could not fold the job store's change log").size(), 1u);
  EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
  EXPECT_NE(test::read_file(dir / "jobs.log").find("{" + member("b", stored) + "}\n"),
            std::string::npos);
}

// Writers wait for each other while one folds; readers never wait for them, and see each record
// whole once its put() has returned. Every change reaches the disk.
TEST_F(JobStoreTest, ConcurrentPutsAndReadsWhileFolding_ReadsSeeReturnedPutsFilesHoldAll) {
  auto store = open(0);
  constexpr int kWriters = 4, kPuts = 10;
  // Gives each writer its own ids: change 23 is "2-3", the fourth put of writer 2.
  const auto id_of = [](int n) {
    return std::to_string(n / kPuts) + "-" + std::to_string(n % kPuts);
  };
  std::array<std::atomic<bool>, kWriters * kPuts> returned{};
  std::atomic<int> writers_left{kWriters}, missing{0}, wrong{0};
  std::vector<std::thread> threads;

  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPuts; ++i) {
        const int n = t * kPuts + i;
        store->put(id_of(n), record(id_of(n), JobStatus::unknown, std::string(300, 'x')));
        // Set after put() has returned, so a reader that sees true may demand the record.
        returned[n] = true;
      }
      --writers_left;
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (writers_left > 0) {
        for (int n = 0; n < kWriters * kPuts; ++n) {
          // Read before get(). The other way round, a put that returned between the two steps
          // would be counted as missing although the store did nothing wrong.
          const bool was_returned = returned[n];
          const auto got = store->get(id_of(n));
          if (was_returned && !got) ++missing;
          // A record found before its put() has returned is fine, but it must be complete; the
          // 300-character printer name helps to show a half-written one.
          if (got && *got != record(id_of(n), JobStatus::unknown, std::string(300, 'x'))) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(missing, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(json::parse(test::durable_jobs_text(dir.path())).as_object().size(), 40u);
  EXPECT_TRUE(leftover_temp_files(dir.path()).empty());
}

// Whether thread `tid` of this process is inside system call `number` now.
bool in_system_call(pid_t tid, long number) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long current = -1;
  // The file starts with the number while the thread is blocked in a call and with the word
  // "running" otherwise. A failed read sets the value to 0, which may be a real call number, so
  // success is tested first.
  return (in >> current) && current == number;
}

// A disk that takes its time over a write (a pipe in the log's place that nobody reads yet): the
// record is read meanwhile without waiting, and readers never see the change, which the pipe
// cannot force to disk, so it is undone.
TEST_F(JobStoreTest, WriteInProgress_ReadsAnsweredMeanwhileAndSeeOnlyWhatWasWritten) {
  const JobRecord before = record("a", JobStatus::spooling);
  test::write_file(dir / "jobs.json", snapshot_of({before}));
  auto store = open();
  const fs::path log = dir / "jobs.log";
  // Made after the store has started, because loading would otherwise try to read the pipe.
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  JobRecord after = before;
  after.status = JobStatus::printing;
  std::atomic<pid_t> writer{0};
  auto writing = std::async(std::launch::async, [&] {
    writer = ::gettid();
    store->put("a", after);  // opening the pipe waits for a reader
  });
  // The pipe's reader: the write goes on once it is open, at the latest when the test ends.
  struct Reader {
    // Declared after `writing`, so it is destroyed first. That matters when an assertion ends the
    // test early: the future's destructor waits for the writer, which is stuck until the pipe has
    // a reader, and the destructor here provides one.
    const fs::path& pipe;
    int fd = -1;
    void open() {
      // O_NONBLOCK lets this open return at once, whether or not a writer is there. The check on
      // fd makes a second call harmless.
      if (fd < 0) fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Reader() {
      open();
      ::close(fd);
    }
  } reader{log};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the writer is really inside its open call, so the read below happens during the
  // write and not before it. The thread id is 0 until the writer has started.
  while (!(writer != 0 && in_system_call(writer, SYS_openat)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(in_system_call(writer, SYS_openat)) << "the write never began";

  auto reading = std::async(std::launch::async, [&] { return store->get("a"); });
  // The pipe has no reader yet, so the write cannot have finished; an answer within 5 seconds
  // shows that get() does not wait for it.
  const bool answered = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  reader.open();
  ASSERT_GE(reader.fd, 0);
  // The line fits into the pipe, but a pipe cannot be synced to disk, so put() fails after
  // writing.
  EXPECT_THROW(writing.get(), std::system_error);
  std::string written(4096, '\0');
  const ssize_t bytes = ::read(reader.fd, written.data(), written.size());

  EXPECT_TRUE(answered) << "the read waited for the write";
  EXPECT_EQ(reading.get(), before);
  // Shows that the change got as far as the file before it was undone in memory.
  EXPECT_EQ(written.substr(0, bytes < 0 ? 0 : static_cast<std::size_t>(bytes)),
            "{" + member("a", after) + "}\n");
  EXPECT_EQ(store->get("a"), before);
}

// kill -9 at any moment, folds included: the files load, and every change whose put() had
// returned is there.
TEST_F(JobStoreTest, KilledAtAnyMoment_LoadsEveryChangeThatReturned) {
  {
    JobStore store(dir / "jobs.json", {.clock = &clock});
    store.put("first", record("first", JobStatus::unknown));
    store.compact();
  }
  for (int round = 0; round < 5; ++round) {
    int confirmed[2];
    // The child reports each change number here after its put() has returned; the parent later
    // checks exactly those.
    ASSERT_EQ(::pipe(confirmed), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child's loop has no end. It leaves by the signal or by _exit(), so it does not run on
    // into the parent's checks or the fixture's clean-up.
    if (child == 0) {
      ::close(confirmed[0]);
      // The low floor brings folds into the short time before the kill.
      JobStore store(dir / "jobs.json", {.clock = &clock, .min_fold_bytes = 2048});
      for (int i = 0;; ++i) {
        const std::string id = std::to_string(round) + "-" + std::to_string(i);
        store.put(id, record(id, JobStatus::unknown, std::string(200, 'x')));
        if (::write(confirmed[1], &i, sizeof i) != sizeof i) ::_exit(1);
      }
    }
    ::close(confirmed[1]);
    // 30, 37, 44, 51 and 58 ms, so the rounds stop the child at different points of its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * round));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    int last = -1;
    // Ends when the pipe is drained, which needs the parent's own write end closed above;
    // otherwise the read would wait for ever. `last` stays -1 if nothing was confirmed, and the
    // check below then has no ids to look for.
    for (int i = 0; ::read(confirmed[0], &i, sizeof i) == sizeof i;) last = i;
    ::close(confirmed[0]);

    // Makes sure the child was killed while working and had not given up by itself.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_NO_THROW(json::parse(test::read_file(dir / "jobs.json")));
    const test::LogCapture captured;
    JobStore reloaded(dir / "jobs.json", {.clock = &clock});
    // The kill may leave a torn last line, which has to be dropped quietly and not reported as
    // damage.
    EXPECT_TRUE(captured.records_with("WARNING").empty()) << "round " << round;
    ASSERT_TRUE(reloaded.get("first")) << "round " << round;
    // A change after `last` may or may not be there, as its put() had not been confirmed. The
    // round number in the ids keeps rounds apart, since each child continues on the files of the
    // one before.
    for (int i = 0; i <= last; ++i) {
      ASSERT_TRUE(reloaded.get(std::to_string(round) + "-" + std::to_string(i)))
          << "round " << round << ", change " << i << " of " << last;
    }
  }
}

}  // namespace
}  // namespace lumivexora::printing
