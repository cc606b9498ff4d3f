#include "host/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

namespace host {
namespace {

constexpr int kHandOffTimeoutMs = 3000;

QByteArray encode(const QStringList& arguments) {
  const QByteArray json =
      QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
  QByteArray frame;
  QDataStream(&frame, QIODevice::WriteOnly) << static_cast<quint32>(json.size());
  return frame + json;
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

QString SingleInstance::defaultSocketPath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder + QStringLiteral("/lumivexora-agent-host.socket");
}

bool SingleInstance::claim(const QStringList& arguments) {
  // The usual case, a running host, needs no lock: a storm of links from the desktop would
  // otherwise queue up behind it.
  if (handOff(arguments)) return false;

  // Two starts at the same moment must not both become the host.
  QLockFile lock(socketPath_ + QStringLiteral(".lock"));
  lock.setStaleLockTime(10000);
  lock.tryLock(kHandOffTimeoutMs);

  if (handOff(arguments)) return false;

  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Nobody answered: whatever socket file is there belongs to a host that is gone.
  QLocalServer::removeServer(socketPath_);
  if (!server_->listen(socketPath_)) {
    // Without the socket the host still runs; only later starts cannot reach it.
    return true;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
  return true;
}

bool SingleInstance::handOff(const QStringList& arguments) {
  if (!QFileInfo::exists(socketPath_)) return false;
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(kHandOffTimeoutMs)) return false;
  socket.write(encode(arguments));
  if (!socket.waitForBytesWritten(kHandOffTimeoutMs)) return false;
  // The running host closes the connection once it has the message.
  socket.waitForDisconnected(kHandOffTimeoutMs);
  return true;
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    auto* timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
    timeout->start(kHandOffTimeoutMs);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() < 4) return;
      quint32 length = 0;
      QDataStream(socket->peek(4)) >> length;
      if (length > kMaximumMessageBytes) {
        socket->abort();
        return;
      }
      if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
      socket->read(4);
      const QJsonDocument document = QJsonDocument::fromJson(socket->read(length));
      socket->disconnectFromServer();
      if (!document.isArray()) return;
      QStringList arguments;
      for (const QJsonValue& value : document.array()) {
        if (!value.isString()) return;
        arguments << value.toString();
      }
      emit argumentsReceived(arguments);
    });
  }
}

}  // namespace host
