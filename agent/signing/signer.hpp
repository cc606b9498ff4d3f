#pragma once

#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumivexora::signing {

// A certificate with a private key, as the CryptoPro listing shows it.
struct Certificate {
  std::string thumbprint;          // SHA-1, 40 upper-case hexadecimal digits
  std::string subject;             // as the tool prints it
  std::string issuer;              // as the tool prints it
  std::string validTo;             // as the tool prints it, e.g. "31/12/2026 23:59:59 UTC"
  std::string registrationNumber;  // OGRN or OGRNIP from the subject, or empty

  bool operator==(const Certificate&) const = default;
  // The five members in their order.
  boost::json::object to_json() const;
};

enum class Detached { no, yes };

// Makes signatures with the user's certificates; the signing service's seam.
class Signer {
 public:
  virtual ~Signer() = default;
  // The usable certificates, in the order the tool lists them. Throws SigningError.
  virtual std::vector<Certificate> certificates() = 0;
  // A CAdES signature of `content` (raw bytes) with the certificate `thumbprint`, detached or
  // with the content enclosed, verified before it is returned; standard Base64 with padding.
  // Throws SigningError.
  virtual std::string sign(std::string_view content, std::string_view thumbprint,
                           Detached detached) = 0;
};

// Exactly 40 characters of 0-9 and A-F.
bool is_thumbprint(std::string_view text);

// The signer this platform offers: CryptoPro's tools on Linux and macOS; null where background
// signing is not supported.
std::shared_ptr<Signer> make_platform_signer();

}  // namespace lumivexora::signing
