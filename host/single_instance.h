#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace host {

// One host per user session. A second start hands its arguments (a pairing link, or nothing)
// to the running host over an owner-only local socket and ends; the running host gets them as
// `argumentsReceived`.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);

  // Either hands `arguments` to a running host (returns false: this process should end), or
  // becomes the running host (returns true). A socket left by a host that crashed is replaced.
  bool claim(const QStringList& arguments);

  // The socket in the user's runtime folder.
  static QString defaultSocketPath();

  // The most a second start may send.
  static constexpr qint64 kMaximumMessageBytes = 64 * 1024;

 signals:
  void argumentsReceived(const QStringList& arguments);

 private:
  bool handOff(const QStringList& arguments);
  void acceptConnections();

  QString socketPath_;
  QLocalServer* server_ = nullptr;
};

}  // namespace host
