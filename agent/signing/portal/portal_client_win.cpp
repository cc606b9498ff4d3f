// The Windows agent's portal transport. Background signing is not offered on Windows (no signer,
// no credential store, no libcurl), so nothing may reach the portal from there.
#include "agent/signing/portal/portal_transport.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"

namespace lumivexora::signing {
namespace {

class UnsupportedTransport final : public PortalTransport {
 public:
  boost::json::object post(std::string_view, const boost::json::object&,
                           const std::optional<std::string>&) override {
    throw SigningError("На этой платформе фоновая подпись пока не поддерживается",
                       SigningCode::unsupported_platform);
  }
};

}  // namespace

std::shared_ptr<PortalTransport> make_portal_transport(std::string, std::string) {
  return std::make_shared<UnsupportedTransport>();
}

}  // namespace lumivexora::signing
