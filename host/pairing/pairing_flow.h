#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace host {

class AgentClient;
class AgentMonitor;
class WindowPresenter;
struct PairingPreview;

// A pairing link from the portal, from its arrival to the agent's answer: the preview the agent
// fetches, the user's confirmation, the confirmation request, and the alert when any step fails.
// One pairing at a time. A link while the preview is asked for or the dialog is open is dropped;
// one while a failed pairing's alert is open waits (the latest one) and starts the next pairing
// when the alert is closed.
class PairingFlow final : public QObject {
  Q_OBJECT

 public:
  PairingFlow(AgentClient& client, const AgentMonitor& monitor, WindowPresenter& presenter,
              QObject* parent = nullptr);

  // Links handed over by the desktop (openURLs): only a pairing link counts.
  void openURLs(const QList<QUrl>& urls);
  // Starts the pairing of the waiting link once the agent is ready (processPendingPairing).
  void processPending();
  // At shutdown: nothing more is started or shown.
  void stop() { stopped_ = true; }

  bool inFlight() const { return inFlight_; }
  // The token of the link that waits for a ready agent or the end of a pairing.
  const std::optional<QString>& pendingToken() const { return pendingToken_; }

 signals:
  // The agent's state may have changed (the confirmation went out): a health poll shows it.
  void refreshWanted();

 private:
  void showConfirmation(const QString& token, const PairingPreview& preview);
  // Shows the pairing's alert; the pairing ends when it is closed.
  void endWithAlert(const QString& message);

  AgentClient& client_;
  const AgentMonitor& monitor_;
  WindowPresenter& presenter_;
  std::optional<QString> pendingToken_;
  bool inFlight_ = false;
  // The alert of a failed pairing is open: a link now waits in `pendingToken_`.
  bool alertOpen_ = false;
  bool stopped_ = false;
};

}  // namespace host
