#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "agent/build_config.hpp"
#include "agent/signing/portal/portal_transport.hpp"

namespace lumivexora::signing {

// HTTPS client of the portal's agent endpoint (libcurl). Certificate and host-name verification
// are always on, redirects are never followed and answers are capped while they are read.
class PortalClient final : public PortalTransport {
 public:
  static constexpr std::size_t max_response_bytes = 1048576;
  static constexpr std::size_t max_error_body_bytes = 16384;
  static constexpr std::chrono::milliseconds default_timeout = std::chrono::seconds(90);

  // `signing_origin`: the one origin requests may go to (must be https). `ca_file`: the CA
  // bundle the portal's certificate is verified against; empty = the system's trust store.
  // Throws std::runtime_error when libcurl cannot be initialised.
  explicit PortalClient(std::string signing_origin = build::portal_origin,
                        std::string ca_file = build::portal_ca_file,
                        std::chrono::milliseconds timeout = default_timeout);
  ~PortalClient() override;
  PortalClient(const PortalClient&) = delete;
  PortalClient& operator=(const PortalClient&) = delete;

  // See PortalTransport::post. A refused origin fails before any connection; a token with
  // characters outside the token alphabet fails with std::invalid_argument before any
  // connection (it would end up in a header line). Safe to call from several threads at once:
  // every call uses its own connection.
  boost::json::object post(std::string_view origin, const boost::json::object& request,
                           const std::optional<std::string>& token) override;

 private:
  std::string signing_origin_;
  std::string ca_file_;
  std::chrono::milliseconds timeout_;
  // libcurl (and OpenSSL behind it) is set up at the first request, not at start: an agent
  // that never signs never pays for it.
  std::once_flag curl_ready_;
  bool curl_initialised_ = false;
};

// "OSTRIVEL-Agent/" followed by the operating system's name ("Darwin", "Linux" or "Windows").
std::string portal_user_agent();

}  // namespace lumivexora::signing
