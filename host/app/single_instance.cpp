#include "host/app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "host/app/hand_off_server.h"

namespace host {
namespace {

constexpr int kHandOffTimeoutMs = 3000;
// How long a start keeps trying to reach a running host that holds its lock.
constexpr int kReachTimeoutMs = 10000;
constexpr int kRetryPauseMs = 50;
constexpr const char* kSocketName = "/lumivexora-agent-host.socket";

static_assert(SingleInstance::kMaximumMessageBytes == HandOffServer::kMaximumMessageBytes);

QByteArray encode(const QStringList& arguments) {
  const QByteArray json =
      QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
  QByteArray frame;
  QDataStream(&frame, QIODevice::WriteOnly) << static_cast<quint32>(json.size());
  return frame + json;
}

// A folder (not a link to one) of this user that nobody else may enter.
bool isPrivateFolder(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString cacheFolder() {
  const QString configured = qEnvironmentVariable("XDG_CACHE_HOME");
  if (QDir::isAbsolutePath(configured)) return QDir::cleanPath(configured);
  return QDir::homePath() + QStringLiteral("/.cache");
}

bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
  while (true) {
    pollfd wait{fd, events, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(deadline.remainingTime()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  // The socket goes before the lock, so no start finds the lock free and the socket still there.
  delete server_;
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::defaultSocketPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
    return QDir::cleanPath(runtime) + QLatin1String(kSocketName);
  }
  // Never the shared temporary folder: another user could listen there first.
  const QString cache = cacheFolder();
  const QString folder = cache + QStringLiteral("/lumivexora-agent-host");
  QDir().mkpath(cache);
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  if (isPrivateFolder(folder)) return folder + QLatin1String(kSocketName);
  qWarning(
      "agent-host: neither the runtime folder nor %s is a private folder of this user; "
      "running without the single-instance socket",
      qPrintable(folder));
  return {};
}

bool SingleInstance::claim(const QStringList& arguments) {
  if (socketPath_.isEmpty()) return true;
  const QByteArray frame = encode(arguments);
  const QDeadlineTimer deadline(kReachTimeoutMs);
  // The usual case, a running host, needs no lock: a storm of links from the desktop would
  // otherwise queue up behind it.
  while (true) {
    if (handOff(frame) == HandOff::delivered) {
      reachedRunningHost_ = true;
      return false;
    }
    // Free only when no host runs (the system lets go of it when a host ends, however it ends):
    // whatever socket file is there then belongs to a host that is gone.
    if (lock()) break;
    if (deadline.hasExpired()) return false;
    QThread::msleep(kRetryPauseMs);
  }
  server_ = new HandOffServer(this);
  connect(server_, &HandOffServer::argumentsReceived, this, &SingleInstance::argumentsReceived);
  // Without the socket the host still runs; only later starts cannot reach it.
  if (!server_->listen(socketPath_)) {
    qWarning("agent-host: cannot listen on %s: %s", qPrintable(socketPath_), std::strerror(errno));
  }
  return true;
}

bool SingleInstance::lock() {
  const int fd = ::open(QFile::encodeName(socketPath_ + QStringLiteral(".lock")).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // A lock that cannot be made cannot be held by another host either.
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // Close-on-exec: the agent must never hold it on after its host.
  lockFd_ = fd;
  return true;
}

SingleInstance::HandOff SingleInstance::handOff(const QByteArray& frame) const {
  const QByteArray name = QFile::encodeName(socketPath_);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return HandOff::nobody;
  std::memcpy(address.sun_path, name.constData(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return HandOff::refused;
  const QDeadlineTimer deadline(kHandOffTimeoutMs);
  HandOff result = HandOff::refused;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EAGAIN: a host listens but its queue is full; anything else: nobody listens.
    if (errno != EAGAIN) result = HandOff::nobody;
  } else if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
             peer.uid != ::getuid()) {
    // Not a host of this user: it gets nothing.
    result = HandOff::nobody;
  } else {
    qsizetype sent = 0;
    while (sent < frame.size() && waitFor(fd, POLLOUT, deadline)) {
      const ssize_t n = ::send(fd, frame.constData() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) sent += n;
    }
    // The host closes the connection once it has read the whole message: an orderly end means
    // it was taken, a reset that the host closed it with the bytes unread.
    char byte;
    while (sent == frame.size() && waitFor(fd, POLLIN, deadline)) {
      const ssize_t n = ::recv(fd, &byte, 1, 0);
      if (n == 0) {
        result = HandOff::delivered;
        break;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace host
