#pragma once

#include <optional>
#include <string>
#include <string_view>

// ISO 8601 date-time texts read into seconds since the Unix epoch (with fraction), and calendar
// dates written from them.
namespace lumivexora::iso8601 {

// What a date-time without a zone means to the caller.
enum class MissingZone { reject, local_time, utc };

// "YYYY-MM-DD", optionally followed by "T" (or one blank) and "HH:MM", "HH:MM:SS" or
// "HH:MM:SS.fraction", optionally followed by a zone: "Z", "+HH:MM", "+HHMM" or "+HH" (or "-").
// A date alone means midnight. nullopt when the text does not have this form, names a day or
// time that does not exist, or has no zone while `missing_zone` is reject.
std::optional<double> parse(std::string_view text, MissingZone missing_zone);

// The calendar date "YYYY-MM-DD" at a fixed offset from UTC (no daylight saving) of a moment
// given in seconds since the epoch.
std::string format_date(double seconds, int utc_offset_seconds);

}  // namespace lumivexora::iso8601
