// The pure pieces: the agent's answers as bytes and as documents, the log's line form, and the
// bounds on text from outside.
#include <gtest/gtest.h>

#include "host/core/diagnostic_log.h"
#include "host/core/documents.h"
#include "host/core/http_exchange.h"
#include "host/core/outside_text.h"

namespace host::core {
namespace {

using http::ReplyReader;

ReplyReader read(const std::string& bytes, std::size_t piece, bool end = true,
                 std::size_t limit = 1024 * 1024) {
  ReplyReader reader(limit);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!reader.feed(std::string_view(bytes).substr(at, piece))) break;
  }
  if (end) reader.end();
  return reader;
}

TEST(ReplyReader, Answers_WholeInAnyPieces) {
  const std::string body = R"({"ok":true})";
  struct Case {
    std::string bytes;
    bool needsEnd;
  };
  const std::vector<Case> cases{
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n" + body, false},
      {"HTTP/1.1 200 OK\r\ncontent-length:11\r\nX: y\r\n\r\n" + body, false},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n" + body, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n4\r\n{\"ok\r\n7;x=1\r\n\":true}\r\n0\r\n"
       "\r\n",
       false},
      {"HTTP/1.0 200 X\r\n\r\n" + body, true},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.bytes.size()}) {
      SCOPED_TRACE(c.bytes + " in pieces of " + std::to_string(piece));
      const ReplyReader done = read(c.bytes, piece, c.needsEnd);
      EXPECT_TRUE(done.complete());
      EXPECT_EQ(done.status(), 200);
      EXPECT_EQ(done.body(), body);
    }
  }
}

TEST(ReplyReader, BrokenOrTooLarge_TheirFailure) {
  using F = ReplyReader::Failure;
  const std::vector<std::tuple<std::string, F, int>> cases{
      {"\x16\x03\x01garbage\r\n\r\n", F::malformed, 0},
      {"HTTP/1.1 2x0 OK\r\n\r\n", F::malformed, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", F::malformed, 200},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", F::malformed, 200},
      {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"ok\":true", F::cutShort, 200},
      {"", F::cutShort, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n", F::tooLarge, 200},
      {"HTTP/1.0 200 OK\r\n\r\n" + std::string(1024 * 1024 + 1, 'x'), F::tooLarge, 200},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n", F::tooLarge, 200},
      {"HTTP/1.1 200 OK\r\n" + std::string(70 * 1024, 'h'), F::tooLarge, 0},
  };
  for (const auto& [bytes, failure, status] : cases) {
    SCOPED_TRACE(bytes.substr(0, 60));
    const ReplyReader done = read(bytes, 4096);
    ASSERT_TRUE(done.failure());
    EXPECT_EQ(*done.failure(), failure);
    EXPECT_EQ(done.status(), status);
    EXPECT_FALSE(done.complete());
  }
}

TEST(RequestText, OneRequestPerConnection) {
  EXPECT_EQ(
      http::requestText("POST", "/v1/app/resume", "127.0.0.1:43127",
                        {{"Content-Type", "application/json"}, {"X-Ostrivel-App", "S"}}, "{}"),
      "POST /v1/app/resume HTTP/1.1\r\nHost: 127.0.0.1:43127\r\nContent-Type: "
      "application/json\r\nX-Ostrivel-App: S\r\nContent-Length: 2\r\nConnection: "
      "close\r\n\r\n{}");
  EXPECT_EQ(http::requestText("GET", "/v1/health", "127.0.0.1:1", {}, ""),
            "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n");
}

const std::string kHealth =
    R"({"ok":true,"name":"Агент OSTRIVEL","version":"0.6.4","platform":"linux",)"
    R"("architecture":"x86_64","deviceId":"dev-1","formats":["tspl-raster-v1"],"extra":1,)";

TEST(Documents, Health_RequiredMembersAndTheirKinds) {
  const auto full = decodeAgentHealth(
      kHealth +
      R"("signing":{"configured":true,"enabled":false,"message":"Готово","autoSign":true}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->version, "0.6.4");
  EXPECT_EQ(full->formats, std::vector<std::string>{"tspl-raster-v1"});
  ASSERT_TRUE(full->signing);
  EXPECT_EQ(full->signing->message, "Готово");
  EXPECT_EQ(full->signing->autoSign, true);
  EXPECT_FALSE(full->signing->code);
  EXPECT_TRUE(decodeAgentHealth(kHealth + R"("signing":null})"));
  EXPECT_TRUE(decodeAgentHealth(kHealth.substr(0, kHealth.size() - 1) + "}"));
  for (const std::string& bad :
       {kHealth + R"("signing":{"configured":true,"enabled":false}})",
        kHealth + R"("signing":{"configured":true,"enabled":false,"message":"x","code":5}})",
        kHealth + R"("signing":"x"})", std::string(R"({"ok":true})"), std::string("[]"),
        std::string("not json")}) {
    EXPECT_FALSE(decodeAgentHealth(bad)) << bad;
  }
}

TEST(Documents, OutsideTexts_BoundedOnOneLineAndTheVersionOnlyBounded) {
  const auto health =
      decodeAgentHealth(R"({"ok":true,"name":"n","version":")" + std::string(100, '9') +
                        R"(","platform":"p","architecture":"x86\n64","deviceId":"d","formats":[],)"
                        R"("signing":{"configured":true,"enabled":true,"message":"a\u2028b)" +
                        std::string(3000, 'm') + R"("}})");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->version, std::string(64, '9'));
  EXPECT_EQ(health->architecture, "x86 64");
  EXPECT_TRUE(health->signing->message.starts_with("a b"));
  EXPECT_TRUE(health->signing->message.ends_with("…"));
  EXPECT_EQ(outside_text::bounded(health->signing->message, 10000).size(),
            health->signing->message.size());

  EXPECT_EQ(outside_text::bounded("Привет\x1b[31m", 100), "Привет [31m");
  EXPECT_EQ(outside_text::bounded("abcdef", 4), "abc…");
  EXPECT_EQ(outside_text::bounded("abcd", 4), "abcd");
  EXPECT_EQ(outside_text::bounded("a\xff"
                                  "b",
                                  4),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(outside_text::version("0.6.4"), "0.6.4");
  EXPECT_FALSE(outside_text::version("<b>0.1</b>"));
  EXPECT_FALSE(outside_text::version("1.0\n2"));
}

