// The job record's JSON form: the bytes "jobs.json" and the job routes have always carried.
#include "agent/printing/job_record.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace lumivexora::printing {
namespace {

// Pins the JSON text of a record, where the member order depends on whether the record has a
// format: with one, cancelledBeforeSubmission comes last; without one, it stands before createdAt,
// and format and sha256 are left out. printer and cupsJobId are written even when empty.
TEST(JobRecord, BothShapes_MembersInTheirHistoricalOrderAndReadBack) {
  // The fractions .25 and .5 are exact in binary, so the expected decimal text does not hang on
  // rounding.
  const JobRecord submitted{.id = "J",
                            .run_id = "R",
                            .printer = "Лента",
                            .cups_job_id = "Q-1",
                            .status = JobStatus::spooling,
                            .format = "tspl-raster-v2",
                            .sha256 = "ab",
                            .created_at = 1700000000.25,
                            .updated_at = 1700000001.5};
  JobRecord refused = submitted;
  refused.cups_job_id = "";
  refused.status = JobStatus::cancelled;
  refused.cancelled_before_submission = true;
  const JobRecord cancelled_unknown{.id = "J",
                                    .run_id = "J",
                                    .status = JobStatus::cancelled,
                                    .created_at = 2.5,
                                    .updated_at = 2.5,
                                    .cancelled_before_submission = true};
  // The record member is a reference, so the three records above have to outlive this table.
  const struct {
    const JobRecord& record;
    const char* json;
  } cases[] = {
      {submitted,
       R"({"id":"J","runId":"R","printer":"Лента","cupsJobId":"Q-1","status":"spooling",)"
       R"("format":"tspl-raster-v2","sha256":"ab","createdAt":1700000000.25,)"
       R"("updatedAt":1700000001.5})"},
      {refused, R"({"id":"J","runId":"R","printer":"Лента","cupsJobId":"","status":"cancelled",)"
                R"("format":"tspl-raster-v2","sha256":"ab","createdAt":1700000000.25,)"
                R"("updatedAt":1700000001.5,"cancelledBeforeSubmission":true})"},
      {cancelled_unknown,
       R"({"id":"J","runId":"J","printer":"","cupsJobId":"","status":"cancelled",)"
       R"("cancelledBeforeSubmission":true,"createdAt":2.5,"updatedAt":2.5})"},
  };
  for (const auto& c : cases) {
    const std::string text = json::to_text(to_json(c.record));

    EXPECT_EQ(text, c.json);
    // Reads the text back and writes it again; a field lost or misread on the way in would change
    // the text.
    EXPECT_EQ(json::to_text(to_json(job_record_from_json(json::parse(text).as_object()))), text);
  }
}

TEST(JobRecord, ForeignOrMissingMembers_TakeTheirDefaults) {
  // Four kinds of input: status holds an unknown word, createdAt is an integer, the flag is a
  // number where a boolean is expected, and format is absent. None of them makes the read throw.
  const auto read = job_record_from_json(
      json::parse(R"({"id":"J","status":"lost","createdAt":3,"cancelledBeforeSubmission":1})")
          .as_object());

  EXPECT_EQ(read.status, JobStatus::unknown);
  EXPECT_EQ(read.created_at, 3.0);
  EXPECT_FALSE(read.format);
  EXPECT_FALSE(read.cancelled_before_submission);
  EXPECT_TRUE(is_final(JobStatus::error));
  EXPECT_FALSE(is_final(JobStatus::printing));
  EXPECT_EQ(job_status_from_text("complete"), JobStatus::complete);
}

}  // namespace
}  // namespace lumivexora::printing
