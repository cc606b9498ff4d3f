/*
 * Pins down how ISO 8601 text becomes Unix seconds, and how seconds become a calendar day at a
 * fixed offset. A refusal is an empty optional, and the MissingZone mode decides whether text
 * without a zone is refused, read as UTC or read in the process's local zone. That last mode
 * depends on process-wide state, so its test holds a scope guard around the calls.
 */
#include "common/iso8601.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "tests/support/scoped_env.hpp"

namespace lumivexora {
namespace {

using iso8601::MissingZone;

constexpr double kNewYear2026 = 1767225600;  // 2026-01-01T00:00:00Z

// The process's local time zone for one scope.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    env_.emplace("TZ", zone);
    ::tzset();
  }
  ~LocalZone() {
    env_.reset();
    ::tzset();
  }

 private:
  // Optional so that the destructor can end the override before its tzset(). A plain member would
  // be destroyed only after the destructor body, and the C library would then reread TZ too early.
  std::optional<test::ScopedEnv> env_;
};

struct ZonedCase {
  const char* text;
  std::optional<double> expected;
};

TEST(Iso8601, ZoneRequired_ReadsZonesAndRefusesMalformed) {
  // The spellings of New Year differ in offset form but name one instant: 19:30 at -04:30 is 19:30
  // + 4:30 = 24:00 UTC, the midnight that starts 2026. The .25 fraction is exact in binary, so
  // plain equality holds.
  const ZonedCase cases[] = {
      {"2026-01-01T00:00:00Z", kNewYear2026},
      {"2026-01-01T00:00:00z", kNewYear2026},
      {"2026-01-01 03:00:00+03:00", kNewYear2026},
      {"2026-01-01T03:00:00+0300", kNewYear2026},
      {"2026-01-01T03:00+03", kNewYear2026},
      {"2025-12-31T19:30:00-04:30", kNewYear2026},
      {"2026-01-01T00:00:00.25Z", kNewYear2026 + 0.25},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1969-12-31T23:59:59Z", -1},
      // no zone: refused in this mode
      {"2026-01-01T00:00:00", std::nullopt},
      {"2026-01-01", std::nullopt},
      // not a date-time at all, or a day or time that does not exist
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"2026-1-01T00:00:00Z", std::nullopt},
      {"2026-01-01T0:00:00Z", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:60:00Z", std::nullopt},
      {"2026-01-01T00:00:60Z", std::nullopt},
      {"2026-01-01T00:00:00+24:00", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"2026-01-01T00:00:00Z ", std::nullopt},
      {" 2026-01-01T00:00:00Z", std::nullopt},
      {"2026-01-01X00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00ZZ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso8601::parse(c.text, MissingZone::reject), c.expected) << c.text;
  }
}

TEST(Iso8601, ZonelessAsUtc_ReadsAsUtcAndKeepsExplicitZones) {
  EXPECT_EQ(iso8601::parse("2026-01-01T00:00:00", MissingZone::utc), kNewYear2026);
  EXPECT_EQ(iso8601::parse("2026-01-01", MissingZone::utc), kNewYear2026);
  EXPECT_EQ(iso8601::parse("2026-01-01T03:00:00+03:00", MissingZone::utc), kNewYear2026);
  // A mode that supplies a zone does not loosen the calendar check: 30 February is still refused.
  EXPECT_EQ(iso8601::parse("2026-02-30T00:00:00", MissingZone::utc), std::nullopt);
}

TEST(Iso8601, ZonelessAsLocalTime_IsThatWallClockTimeInTheLocalZone) {
  // A zone away from UTC, so that ignoring the local zone cannot pass: Moscow time, UTC+3.
  const LocalZone moscow("MSK-3");

  // POSIX TZ counts offsets west of UTC, so "MSK-3" lies three hours ahead: 12:34:56.5 there is
  // 09:34:56.5 UTC.
  const auto seconds = iso8601::parse("2026-07-15T12:34:56.5", MissingZone::local_time);
  const auto date_only = iso8601::parse("2026-01-01", MissingZone::local_time);

  EXPECT_EQ(seconds, 1784108096.5);  // 2026-07-15T09:34:56.5Z
  EXPECT_EQ(date_only, kNewYear2026 - 3 * 3600);
}

TEST(Iso8601, FormatDate_DayAtFixedOffsetAcrossMidnight) {
  // The day must come from rounding down, not towards zero: -0.5 truncated would be 0 and give
  // 1970-01-01 instead of 1969-12-31.
  const struct {
    double seconds;
    int offset;
    const char* date;
  } cases[] = {
      {kNewYear2026, 0, "2026-01-01"},
      {kNewYear2026 - 1, 0, "2025-12-31"},
      {kNewYear2026 - 3 * 3600 - 0.5, 3 * 3600, "2025-12-31"},
      {kNewYear2026 - 3 * 3600, 3 * 3600, "2026-01-01"},
      {1709164800 + 86399.9, 0, "2024-02-29"},
      {-0.5, 0, "1969-12-31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso8601::format_date(c.seconds, c.offset), c.date) << c.seconds;
  }
}

}  // namespace
}  // namespace lumivexora
