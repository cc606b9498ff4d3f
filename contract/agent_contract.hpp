#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// What the print agent and the tray host agree on: the agent's environment, its port rule, the
// paths and headers of its HTTP API and the signing codes the host acts on. Written for both
// programs to include (target lumivexora_contract); they still meet only over HTTP on the
// loopback interface. Plain C++20 without any library, so either can take it in whole.
namespace lumivexora::contract {

// The agent's environment. The host starts the agent with its own environment plus the secret.
inline constexpr char HOST_VARIABLE[] = "LUMIVEXORA_PRINT_HOST";
inline constexpr char PORT_VARIABLE[] = "LUMIVEXORA_PRINT_PORT";
inline constexpr char DATA_DIR_VARIABLE[] = "LUMIVEXORA_PRINT_DATA_DIR";
inline constexpr char ALLOWED_ORIGINS_VARIABLE[] = "LUMIVEXORA_ALLOWED_ORIGINS";
// The per-launch secret of the host; unset or empty keeps the host-only routes closed.
inline constexpr char APP_SECRET_VARIABLE[] = "OSTRIVEL_APP_SECRET";

// The port the agent listens on when PORT_VARIABLE is unset.
inline constexpr std::uint16_t DEFAULT_PORT = 43127;

// A port as PORT_VARIABLE gives it: decimal digits only (no sign), with ASCII blanks around them
// allowed, 0 to 65535. nullopt for anything else. 0 lets the system pick a free port, which only
// the agent itself then knows.
constexpr std::optional<std::uint16_t> parse_port(std::string_view text) noexcept {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The agent's port for the value of PORT_VARIABLE (nullopt: unset): DEFAULT_PORT when unset,
// else parse_port. nullopt means the value is no port; the agent then refuses to start.
constexpr std::optional<std::uint16_t> agent_port(std::optional<std::string_view> value) noexcept {
  return value ? parse_port(*value) : std::optional<std::uint16_t>(DEFAULT_PORT);
}

// The paths of the agent's HTTP API, compared exactly (letter case included).
namespace path {
inline constexpr char HEALTH[] = "/v1/health";
inline constexpr char PRINTERS[] = "/v1/printers";
// Followed by the job id.
inline constexpr char JOBS_PREFIX[] = "/v1/jobs/";
inline constexpr char SIGNING_STATUS[] = "/v1/signing/status";
inline constexpr char SIGNING_CERTIFICATES[] = "/v1/signing/certificates";
inline constexpr char SIGNING_PAIR[] = "/v1/signing/pair";
inline constexpr char SIGNING_SETTINGS[] = "/v1/signing/settings";
inline constexpr char SIGNING_PAUSE[] = "/v1/signing/pause";
// Host-only: they need APP_SECRET_HEADER.
inline constexpr char APP_RESUME[] = "/v1/app/resume";
inline constexpr char APP_UNLOCK_CREDENTIALS[] = "/v1/app/unlock-credentials";
inline constexpr char APP_PAIRING_PREVIEW[] = "/v1/app/pairing-preview";
inline constexpr char APP_PAIRING_CONFIRM[] = "/v1/app/pairing-confirm";
// The browser relay: its page, and the requests that page forwards.
inline constexpr char RELAY_PAGE[] = "/v1/browser";
inline constexpr char RELAY_REQUEST[] = "/v1/browser/request";
}  // namespace path

// The host's secret on its host-only requests, equal to APP_SECRET_VARIABLE of the agent.
inline constexpr char APP_SECRET_HEADER[] = "X-Ostrivel-App";
// The relay page's window capability on its requests.
inline constexpr char RELAY_CAPABILITY_HEADER[] = "X-Ostrivel-Bridge";

// Codes of the signing status (member `code`) that the host acts on.
namespace signing_code {
// The credential store needs the user's permission: the host offers to grant it.
inline constexpr char KEYCHAIN_LOCKED[] = "keychain_locked";
}  // namespace signing_code

}  // namespace lumivexora::contract
