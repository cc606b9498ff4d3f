/*
 * Picks the platform's credential store at compile time, so only that platform's headers are
 * pulled in, and throws where there is none.
 */
#include "agent/signing/credentials/credential_store.hpp"

#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"

#if defined(__APPLE__)
#include "agent/signing/credentials/keychain_api.hpp"
#include "agent/signing/credentials/mac_keychain.hpp"
#elif defined(__linux__)
#include "agent/signing/credentials/linux_credentials.hpp"
#endif

namespace lumivexora::signing {

std::unique_ptr<CredentialStore> make_credential_store(const std::string& device_id) {
#if defined(__APPLE__)
  // The API object is the shared one, so every store made here takes the same lock around the
  // process-wide interaction flag.
  return std::make_unique<MacKeychain>(device_id, system_keychain_api());
#elif defined(__linux__)
  return std::make_unique<LinuxCredentials>(device_id);
#else
  (void)device_id;
  throw SigningError("На этой платформе фоновая подпись пока не поддерживается",
                     SigningCode::unsupported_platform);
#endif
}

}  // namespace lumivexora::signing
