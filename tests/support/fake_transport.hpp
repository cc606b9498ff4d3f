#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/signing/portal/portal_transport.hpp"
#include "agent/signing/signing_codes.hpp"

namespace lumivexora::test {

// One request the service sent to the portal.
struct PortalCall {
  std::string origin;
  boost::json::object request;
  std::optional<std::string> token;

  std::string action() const;
};

using PortalResponder = std::function<boost::json::object(const PortalCall&)>;

// The portal as the signing service's transport seam: answers are scripted per action (a
// responder may also throw, as the real client does) and every request is recorded. A request
// for an action with no script fails with PortalTransportError.
class FakePortalTransport final : public signing::PortalTransport {
 public:
  boost::json::object post(std::string_view origin, const boost::json::object& request,
                           const std::optional<std::string>& token) override;

  // Answers `action` with `responder` from now on.
  void on(const std::string& action, PortalResponder responder);
  // Answers `action` with this JSON object text from now on.
  void answer(const std::string& action, std::string_view json_object);
  // Answers `action` by throwing SigningError(message, code), as the client does for a refusal.
  void refuse(const std::string& action, std::string message, signing::SigningCode code);
  // Answers `action` as an unreachable portal would.
  void unreachable(const std::string& action);

  std::vector<PortalCall> calls() const;
  std::vector<PortalCall> calls(std::string_view action) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PortalResponder, std::less<>> responders_;
  std::vector<PortalCall> calls_;
};

}  // namespace lumivexora::test
