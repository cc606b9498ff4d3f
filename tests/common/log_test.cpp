// Log records: text from outside never ends a record early or forges one.
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.hpp"

namespace lumivexora::log {
namespace {

TEST(LogEscaped, ControlCharactersBecomeEscapesAndTheRestStays) {
  struct Case {
    const char* name;
    std::string text;
    LineFeeds line_feeds;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text and Russian", "Принтер Zebra \\ 1", LineFeeds::escaped, "Принтер Zebra \\ 1"},
      {"line feed, return, tab", "a\nb\rc\td", LineFeeds::escaped, "a\\nb\\rc\\td"},
      {"line feed kept in details", "first\nsecond\r", LineFeeds::kept, "first\nsecond\\r"},
      {"escape, NUL and DEL", std::string("\x1b[31m\0\x7f", 7), LineFeeds::escaped,
       "\\x1b[31m\\x00\\x7f"},
      {"C1 control in UTF-8", "a\xc2\x85z", LineFeeds::escaped, "a\\x85z"},
      {"line and paragraph separators", "a\xe2\x80\xa8z\xe2\x80\xa9", LineFeeds::escaped,
       "a\\u2028z\\u2029"},
      {"other characters beside them", "\xc2\xa0\xe2\x80\x94", LineFeeds::escaped,
       "\xc2\xa0\xe2\x80\x94"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.text, c.line_feeds), c.expected) << c.name;
}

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
