#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The agent's answers as the host reads them. A document that lacks a required member or has a
// member of the wrong type does not decode at all; members not listed are ignored. Every text is
// bounded and kept on one line (outside_text.h); the version only bounded, since it is compared.
namespace host::core {

struct SigningStatus {
  bool configured = false;
  bool enabled = false;
  std::optional<std::string> code;
  std::string message;
  std::optional<std::string> organizationName;
  std::optional<bool> autoSign;
  std::optional<bool> renewTrueApi;
  std::optional<bool> renewSuz;
  std::optional<bool> autoPrepareFbs;
};

struct AgentHealth {
  bool ok = false;
  std::string name;
  std::string version;
  std::string platform;
  std::string architecture;
  std::string deviceId;
  std::vector<std::string> formats;
  std::optional<SigningStatus> signing;  // absent or null in the document
};

struct Printer {
  std::string name;
  bool isDefault = false;
  // Beyond the agent's required members: the queue's state when the agent reports it.
  std::optional<std::string> state;  // "idle", "printing", "stopped"
  std::optional<bool> acceptingJobs;

  bool operator==(const Printer&) const = default;
};

struct PrintersResponse {
  bool ok = false;
  std::vector<Printer> printers;
};

struct PairingPreview {
  std::string organizationName;
  std::string inn;
  std::string environment;
  std::string certificateThumbprint;
  std::string certificateSubject;
  std::string certificateValidTo;
  bool autoSign = false;
  bool renewTrueApi = false;
  bool renewSuz = false;
  bool autoPrepareFbs = false;
  std::optional<std::string> fiasId;
  std::optional<std::string> kpp;
};

std::optional<AgentHealth> decodeAgentHealth(std::string_view body);
std::optional<PrintersResponse> decodePrintersResponse(std::string_view body);
std::optional<PairingPreview> decodePairingPreview(std::string_view body);
// The message of a refusal ({"ok":false,"code":…,"error":…}): the `error` member when the body
// is a JSON object whose `error` is a text that is not empty; absent otherwise.
std::optional<std::string> decodeAgentError(std::string_view body);
// The texts of a JSON array of texts (a hand-off's arguments); absent for anything else.
std::optional<std::vector<std::string>> decodeTexts(std::string_view body);

}  // namespace host::core
