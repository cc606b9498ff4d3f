/*
 * Holds the signer code that needs no signing tool: a certificate's JSON form, the thumbprint
 * check and the compile-time choice of signer.
 */
#include "agent/signing/signer.hpp"

#include <algorithm>

#include "agent/signing/cryptopro_signer.hpp"
#include "common/ascii.hpp"

namespace lumivexora::signing {

boost::json::object Certificate::to_json() const {
  return {{"thumbprint", thumbprint},
          {"subject", subject},
          {"issuer", issuer},
          {"validTo", validTo},
          {"registrationNumber", registrationNumber}};
}

// Lower-case "a" to "f" fails, so text in that form must be upper-cased first.
bool is_thumbprint(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return ascii::is_digit(c) || (c >= 'A' && c <= 'F');
         });
}

std::shared_ptr<Signer> make_platform_signer() {
#if defined(__linux__) || defined(__APPLE__)
  return std::make_shared<CryptoProSigner>();
#else
  // SigningCore::supported() reports false on this null.
  return nullptr;
#endif
}

}  // namespace lumivexora::signing
