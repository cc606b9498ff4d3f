/*
 * Chooses what the signing button does and how it looks from two flags. The code passed to
 * setSigningCode sets whether access is needed; a press then either opens the portal or sends one
 * unlock request, and the reply ends the wait, shows a failure and asks for a refresh. Title and
 * state are derived afresh from both flags after a change.
 */
#include "host/core/credential_unlock.h"

#include "contract/agent_contract.hpp"
#include "host/core/host_only_answer.h"
#include "host/core/texts.h"

namespace host::core {

namespace contract = lumivexora::contract;

CredentialUnlock::CredentialUnlock(const Settings& settings, AgentChannel& channel,
                                   Presenter& presenter, Platform& platform)
    : settings_(settings), channel_(channel), presenter_(presenter), platform_(platform) {}

CredentialUnlock::~CredentialUnlock() = default;

void CredentialUnlock::showButton() {
  // The wait comes first: a signing code arriving during the request redraws the button but leaves
  // it waiting.
  presenter_.showSigningButton(texts::signingButton(inFlight_ ? texts::SigningButton::waiting
                                                    : needsAccess_
                                                        ? texts::SigningButton::allowAccess
                                                        : texts::SigningButton::openPortal));
}

void CredentialUnlock::setSigningCode(const std::optional<std::string>& code) {
  // An absent code compares unequal, so it leads to the portal.
  needsAccess_ = code == contract::signing_code::KEYCHAIN_LOCKED;
  showButton();
}

void CredentialUnlock::pressed() {
  if (!needsAccess_) {
    platform_.openUrl(settings_.portalUrl + "/app?view=integration");
    return;
  }
  if (inFlight_) return;
  inFlight_ = true;
  showButton();
  channel_.hostOnly(contract::path::APP_UNLOCK_CREDENTIALS, "{}",
                    [this, alive = std::weak_ptr<bool>(alive_)](const AgentReply& reply) {
                      // The reply can outlive this object; the weak pointer lets it notice that
                      // before touching a member.
                      if (!alive.lock()) return;
                      inFlight_ = false;
                      // At once, not only after the next ready poll: an agent that went away
                      // meanwhile must not leave the button waiting.
                      showButton();
                      const HostOnlyAnswer answer =
                          hostOnlyAnswer(reply, texts::kUnlockFailed, settings_.agentPort);
                      if (answer.error)
                        presenter_.showSigningLine(texts::signingFailure(*answer.error));
                      // needsAccess_ is left alone here, even after a success: the next
                      // setSigningCode decides it.
                      if (refreshWanted_) refreshWanted_();
                    });
}

}  // namespace host::core
