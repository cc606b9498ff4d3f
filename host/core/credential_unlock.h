#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/core/agent_channel.h"
#include "host/core/platform.h"
#include "host/core/presenter.h"
#include "host/core/settings.h"

// The window's signing button (openSigningSettings): it opens the portal's integration page, or,
// while the agent's credential store waits for the user's permission, asks the agent to unlock
// it. It keeps the button's title and state.
namespace host::core {

class CredentialUnlock {
 public:
  CredentialUnlock(const Settings& settings, AgentChannel& channel, Presenter& presenter,
                   Platform& platform);
  ~CredentialUnlock();

  // The unlock ended either way: a health poll shows the agent's new state.
  void onRefreshWanted(std::function<void()> refresh) { refreshWanted_ = std::move(refresh); }

  void pressed();
  // The signing state of a ready agent: its `code` says whether the store needs the permission.
  void setSigningCode(const std::optional<std::string>& code);

 private:
  void showButton();

  const Settings& settings_;
  AgentChannel& channel_;
  Presenter& presenter_;
  Platform& platform_;
  std::function<void()> refreshWanted_;
  bool needsAccess_ = false;
  bool inFlight_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace host::core
