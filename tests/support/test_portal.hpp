#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivexora::test {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// One request as the portal saw it.
struct PortalRequest {
  std::string method;
  std::string target;     // path and query, e.g. "/api/ostrivel-agent"
  HeaderLines headers;    // in arrival order, names as sent
  std::string body;       // raw bytes
  bool answered = false;  // the whole answer was written before the client went away

  // Value of the first header with this name (case-insensitive), "" when absent.
  std::string header(std::string_view name) const;
};

// What the scripted portal answers.
struct PortalAnswer {
  unsigned status = 200;
  HeaderLines headers;  // Content-Length and "Connection: close" are added by the portal
  std::string body;
  std::size_t repeat = 1;  // the body is sent this many times back to back (large answers)
  std::chrono::milliseconds delay{0};  // wait before anything of the answer is sent

  // A JSON answer: "Content-Type: application/json" and the body as given.
  static PortalAnswer json(std::string body, unsigned status = 200);
};

using PortalHandler = std::function<PortalAnswer(const PortalRequest&)>;

class TestPortalServer;  // the server behind TestPortal

// The names the server certificate carries.
enum class CertificateNames {
  loopback,   // IP:127.0.0.1 and DNS:localhost
  elsewhere,  // only DNS:portal.invalid (a host-name mismatch on loopback)
};

// A real HTTPS server on 127.0.0.1 (ephemeral port, one thread) standing in for the portal or
// any other HTTPS host. At start it makes its own certificate authority and a server
// certificate signed by it; clients trust it through ca_file(). Each connection carries one
// request; the handler (called on the server thread) scripts the answer and every request is
// recorded. Throws std::runtime_error when it cannot start.
//
//   TestPortal portal([](const PortalRequest&) { return PortalAnswer::json("{\"ok\": true}"); });
//   PortalClient client(portal.origin(), portal.ca_file().string());
class TestPortal {
 public:
  explicit TestPortal(PortalHandler handler, CertificateNames names = CertificateNames::loopback);
  ~TestPortal();
  TestPortal(const TestPortal&) = delete;
  TestPortal& operator=(const TestPortal&) = delete;

  unsigned short port() const;
  // "https://127.0.0.1:<port>".
  std::string origin() const;
  // PEM file of the portal's certificate authority, valid while the portal lives.
  const std::filesystem::path& ca_file() const;
  std::string ca_pem() const;
  // Base64 SHA-256 of the server key's SubjectPublicKeyInfo, the form Chromium's
  // --ignore-certificate-errors-spki-list takes.
  std::string spki_sha256_base64() const;

  void set_handler(PortalHandler handler);
  // Requests seen so far, oldest first.
  std::vector<PortalRequest> requests() const;
  // TCP connections accepted so far, whether or not a request followed.
  std::size_t connections() const;
  // Waits until no connection is being served; false when that takes longer than `limit`.
  bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::unique_ptr<TestPortalServer> server_;
};

}  // namespace lumivexora::test
