/*
 * Runs parse_cryptopro_time over a table of texts and compares each result with Unix seconds, or
 * with nullopt where the text must be refused. Accepted rows may have one-digit fields and extra
 * blanks or tabs, but they name a real calendar date and end in UTC.
 */
#include "agent/signing/cryptopro_time.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace lumivexora::signing {
namespace {

constexpr double kNewYear2026 = 1767225600;  // 2026-01-01T00:00:00Z

TEST(CryptoProTime, ListingForm_ReadsUtcWithAnyBlanks) {
  // Seconds count from 1970 in UTC: 31/12/2026 23:59:59 is kNewYear2026 + 365 * 86400 - 1 =
  // 1798761599. The 29/02 rows differ only by leap year.
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"01/01/2026 00:00:00 UTC", kNewYear2026},
      {"1/1/2026 0:0:0 UTC", kNewYear2026},
      {"  01/01/2026   00:00:00\tUTC  ", kNewYear2026},
      {"31/12/2026 23:59:59 UTC", 1798761599},
      {"29/02/2024 12:00:00 UTC", 1709208000},
      {"01/01/2026 00:00:00", std::nullopt},
      {"01/01/2026 00:00:00 MSK", std::nullopt},
      {"01/01/202600:00:00 UTC", std::nullopt},
      {"001/01/2026 00:00:00 UTC", std::nullopt},
      {"01/01/20260 00:00:00 UTC", std::nullopt},
      {"2026-01-01T00:00:00Z", std::nullopt},
      {"31/02/2026 00:00:00 UTC", std::nullopt},
      {"29/02/2026 00:00:00 UTC", std::nullopt},
      {"01/13/2026 00:00:00 UTC", std::nullopt},
      {"01/01/0000 00:00:00 UTC", std::nullopt},
      {"01/01/2026 24:00:00 UTC", std::nullopt},
      {"01/01/2026 00:60:00 UTC", std::nullopt},
      {"01/01/2026 00:00:00 UTC+3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_cryptopro_time(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace lumivexora::signing
