#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The agent's answers as the host reads them. A document that lacks a required member or has a
// member of the wrong type does not decode at all; members not listed are ignored.
namespace host {

struct SigningStatus {
  bool configured = false;
  bool enabled = false;
  std::optional<QString> code;
  QString message;
  std::optional<QString> organizationName;
  std::optional<bool> autoSign;
  std::optional<bool> renewTrueApi;
  std::optional<bool> renewSuz;
  std::optional<bool> autoPrepareFbs;
};

struct AgentHealth {
  bool ok = false;
  QString name;
  QString version;
  QString platform;
  QString architecture;
  QString deviceId;
  QList<QString> formats;
  std::optional<SigningStatus> signing;  // absent or null in the document
};

struct Printer {
  QString name;
  bool isDefault = false;
  // Beyond the agent's required members: the queue's state when the agent reports it.
  std::optional<QString> state;  // "idle", "printing", "stopped"
  std::optional<bool> acceptingJobs;

  bool operator==(const Printer&) const = default;
};

struct PrintersResponse {
  bool ok = false;
  QList<Printer> printers;
};

struct PairingFunctions {
  bool autoSign = false;
  bool renewTrueApi = false;
  bool renewSuz = false;
  bool autoPrepareFbs = false;
  std::optional<QString> fiasId;
  std::optional<QString> kpp;
};

struct PairingPreview {
  QString organizationName;
  QString inn;
  QString environment;
  QString certificateThumbprint;
  QString certificateSubject;
  QString certificateValidTo;
  PairingFunctions settings;
};

std::optional<AgentHealth> decodeAgentHealth(const QByteArray& body);
std::optional<PrintersResponse> decodePrintersResponse(const QByteArray& body);
std::optional<PairingPreview> decodePairingPreview(const QByteArray& body);
// The message of a refusal ({"ok":false,"code":…,"error":…}): the `error` member when the body
// is a JSON object whose `error` is a text that is not empty; absent otherwise.
std::optional<QString> decodeAgentError(const QByteArray& body);

}  // namespace host
