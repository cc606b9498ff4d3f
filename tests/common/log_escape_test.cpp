// The one rule for outside text in a log line: nothing it holds ends the line early or forges one.
#include "common/log_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivexora::log {
namespace {

// Two kinds of escape are expected: a valid but unwanted character is written by its code point
// (bytes C2 85 become \x85), while bytes that form no character are written one by one.
TEST(LogEscaped, ControlCharactersAndBrokenUtf8BecomeEscapesAndTheRestStays) {
  struct Case {
    const char* name;
    // A std::string, because one case holds a NUL; its explicit length of 7 keeps the NUL and the
    // DEL after it.
    std::string text;
    LineFeeds line_feeds;
    std::string expected;
  };
  // A backslash in the input stays single, so the escaped text cannot be turned back into the
  // original without ambiguity.
  const Case cases[] = {
      {"plain text and Russian", "Принтер Zebra \\ 1 'q'", LineFeeds::escaped,
       "Принтер Zebra \\ 1 'q'"},
      {"line feed, return, tab", "a\nb\rc\td", LineFeeds::escaped, "a\\nb\\rc\\td"},
      {"line feed kept in details", "first\nsecond\r", LineFeeds::kept, "first\nsecond\\r"},
      {"escape, NUL and DEL", std::string("\x1b[31m\0\x7f", 7), LineFeeds::escaped,
       "\\x1b[31m\\x00\\x7f"},
      {"C1 control in UTF-8", "a\xc2\x85z", LineFeeds::escaped, "a\\x85z"},
      {"line and paragraph separators", "a\xe2\x80\xa8z\xe2\x80\xa9", LineFeeds::escaped,
       "a\\u2028z\\u2029"},
      {"other characters beside them", "\xc2\xa0\xe2\x80\x94\xf0\x9f\x96\xa8", LineFeeds::escaped,
       "\xc2\xa0\xe2\x80\x94\xf0\x9f\x96\xa8"},
      {"bytes of no character", "GET /\xff\xfe x", LineFeeds::escaped, "GET /\\xff\\xfe x"},
      {"a cut sequence", "ok\xd0", LineFeeds::escaped, "ok\\xd0"},
      {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", LineFeeds::escaped,
       "\\xc0\\xaf\\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.text, c.line_feeds), c.expected) << c.name;
}

}  // namespace
}  // namespace lumivexora::log
