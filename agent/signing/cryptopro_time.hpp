#pragma once

#include <optional>
#include <string_view>

namespace lumivexora::signing {

// A time as the CryptoPro certificate listing prints it, "31/12/2026 23:59:59 UTC" (day/month/
// year, hour:minute:second, then "UTC"), in seconds since the Unix epoch. Day, month and the
// time fields take one or two digits, the year four; blanks around and between the parts may be
// any run of white space. nullopt for anything else, and for a day or time that does not exist.
std::optional<double> parse_cryptopro_time(std::string_view text);

}  // namespace lumivexora::signing
