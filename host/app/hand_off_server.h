#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>

class QSocketNotifier;
class QTimer;

namespace host {

// The running host's end of the hand-off socket: it takes whole messages (a 32-bit big-endian
// length, then a JSON array of texts) from processes of this user only, and never stops
// listening. Connections it cannot serve (too many held at once, the descriptor limit reached,
// one that sends nothing in time) are closed with their bytes unread, which the sender sees as a
// reset and answers by trying again.
class HandOffServer final : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaximumMessageBytes = qint64{64} * 1024;
  static constexpr int kMaximumHeldConnections = 32;
  static constexpr int kMessageTimeoutMs = 3000;

  explicit HandOffServer(QObject* parent = nullptr);
  ~HandOffServer() override;

  // Binds and listens on `path` (owner-only), replacing whatever is there; false on failure.
  bool listen(const QString& path);

 signals:
  // Emitted from the event loop, never from inside the socket handling.
  void argumentsReceived(const QStringList& arguments);

 private:
  struct Held {
    int fd;
    QSocketNotifier* notifier;
    QDeadlineTimer deadline;
  };

  void acceptConnections();
  void hold(int fd);
  // True when the connection is done with (taken or refused), false while its message is
  // still on its way.
  bool takeMessage(int fd);
  // Closes the connection that has waited longest; false when none is held.
  bool shedOldest();
  void drop(const std::deque<Held>::iterator& held);
  void closeExpired();

  int listenFd_ = -1;
  QString path_;
  quint64 device_ = 0;  // the socket file bound here, removed at the end only while it is this one
  quint64 inode_ = 0;
  int spareFd_ = -1;  // given up to accept and close one connection when nothing else is free
  QSocketNotifier* listenNotifier_ = nullptr;
  QTimer* retryTimer_ = nullptr;  // listens again shortly when no descriptor could be freed
  QTimer* expiryTimer_ = nullptr;
  std::deque<Held> held_;  // oldest first
};

}  // namespace host