TEST(Documents, PrintersPreviewAndRefusal) {
  const auto printers = decodePrintersResponse(
      R"({"ok":true,"printers":[{"name":"P","isDefault":true,"state":7,"acceptingJobs":"x"}]})");
  ASSERT_TRUE(printers);
  EXPECT_EQ(printers->printers, (std::vector<Printer>{{"P", true, std::nullopt, std::nullopt}}));
  EXPECT_FALSE(decodePrintersResponse(R"({"ok":true,"printers":[{"name":"P"}]})"));
  EXPECT_FALSE(decodePairingPreview(R"({"organizationName":"x","settings":{}})"));
  EXPECT_EQ(decodeAgentError(R"({"ok":false,"code":"x","error":"Нет"})"), "Нет");
  EXPECT_FALSE(decodeAgentError(R"({"error":""})"));
  EXPECT_FALSE(decodeAgentError(R"({"error":5})"));
  EXPECT_EQ(decodeTexts(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(decodeTexts("[1]"));
  EXPECT_FALSE(decodeTexts(R"({"a":"b"})"));
}

TEST(DiagnosticLogLine, Form_UtcMillisecondsLaunchElapsedAndTheEscapedMessage) {
  // 2025-01-31T09:15:02.123Z
  const std::int64_t when = 1738314902123;

  EXPECT_EQ(diagnostic_log::line(when, "L", 12.3456, "app_launch version=1"),
            "2025-01-31T09:15:02.123Z APP launch=L elapsed_s=12.346 app_launch version=1\n");
  EXPECT_EQ(diagnostic_log::line(when, "L", 0, "a\nb\x1b\xe2\x80\xa8 ю"),
            "2025-01-31T09:15:02.123Z APP launch=L elapsed_s=0.000 a\\nb\\x1b\\u2028 ю\n");
  EXPECT_EQ(diagnostic_log::timestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(diagnostic_log::timestamp(951782400007), "2000-02-29T00:00:00.007Z");
}

}  // namespace
}  // namespace host::core
