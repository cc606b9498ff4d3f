#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>

#include "agent/signing/settings.hpp"
#include "agent/signing/signing_core.hpp"

namespace lumivexora::signing {

// The owner's control exchange: switching the functions on or off, or changing them, through a
// portal challenge signed with the owner's certificate. One exchange at a time; while it runs
// the loop's polls skip their work, and a poll already under way is voided.
class OwnerControl {
 public:
  explicit OwnerControl(SigningCore& core) : core_(core) {}

  // Switches the functions on or off. Returns the status object.
  boost::json::object set_enabled(bool enabled, const std::string& owner_thumbprint);
  // A settings change; `body` carries `settings`, `certificateThumbprint` and the scope the
  // portal page saw (`organizationId`, `deviceId`, `environment`, `expectedRevision`).
  boost::json::object update_settings(const boost::json::object& body);

 private:
  boost::json::object control(bool enabled, const std::string& owner_thumbprint,
                              const std::optional<Settings>& settings,
                              const boost::json::object* scope);
  boost::json::object exchange(bool enabled, const std::string& owner_thumbprint,
                               const std::optional<Settings>& settings, const SigningConfig& config,
                               Generation generation);

  SigningCore& core_;
};

}  // namespace lumivexora::signing
