#pragma once

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumivexora::signing {

// What the owner allowed the agent to do, and the place of activity.
struct Settings {
  bool autoSign = false;        // sign FBS withdrawal documents
  bool renewTrueApi = false;    // sign True API authorisation challenges
  bool renewSuz = false;        // sign СУЗ authorisation challenges
  bool autoPrepareFbs = false;  // the portal prepares FBS documents; pin them to the place below
  std::optional<std::string> fiasId;
  std::optional<std::string> kpp;

  bool operator==(const Settings&) const = default;

  // True when at least one of the three functions is switched on.
  bool any_function() const { return autoSign || renewTrueApi || renewSuz; }

  // The six members in their order; absent texts as null.
  boost::json::object to_json() const;
};

// The four flags, in order.
inline constexpr std::array<std::string_view, 4> SETTINGS_FLAGS = {"autoSign", "renewTrueApi",
                                                                   "renewSuz", "autoPrepareFbs"};

// A settings record that arrived from outside: exactly the six members, flags as JSON booleans,
// texts null or text (trimmed; empty becomes null); with autoPrepareFbs, autoSign must be on and
// fiasId 36 characters of hexadecimal digits and "-". Throws SigningError "invalid_control".
Settings validate_settings(const boost::json::value& value);

}  // namespace lumivexora::signing
