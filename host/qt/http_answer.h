#pragma once

class QNetworkReply;

// The one rule for what a finished reply amounts to, shared by every request the host makes
// (the agent's polls and app channel, the update server).
namespace host {

// The HTTP status the server answered with; 0 when no HTTP answer came.
int httpStatus(const QNetworkReply& reply);

// Whether the server answered with a status, decided from the status the reply carries: the
// answer's body, if any, is then the server's, whatever the status. Qt reports every answer of
// 400 or more as an error of its own (a 400 as ProtocolInvalidOperationError, a 409 as
// ContentConflictError, a 503 as ServiceUnavailableError, ...), so from 400 on the status is the
// answer (one cut short is still that answer: its body fails the caller's own checks); below 400
// an error means the exchange broke before the answer was whole (a connection closed mid-body, a
// time-out). Without a status: false.
bool serverAnsweredWithStatus(const QNetworkReply& reply);

}  // namespace host
