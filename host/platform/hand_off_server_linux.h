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
// one that sends nothing in time, a message it refuses) are reset, which the sender answers by
// trying again; one whose message was taken ends in order.
class HandOffServer final : public QObject {
  Q_OBJECT

 public:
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
    QByteArray bytes;  // the message so far
  };

  enum class Progress { waiting, taken, refused };

  void acceptConnections();
  void hold(int fd);
  // Reads what the connection holds now into `bytes`: the message once it is whole (taken),
  // still on its way (waiting: nothing is left unread, so the notifier stays quiet until more
  // comes), or never to be taken (refused: too long, garbage, or the sender gave up).
  Progress takeMessage(int fd, QByteArray& bytes);
  // Closes a connection whose message was taken (an orderly end), or any other (a reset, which
  // the sender takes for "try again").
  static void close(int fd, Progress progress);
  // Closes the connection that has waited longest; false when none is held.
  bool shedOldest();
  void drop(const std::deque<Held>::iterator& held, Progress progress = Progress::refused);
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
