#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "host/agent/agent_documents.h"

// The portal's pairing link and the texts of its confirmation; no widgets here.
namespace host::pairing_link {

// The pairing token of the one link in `urls` when it has exactly the form
// "ostrivel://connect?pairingToken=<64 of A-Z a-z 0-9 _ ->" (scheme and host in any letter case,
// path empty or "/", no user, password, port or fragment, no other query item); nullopt for
// anything else, including several links.
std::optional<QString> pairingToken(const QList<QUrl>& urls);
std::optional<QString> pairingToken(const QUrl& url);

// The confirmation dialog's question, and its informative text: organisation, INN and
// environment, the certificate, the functions with their markers, and the place of withdrawal
// when FBS documents are prepared; lines joined by single line feeds.
QString confirmationQuestion();
QString confirmationText(const PairingPreview& preview);

}  // namespace host::pairing_link
