#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

// The relay window's page: its HTML and the policy that confines it.
namespace lumivexora::signing {

// Compact JSON in which "<", ">", "&", U+2028 and U+2029 are written as \u escapes, so the text
// can sit inside a <script> element without any value closing it. Never fails.
std::string script_safe_json(const boost::json::value& value);

// The relay page with `script_nonce` on its one style block and its one script, and
// `session_json` (already script-safe) as the script's session constant. The script posts the
// portal's requests to `request_path` with the capability in the header `capability_header`.
// Never fails.
std::string relay_page_html(std::string_view script_nonce, std::string_view session_json,
                            std::string_view request_path, std::string_view capability_header);

// The page's Content-Security-Policy for that nonce.
std::string relay_page_policy(std::string_view script_nonce);

}  // namespace lumivexora::signing
