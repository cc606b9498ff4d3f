/*
 * Puts together the portal's JSON answers from fixed text and the caller's values. The preview and
 * the challenge share preview_members, so they describe the same pairing; the completed answer
 * spells out its own configuration. Values are inserted without escaping, so they must not contain
 * quotes, backslashes or control characters.
 */
#include "tests/support/app_pairing_answers.hpp"

#include "common/crypto.hpp"

namespace lumivexora::test::app_pairing {
namespace {

// The preview's members without the closing brace, so the challenge can extend it.
std::string preview_members(std::string_view owner_thumbprint, std::string_view expires_at) {
  // Not valid JSON on its own: it stops after the "expiresAt" value, and each caller adds what
  // follows and the closing brace.
  return R"({"id": "8c0e3f7a-1b2c-4d5e-9f60-718293a4b5c6", "organizationId": 42,)"
         R"( "organizationName": "ИП Сидоров", "inn": "770123456789", "environment": "production",)"
         R"( "certificateThumbprint": ")" +
         std::string(owner_thumbprint) +
         R"(", "settings": {"autoSign": false, "renewTrueApi": true, "renewSuz": true,)"
         R"( "autoPrepareFbs": false, "fiasId": null, "kpp": null}, "expiresAt": ")" +
         std::string(expires_at) + "\"";
}

}  // namespace

std::string preview_answer(std::string_view owner_thumbprint, std::string_view expires_at) {
  return preview_members(owner_thumbprint, expires_at) + "}";
}

std::string challenge_answer(std::string_view owner_thumbprint, std::string_view expires_at,
                             std::string_view device_id) {
  const std::string content = "Подключение агента";
  // The digest is computed from the same string that is sent as "content", so a changed text keeps
  // the two in step.
  return preview_members(owner_thumbprint, expires_at) + R"(, "deviceId": ")" +
         std::string(device_id) +
         R"(", "encoding": "utf16le", "controlId": "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b",)"
         R"( "content": ")" +
         content + R"(", "sha256": ")" + crypto::sha256_hex(content) + "\"}";
}

std::string complete_answer(std::string_view device_token, std::string_view owner_thumbprint,
                            std::string_view device_id) {
  // The id, organisation and environment repeat those in preview_members, so a change there is
  // needed here too. The settings stand directly in "config" here, not under "settings".
  return R"({"token": ")" + std::string(device_token) +
         R"(", "config": {"id": "8c0e3f7a-1b2c-4d5e-9f60-718293a4b5c6", "organizationId": 42,)"
         R"( "organizationName": "ИП Сидоров", "environment": "production",)"
         R"( "certificateThumbprint": ")" +
         std::string(owner_thumbprint) + R"(", "deviceId": ")" + std::string(device_id) +
         R"(", "autoSign": false, "renewTrueApi": true, "renewSuz": true,)"
         R"( "autoPrepareFbs": false, "fiasId": null, "kpp": null,)"
         R"( "controlRevision": 1, "signingEnabled": true, "enabled": true}})";
}

}  // namespace lumivexora::test::app_pairing
