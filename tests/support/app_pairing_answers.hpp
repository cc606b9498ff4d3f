#pragma once

#include <string>
#include <string_view>

// The portal's answers to an app pairing for organisation 42 ("ИП Сидоров", production), whose
// owner certificate is `owner_thumbprint`, with signing switched on at revision 1. Shared by the
// agent's and the host's end-to-end tests so both pair against the same portal.
namespace lumivexora::test::app_pairing {

// "pairing_preview": the pairing's description, valid until `expires_at`.
std::string preview_answer(std::string_view owner_thumbprint, std::string_view expires_at);
// "pairing_challenge": the preview plus the content the owner signs for `device_id`.
std::string challenge_answer(std::string_view owner_thumbprint, std::string_view expires_at,
                             std::string_view device_id);
// "pairing_complete": the device token and the configuration the agent adopts.
std::string complete_answer(std::string_view device_token, std::string_view owner_thumbprint,
                            std::string_view device_id);

}  // namespace lumivexora::test::app_pairing
