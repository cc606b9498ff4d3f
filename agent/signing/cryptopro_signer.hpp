#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/signing/signer.hpp"
#include "common/process.hpp"

namespace lumivexora::signing {

// The certificates with a private key in the output of "certmgr -list". A block in an
// unexpected shape yields no certificate. Never fails.
std::vector<Certificate> parse_certificates(std::string_view listing);

// Signs with CryptoPro CSP's command-line tools `certmgr` and `csptest`, in silent mode: no PIN,
// no dialog, no key material in the agent. Keeps no state between calls and takes no lock; the
// caller runs one call at a time. POSIX systems only (cryptopro_signer_posix.cpp): the tools
// live under /opt/cprocsp.
class CryptoProSigner final : public Signer {
 public:
  struct Options {
    // Where the tools are looked for, in order.
    std::vector<std::filesystem::path> tool_folders = {"/opt/cprocsp/bin",
                                                       "/opt/cprocsp/bin/amd64"};
    // How long one tool run may take.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Where the per-call work folder is made; empty = the system's temporary folder.
    std::filesystem::path work_root;
    // Runs a tool; empty = run_command with `timeout`. Must throw CommandTimeout on time-out.
    CommandRunner runner;
  };

  CryptoProSigner();
  explicit CryptoProSigner(Options options);

  // Runs "certmgr -list -store uMy". Throws SigningError ("cryptopro_missing", "key_unavailable",
  // "pin_required"); a tool that cannot be started at all throws std::system_error.
  std::vector<Certificate> certificates() override;

  // Lists the certificates, signs in a private work folder (removed on every path), checks the
  // signature's size (128 to 75000 bytes) and verifies it. Throws SigningError
  // ("invalid_certificate", "key_unavailable", "cryptopro_missing", "pin_required",
  // "signing_failed"); std::system_error when a tool cannot be started or the work folder not
  // made.
  std::string sign(std::string_view content, std::string_view thumbprint,
                   Detached detached) override;

  // Full path of a tool: the first tool folder holding an executable regular file of that name.
  // Throws SigningError "cryptopro_missing".
  std::filesystem::path executable(std::string_view name) const;

 private:
  std::string run(const std::vector<std::string>& arguments) const;

  Options options_;
};

}  // namespace lumivexora::signing
