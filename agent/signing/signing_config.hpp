#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/signing/settings.hpp"

namespace lumivexora::signing {

// A member the file may hold as text or as null: nullopt when absent, an empty inner value for
// null.
using NullableText = std::optional<std::optional<std::string>>;

// The signing configuration, "ostrivel-signing.json": the portal's configuration from a pairing,
// kept whole, with the members the agent adds and updates. Members are named as in the file. A
// member that is absent, or stored with another JSON type, holds no value here; the file keeps
// whatever it had, so members the agent does not know and values it cannot read survive every
// write unchanged.
struct SigningConfig {
  // From the portal.
  std::optional<std::int64_t> organizationId;  // paired when present and not 0
  std::optional<std::string> organizationName;
  std::optional<std::string> actorName;
  std::optional<std::string> inn;                    // FBS documents must carry the same
  std::optional<std::string> environment;            // "sandbox" or "production"
  std::optional<std::string> certificateThumbprint;  // the certificate that signs jobs
  // The owner's settings, flat; later changed by the owner.
  std::optional<bool> autoSign;
  std::optional<bool> renewTrueApi;
  std::optional<bool> renewSuz;
  std::optional<bool> autoPrepareFbs;
  NullableText fiasId;
  NullableText kpp;
  std::optional<std::int64_t> controlRevision;  // of the owner's last approved change
  std::optional<bool> signingEnabled;           // whether the portal has signing switched on
  // The agent's own.
  std::optional<std::string> origin;  // the portal origin of the pairing
  std::optional<bool> enabled;        // signing is active now
  std::optional<bool> suspended;      // the service switched itself off after a fault

  // The configuration an object holds. Never fails: members of another type are kept as stored.
  static SigningConfig from_json(const boost::json::object& object);
  // The object to store: the members in the order they were read, with the current values, then
  // members set since then in the order of the fields above.
  boost::json::object to_json() const;

  bool paired() const { return organizationId && *organizationId != 0; }
  // An absent revision counts as 0.
  std::int64_t control_revision() const { return controlRevision.value_or(0); }
  bool is_enabled() const { return enabled.value_or(false); }
  bool is_suspended() const { return suspended.value_or(false); }
  // The settings record: a flag is on only when stored as true; null and empty texts give none.
  Settings settings() const;
  // Stores the six settings members; a text the record has none of is stored as null.
  void apply(const Settings& settings);

 private:
  boost::json::object stored_;  // the object as read: order, foreign members, unreadable values
};

// The text of a nullable member; none for absent, null and empty text alike.
std::optional<std::string> text_of(const NullableText& member);

}  // namespace lumivexora::signing
