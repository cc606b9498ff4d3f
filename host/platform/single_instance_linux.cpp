#include "host/platform/single_instance_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <optional>

#include "host/core/hand_off_frame.h"
#include "host/platform/hand_off_server_linux.h"
#include "host/platform/unix_socket_address.h"

namespace host {
namespace {

constexpr int kHandOffTimeoutMs = 3000;
// How long a start keeps trying to reach a running host that holds its lock.
constexpr int kReachTimeoutMs = 10000;
constexpr int kRetryPauseMs = 50;
constexpr const char* kSocketName = "/lumivexora-agent-host.socket";

// A folder (not a link to one) of this user that nobody else may enter.
bool isPrivateFolder(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Made owner-only when missing; the socket path in it when it is sound.
std::optional<QString> socketIn(const QString& folder) {
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  if (!isPrivateFolder(folder)) return std::nullopt;
  return folder + QLatin1String(kSocketName);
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

SingleInstance::SingleInstance(QStringList socketPaths, QObject* parent)
    : QObject(parent), socketPaths_(std::move(socketPaths)) {
  socketPaths_.removeDuplicates();
}

SingleInstance::SingleInstance(const QString& socketPath, QObject* parent)
    : SingleInstance(QStringList{socketPath}, parent) {}

SingleInstance::~SingleInstance() {
  // The sockets go before the locks, so no start finds a lock free and a socket still there.
  qDeleteAll(servers_);
  for (const int fd : lockFds_) ::close(fd);
}

QStringList SingleInstance::defaultSocketPaths() {
  QStringList paths;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString session = QStringLiteral("/run/user/%1").arg(::getuid());
  if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
    paths << QDir::cleanPath(runtime) + QLatin1String(kSocketName);
  } else if (isPrivateFolder(session)) {
    // Where the session's runtime folder is when a start has lost its environment.
    paths << session + QLatin1String(kSocketName);
  }
  // Never the shared temporary folder: another user could listen there first. The home's own
  // cache folder, not XDG_CACHE_HOME: every start of this user must find it.
  const QString cache = QDir::homePath() + QStringLiteral("/.cache");
  QDir().mkpath(cache);
  if (const auto home = socketIn(cache + QStringLiteral("/lumivexora-agent-host"))) {
    paths << *home;
  } else {
    paths << QString();  // no sound place for the lock: no start may become the host
  }
  return paths;
}

bool SingleInstance::claim(const QStringList& arguments) {
  // A place that is not sound (an empty path) could be where another host is.
  if (socketPaths_.isEmpty() || socketPaths_.contains(QString())) {
    outcome_ = Outcome::noSoundPlace;
    return false;
  }
  std::vector<std::string> texts;
  for (const QString& argument : arguments) texts.push_back(argument.toStdString());
  const std::string encoded = core::hand_off::encode(texts);
  const QByteArray frame(encoded.data(), static_cast<qsizetype>(encoded.size()));
  // More than a host takes: no host is asked, and this start becomes one only if none runs.
  const bool tooLong = !core::hand_off::fits(encoded);
  const QDeadlineTimer deadline(kReachTimeoutMs);
  // The usual case, a running host, needs no lock: a storm of links from the desktop would
  // otherwise queue up behind it.
  while (true) {
    for (const QString& path : socketPaths_) {
      if (!tooLong && handOff(path, frame) == HandOff::delivered) {
        outcome_ = Outcome::handedOver;
        return false;
      }
    }
    // Free only when no host runs (the system lets go of it when a host ends, however it ends):
    // whatever socket file is there then belongs to a host that is gone.
    const Lock taken = lock();
    if (taken == Lock::taken) break;
    if (taken == Lock::unusable) {
      outcome_ = Outcome::noSoundPlace;
      return false;
    }
    if (tooLong) {
      outcome_ = Outcome::linkTooLong;
      return false;
    }
    if (deadline.hasExpired()) {
      outcome_ = Outcome::notAnswering;
      return false;
    }
    QThread::msleep(kRetryPauseMs);
  }
  for (const QString& path : socketPaths_) {
    auto* server = new HandOffServer(this);
    connect(server, &HandOffServer::argumentsReceived, this, &SingleInstance::argumentsReceived);
    servers_ << server;
    // Without a socket the host still runs; only later starts cannot reach it there.
    if (!server->listen(path)) {
      qWarning("agent-host: cannot listen on %s: %s", qPrintable(path), std::strerror(errno));
    }
  }
  return true;
}

SingleInstance::Lock SingleInstance::lock() {
  QList<int> taken;
  const auto giveUp = [&taken](Lock why) {
    for (const int fd : taken) ::close(fd);
    return why;
  };
  for (const QString& path : socketPaths_) {
    // Close-on-exec: the agent must never hold it on after its host.
    const int fd = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Without the lock nothing tells whether a host runs: no host, then.
    if (fd < 0) return giveUp(Lock::unusable);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return giveUp(Lock::held);
    }
    taken << fd;
  }
  lockFds_ = taken;
  return Lock::taken;
}

SingleInstance::HandOff SingleInstance::handOff(const QString& socketPath,
                                                const QByteArray& frame) const {
  const QByteArray name = QFile::encodeName(socketPath);
  const platform::UnixSocketAddress address(name.toStdString());
  if (!address.valid()) return HandOff::nobody;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return HandOff::refused;
  const QDeadlineTimer deadline(kHandOffTimeoutMs);
  HandOff result = HandOff::refused;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::connect(fd, address.get(), address.size()) != 0) {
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
