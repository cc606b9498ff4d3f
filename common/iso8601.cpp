/*
 * Turns date-time text into epoch seconds in two stages: a cursor collects the numbers by their
 * form, then the calendar and clock ranges are checked before any arithmetic. A time with a zone
 * is computed as if it were UTC and then shifted by the zone's offset; one without a zone follows
 * the caller's choice. The opposite direction shifts a moment by a fixed offset and keeps only the
 * date.
 */
#include "common/iso8601.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "common/ascii.hpp"

namespace lumivexora::iso8601 {
namespace {

// The defaults make a date alone mean midnight, and cover seconds or a fraction left out of the
// text.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  double fraction = 0;
};

// Reads characters left to right; every reader leaves the position unchanged when it fails.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool at_end() const { return i_ == s_.size(); }
  // NUL stands for the end, so take() fails there for any of the characters the parser asks for.
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly `count` digits.
  bool digits(size_t count, int& value) {
    int v = 0;
    for (size_t k = 0; k < count; ++k) {
      // Digits are looked at ahead of the position; it and the output change only after all of
      // them have been read.
      if (i_ + k >= s_.size() || !ascii::is_digit(s_[i_ + k])) return false;
      v = v * 10 + (s_[i_ + k] - '0');
    }
    i_ += count;
    value = v;
    return true;
  }
  // One or more digits after a decimal point, as a fraction of one.
  bool fraction(double& value) {
    double scale = 0.1, v = 0;
    size_t n = 0;
    while (i_ + n < s_.size() && ascii::is_digit(s_[i_ + n])) {
      // Each digit weighs a tenth of the one before: "25" gives 2 * 0.1 + 5 * 0.01 = 0.25.
      v += (s_[i_ + n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    if (n == 0) return false;
    i_ += n;
    value = v;
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// The calendar date of the fields, when it exists.
std::optional<std::chrono::year_month_day> date_of(const Fields& f) {
  using namespace std::chrono;
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)},
                            day{static_cast<unsigned>(f.day)}};
  // ok() refuses dates such as 30 February or month 0; year 0000 is refused separately because
  // chrono accepts it.
  if (f.year < 1 || !date.ok()) return std::nullopt;
  return date;
}

bool valid_time(const Fields& f) {
  // Upper bounds are enough, as the fields are read without a sign. Both 24:00 and a leap second
  // (:60) are refused.
  return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

double utc_seconds(const Fields& f, std::chrono::year_month_day date) {
  using namespace std::chrono;
  const seconds since_epoch =
      sys_days{date}.time_since_epoch() + hours{f.hour} + minutes{f.minute} + seconds{f.second};
  return static_cast<double>(since_epoch.count()) + f.fraction;
}

std::optional<double> local_seconds(const Fields& f) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;  // let the time zone rules decide
  const std::time_t t = std::mktime(&tm);
  // -1 is also one second before the epoch; anything else at -1 could not be represented.
  if (t == static_cast<std::time_t>(-1) &&
      !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) {
    return std::nullopt;
  }
  return static_cast<double>(t) + f.fraction;
}

// "+HH:MM", "+HHMM" or "+HH" (or "-"): the zone's offset from UTC in seconds.
bool zone_offset(Cursor& c, int& offset) {
  int sign = 0;
  if (c.take('+')) {
    sign = 1;
  } else if (c.take('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hours = 0, minutes = 0;
  if (!c.digits(2, hours)) return false;
  if (c.take(':')) {
    if (!c.digits(2, minutes)) return false;
  } else {
    // The result is ignored on purpose, since minutes are optional. For "+05" they stay 0; for
    // "+053" the single digit stays unread and parse() refuses the text because it is not at its
    // end.
    c.digits(2, minutes);
  }
  if (hours > 23 || minutes > 59) return false;
  // The sign covers hours and minutes together: "-03:30" gives -(10800 + 1800) = -12600.
  offset = sign * (hours * 3600 + minutes * 60);
  return true;
}

}  // namespace

std::optional<double> parse(std::string_view text, MissingZone missing_zone) {
  Cursor c(text);
  Fields f;
  if (!c.digits(4, f.year) || !c.take('-') || !c.digits(2, f.month) || !c.take('-') ||
      !c.digits(2, f.day)) {
    return std::nullopt;
  }
  bool has_zone = false;
  int offset = 0;
  if (!c.at_end()) {
    if (!c.take('T') && !c.take('t') && !c.take(' ')) return std::nullopt;
    if (!c.digits(2, f.hour) || !c.take(':') || !c.digits(2, f.minute)) return std::nullopt;
    if (c.take(':')) {
      if (!c.digits(2, f.second)) return std::nullopt;
      // Once a point or comma is taken, at least one digit must follow, so "12:00:00." is refused.
      if ((c.take('.') || c.take(',')) && !c.fraction(f.fraction)) return std::nullopt;
    }
    if (c.take('Z') || c.take('z')) {
      has_zone = true;
    } else if (!c.at_end()) {
      if (!zone_offset(c, offset)) return std::nullopt;
      has_zone = true;
    }
    // Anything left over, such as a trailing blank, makes the whole text invalid.
    if (!c.at_end()) return std::nullopt;
  }
  const auto date = date_of(f);
  if (!date || !valid_time(f)) return std::nullopt;
  // A zone ahead of UTC reaches the same clock time earlier, so its offset is subtracted:
  // 12:00+02:00 is 10:00 UTC.
  if (has_zone) return utc_seconds(f, *date) - offset;
  // A date alone also arrives here, as it cannot carry a zone; with reject it therefore gives
  // nullopt.
  switch (missing_zone) {
    case MissingZone::reject:
      return std::nullopt;
    case MissingZone::utc:
      return utc_seconds(f, *date);
    case MissingZone::local_time:
      return local_seconds(f);
  }
  return std::nullopt;
}

std::string format_date(double seconds, int utc_offset_seconds) {
  using namespace std::chrono;
  // Floor, not truncation, keeps moments before the epoch on the right day: -0.5 becomes -1, which
  // is 1969-12-31 at offset 0. With an offset of 7200, second 82800 (23:00 UTC) becomes 90000 and
  // falls on 1970-01-02.
  const sys_seconds local{
      std::chrono::seconds{static_cast<std::int64_t>(std::floor(seconds)) + utc_offset_seconds}};
  const year_month_day date{floor<days>(local)};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

}  // namespace lumivexora::iso8601
