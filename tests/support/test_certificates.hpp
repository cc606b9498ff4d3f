#pragma once

#include <string>

// Throw-away TLS credentials for the loopback HTTPS servers of the tests (libcrypto only, so the
// Qt host tests can use it without the rest of the test helpers).
namespace lumivexora::test {

struct TestCertificates {
  std::string ca_pem;              // a new certificate authority, the one the clients trust
  std::string server_pem;          // the server's certificate, signed by that authority
  std::string server_key_pem;      // its private key (P-256)
  std::string server_spki_sha256;  // SHA-256 of the server's public key (DER), raw bytes
};

// A certificate authority named `ca_name` and a server certificate named `server_name` for
// `subject_alt_names` ("DNS:localhost,IP:127.0.0.1"), valid from an hour ago for a week.
// Throws std::runtime_error.
TestCertificates make_test_certificates(const char* ca_name, const char* server_name,
                                        const char* subject_alt_names);

}  // namespace lumivexora::test
