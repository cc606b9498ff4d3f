#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

namespace host {

class HandOffServer;

// One host per user. A second start hands its arguments (a pairing link, or nothing) to the
// running host over a local socket in a folder only this user can use, and ends; the running
// host gets them as `argumentsReceived`. The running host listens, and holds a lock beside the
// socket for its whole life, in each of its places: the session's runtime folder and a folder of
// the user's home that every start finds whatever its environment. So a start never becomes a
// second host: one that cannot reach the running host at once keeps trying, and one that cannot
// take a lock gives up. Both ends check that the other is a process of this user.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  // The sockets of the places, the first tried first; an empty path stands for a place that is
  // not sound, and no start then becomes the host.
  explicit SingleInstance(QStringList socketPaths = defaultSocketPaths(),
                          QObject* parent = nullptr);
  explicit SingleInstance(const QString& socketPath, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Either hands `arguments` to a running host (returns false: this process should end), or
  // becomes the running host (returns true). A socket left by a host that is gone is replaced.
  bool claim(const QStringList& arguments);

  // Why a `claim` returned false.
  enum class Outcome {
    handedOver,    // the running host took the arguments
    notAnswering,  // a host holds its lock but did not take them within 10 s
    linkTooLong,   // a host runs, and the arguments are more than it takes
    noSoundPlace,  // no place of this user's own for the lock (or a lock that cannot be made)
  };
  Outcome outcome() const { return outcome_; }
  bool reachedRunningHost() const { return outcome_ == Outcome::handedOver; }

  // The user's runtime folder when that is sound (a folder of this user, closed to everyone
  // else): XDG_RUNTIME_DIR, else the folder the login manager makes for this user; then
  // "lumivexora-agent-host" in the cache folder of the user's home, made owner-only and checked
  // the same way (empty when it is not sound).
  static QStringList defaultSocketPaths();

 signals:
  void argumentsReceived(const QStringList& arguments);

 private:
  enum class HandOff { delivered, nobody, refused };
  HandOff handOff(const QString& socketPath, const QByteArray& frame) const;
  enum class Lock { taken, held, unusable };
  // Takes the locks of every place, or none.
  Lock lock();

  QStringList socketPaths_;
  QList<int> lockFds_;
  QList<HandOffServer*> servers_;
  Outcome outcome_ = Outcome::notAnswering;
};

}  // namespace host
