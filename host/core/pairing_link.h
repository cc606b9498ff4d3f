#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The portal's pairing link: "ostrivel://connect?pairingToken=<64 of A-Z a-z 0-9 _ ->".
namespace host::core::pairing_link {

// The token of `link` when it has exactly that form: scheme and host in any letter case, path
// empty or "/", no user, password, port or fragment, exactly one query item whose name, once
// percent-decoded, is "pairingToken" (letter case matters) and whose decoded value is the token;
// nullopt for anything else, also for text that is no well-formed link.
std::optional<std::string> pairingToken(std::string_view link);
// The token of the one link in `links`; nullopt with any other number of them.
std::optional<std::string> pairingToken(const std::vector<std::string>& links);

}  // namespace host::core::pairing_link
