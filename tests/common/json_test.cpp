/*
 * Fixes the exact text the JSON writer produces, compact by default or with chosen separators and
 * escaping, and what the parser refuses.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

namespace lumivexora {
namespace {

TEST(Json, CompactKeepsOrderAndUtf8) {
  boost::json::object o;
  o["ok"] = true;
  o["error"] = "Недоверенный сайт";
  o["n"] = 5;
  o["t"] = 1734567890.25;
  // A whole double keeps its ".0", so it stays distinct from the integer 5 above.
  o["whole"] = 2.0;
  EXPECT_EQ(
      json::to_text(o),
      "{\"ok\":true,\"error\":\"Недоверенный сайт\",\"n\":5,\"t\":1734567890.25,\"whole\":2.0}");
}

TEST(Json, OtherLayout_SeparatorsAndEscapedNonAscii) {
  boost::json::object o;
  // The second character lies beyond U+FFFF, so its escaped form needs a surrogate pair.
  o["a"] = "Я\xF0\x9F\x98\x80";
  o["b"] = boost::json::array{1, nullptr};
  EXPECT_EQ(json::to_text(o, {", ", ": ", true}),
            "{\"a\": \"\\u042f\\ud83d\\ude00\", \"b\": [1, null]}");
  EXPECT_EQ(json::to_text(o, {" , ", "=", false}),
            "{\"a\"=\"Я\xF0\x9F\x98\x80\" , \"b\"=[1 , null]}");
}

TEST(Json, ParseRejectsMalformedAndInvalidUtf8) {
  for (const char* bad : {"{", "[1,]", "{\"a\":1} x", "\"\xFF\"", "// c\n{}"}) {
    EXPECT_THROW(json::parse(bad), json::ParseError) << bad;
  }
  // A repeated key is accepted and the last value wins; valid JSON that is not an object yields an
  // empty object.
  EXPECT_TRUE(json::parse("{\"a\":1,\"a\":2}").as_object().at("a") == 2);
  EXPECT_TRUE(json::parse_object_or_empty("[1]").empty());
}

}  // namespace
}  // namespace lumivexora
