#include "host/core/pairing_flow.h"

#include <utility>

#include "contract/agent_contract.hpp"
#include "host/core/documents.h"
#include "host/core/host_only_answer.h"
#include "host/core/pairing_link.h"
#include "host/core/texts.h"

namespace host::core {
namespace {

namespace path = lumivexora::contract::path;

// {"pairingToken":"<token>"}: a token has only letters, digits, "_" and "-".
std::string tokenBody(const std::string& token) {
  return "{\"pairingToken\":\"" + token + "\"}";
}

}  // namespace

PairingFlow::PairingFlow(const Settings& settings, AgentChannel& channel, Presenter& presenter)
    : settings_(settings), channel_(channel), presenter_(presenter) {}

PairingFlow::~PairingFlow() = default;

void PairingFlow::linksHandedOver(const std::vector<std::string>& links) {
  const std::optional<std::string> token = pairing_link::pairingToken(links);
  // Any other link is dropped without a word, and so is one while the preview is asked for or
  // the dialog is open. One that comes while a failed pairing's alert is open waits for the
  // alert to close: the user may already be retrying from the portal.
  if (!token || (inFlight_ && !alertOpen_)) return;
  pendingToken_ = *token;
  processPending();
}

void PairingFlow::agentReadiness(bool ready) {
  agentReady_ = ready;
  if (ready) processPending();
}

void PairingFlow::processPending() {
  if (!agentReady_ || inFlight_ || !pendingToken_ || stopped_) return;
  const std::string token = *std::exchange(pendingToken_, std::nullopt);
  inFlight_ = true;
  presenter_.showWindow();
  channel_.hostOnly(path::APP_PAIRING_PREVIEW, tokenBody(token),
                    [this, alive = std::weak_ptr<bool>(alive_), token](const AgentReply& reply) {
                      if (alive.lock()) previewArrived(token, reply);
                    });
}

void PairingFlow::previewArrived(const std::string& token, const AgentReply& reply) {
  if (stopped_) return;
  const HostOnlyAnswer answer = hostOnlyAnswer(reply, texts::kPairingFailed, settings_.agentPort);
  if (answer.error) {
    endWithAlert(*answer.error);
    return;
  }
  const std::optional<PairingPreview> preview = decodePairingPreview(*answer.body);
  if (!preview) {
    endWithAlert(texts::kPairingDamaged);
    return;
  }
  // The user may have closed the window while the preview was on its way.
  presenter_.showWindow();
  presenter_.confirm(texts::pairingConfirmation(*preview),
                     [this, alive = std::weak_ptr<bool>(alive_), token](bool confirmed) {
                       if (!alive.lock()) return;
                       if (!confirmed || stopped_) {
                         inFlight_ = false;
                         return;
                       }
                       channel_.hostOnly(path::APP_PAIRING_CONFIRM, tokenBody(token),
                                         [this, alive](const AgentReply& confirmation) {
                                           if (alive.lock()) confirmationArrived(confirmation);
                                         });
                     });
}

void PairingFlow::confirmationArrived(const AgentReply& reply) {
  if (stopped_) return;
  // The health check shows the new signing state, also behind the alert.
  if (refreshWanted_) refreshWanted_();
  const HostOnlyAnswer answer = hostOnlyAnswer(reply, texts::kPairingFailed, settings_.agentPort);
  if (answer.error) {
    endWithAlert(*answer.error);
  } else {
    inFlight_ = false;
  }
}

void PairingFlow::endWithAlert(const std::string& message) {
  // The pairing ends when the alert is closed, so alerts never pile up; a link that came
  // meanwhile (the last one) starts the next pairing then.
  alertOpen_ = true;
  presenter_.alert(texts::kPairingTitle, message, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    alertOpen_ = false;
    inFlight_ = false;
    processPending();
  });
}

}  // namespace host::core
