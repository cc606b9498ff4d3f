// Log records: text from outside never ends a record early or forges one.
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.hpp"

namespace lumivexora::log {
namespace {

TEST(LogWrite, MessageWithALineFeed_StaysOneRecordLine) {
  test::LogCapture capture;

  error("Printer \"x\n2027-01-01 00:00:00,000 INFO forged\" failed", "detail one\ndetail two");

  ASSERT_EQ(capture.records().size(), 1u);
  const std::string record = capture.records().front();
  EXPECT_NE(record.find(" ERROR Printer \"x\\n2027-01-01 00:00:00,000 INFO forged\" failed\n"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("\ndetail one\ndetail two\n"), std::string::npos) << record;
}

}  // namespace
}  // namespace lumivexora::log
