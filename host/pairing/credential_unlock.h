#pragma once

#include <QObject>
#include <QString>

namespace host {

class AgentClient;
class HostPlatform;
struct HostConstants;
struct SigningStatus;

// The signing button of the window. It opens the portal's integration page, or, while the
// agent's credential store waits for the user's permission, asks the agent to unlock it.
class CredentialUnlock final : public QObject {
  Q_OBJECT

 public:
  struct Button {
    QString title;
    bool enabled = false;
    bool operator==(const Button&) const = default;
  };

  CredentialUnlock(const HostConstants& constants, HostPlatform& platform, AgentClient& client,
                   QObject* parent = nullptr);

  // The button pressed (openSigningSettings).
  void openSigningSettings();
  // The signing state of a ready agent: whether the store needs the user's permission.
  void setSigningStatus(const SigningStatus& signing);

  bool needsAccess() const { return needsAccess_; }
  bool inFlight() const { return inFlight_; }
  Button button() const;

 signals:
  void buttonChanged(const CredentialUnlock::Button& button);
  // The unlock failed: the line the signing row shows instead of the agent's.
  void failed(const QString& signingLine);
  // The unlock ended either way: a health poll shows the agent's new state.
  void refreshWanted();

 private:
  const HostConstants& constants_;
  HostPlatform& platform_;
  AgentClient& client_;
  bool needsAccess_ = false;
  bool inFlight_ = false;
};

}  // namespace host
