#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

namespace host {

class HandOffServer;

// One host per user session. A second start hands its arguments (a pairing link, or nothing)
// to the running host over a local socket in a folder only this user can use, and ends; the
// running host gets them as `argumentsReceived`. The running host holds a lock beside the
// socket for its whole life, so a start that cannot reach it at once keeps trying instead of
// becoming a second host. Both ends check that the other is a process of this user.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Either hands `arguments` to a running host (returns false: this process should end), or
  // becomes the running host (returns true). A socket left by a host that is gone is replaced.
  // Without a socket path the process becomes a host on its own.
  bool claim(const QStringList& arguments);
  // After a false `claim`: whether the running host took the arguments; false when it held its
  // lock but did not take them within 10 s.
  bool reachedRunningHost() const { return reachedRunningHost_; }

  // The socket in the user's runtime folder when that is sound (a folder of this user, closed
  // to everyone else), else in "lumivexora-agent-host" under the user's cache folder, made
  // owner-only and checked the same way; empty when neither is sound.
  static QString defaultSocketPath();

  // The most a second start may send.
  static constexpr qint64 kMaximumMessageBytes = qint64{64} * 1024;

 signals:
  void argumentsReceived(const QStringList& arguments);

 private:
  enum class HandOff { delivered, nobody, refused };
  HandOff handOff(const QByteArray& frame) const;
  // Takes the lock the running host holds; false while another process holds it.
  bool lock();

  QString socketPath_;
  int lockFd_ = -1;
  HandOffServer* server_ = nullptr;
  bool reachedRunningHost_ = false;
};

}  // namespace host
