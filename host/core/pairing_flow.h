#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/agent_channel.h"
#include "host/core/presenter.h"
#include "host/core/settings.h"

// A pairing link from the portal, from its arrival to the agent's answer: the preview the agent
// fetches, the user's confirmation, the confirmation request, and the alert when any step fails.
// One pairing at a time. A link while the preview is asked for or the dialog is open is dropped;
// one while a failed pairing's alert is open waits (the latest one) and starts the next pairing
// when the alert is closed.
namespace host::core {

class PairingFlow {
 public:
  PairingFlow(const Settings& settings, AgentChannel& channel, Presenter& presenter);
  ~PairingFlow();

  // The agent's state may have changed (the confirmation went out): a health poll shows it.
  void onRefreshWanted(std::function<void()> refresh) { refreshWanted_ = std::move(refresh); }

  // Links handed over by the desktop (openURLs): only a pairing link counts.
  void linksHandedOver(const std::vector<std::string>& links);
  // Whether the agent is ready now (every status change); a waiting link starts once it is.
  void agentReadiness(bool ready);
  // At shutdown: nothing more is started or shown.
  void stop() { stopped_ = true; }

 private:
  void processPending();
  void previewArrived(const std::string& token, const AgentReply& reply);
  void confirmationArrived(const AgentReply& reply);
  // Shows the pairing's alert; the pairing ends when it is closed.
  void endWithAlert(const std::string& message);

  const Settings& settings_;
  AgentChannel& channel_;
  Presenter& presenter_;
  std::function<void()> refreshWanted_;
  std::optional<std::string> pendingToken_;
  bool agentReady_ = false;
  bool inFlight_ = false;
  // The alert of a failed pairing is open: a link now waits in `pendingToken_`.
  bool alertOpen_ = false;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace host::core
