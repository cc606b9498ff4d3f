#include "host/app/hand_off_server.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <optional>

#include "host/common/json_reader.h"

namespace host {
namespace {

int openSpare() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

HandOffServer::HandOffServer(QObject* parent) : QObject(parent), spareFd_(openSpare()) {
  retryTimer_ = new QTimer(this);
  retryTimer_->setSingleShot(true);
  retryTimer_->setInterval(100);
  connect(retryTimer_, &QTimer::timeout, this, [this] {
    if (spareFd_ < 0) spareFd_ = openSpare();
    listenNotifier_->setEnabled(true);
    acceptConnections();
  });
  expiryTimer_ = new QTimer(this);
  expiryTimer_->setInterval(250);
  connect(expiryTimer_, &QTimer::timeout, this, &HandOffServer::closeExpired);
}

HandOffServer::~HandOffServer() {
  while (!held_.empty()) drop(held_.begin());
  if (listenFd_ >= 0) {
    listenNotifier_->setEnabled(false);
    ::close(listenFd_);
    // The socket file goes with the host, unless it is no longer the one bound here.
    struct stat info {};
    if (::lstat(QFile::encodeName(path_).constData(), &info) == 0 && info.st_dev == device_ &&
        info.st_ino == inode_) {
      ::unlink(QFile::encodeName(path_).constData());
    }
  }
  if (spareFd_ >= 0) ::close(spareFd_);
}

bool HandOffServer::listen(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.isEmpty() || name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
    return false;
  }
  std::memcpy(address.sun_path, name.constData(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat info {};
  if (::lstat(name.constData(), &info) == 0 && !S_ISDIR(info.st_mode)) ::unlink(name.constData());
  // The folder is this user's alone, so nobody can reach the socket before its mode is set.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(name.constData(), 0600) != 0 || ::listen(fd, 128) != 0 ||
      ::lstat(name.constData(), &info) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  path_ = path;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  listenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(listenNotifier_, &QSocketNotifier::activated, this, &HandOffServer::acceptConnections);
  return true;
}

void HandOffServer::acceptConnections() {
  // A bounded share per turn: the event loop comes back for the rest.
  for (int round = 0; round < 64; ++round) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      hold(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors: make room by dropping the connection that has waited longest,
      // or, holding none, refuse the next one with the spare descriptor.
      if (shedOldest()) continue;
      if (spareFd_ >= 0) {
        ::close(spareFd_);
        const int refused = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        spareFd_ = openSpare();
        if (refused >= 0) continue;
      }
    }
    // Nothing to free now, or an error the next moment may not have: listen again shortly
    // instead of spinning on a waiting connection.
    listenNotifier_->setEnabled(false);
    retryTimer_->start();
    return;
  }
}

void HandOffServer::hold(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // Another user's process never hands anything in, whatever the socket's mode became.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
    ::close(fd);
    return;
  }
  // Usually the whole message is there already.
  if (takeMessage(fd)) {
    ::close(fd);
    return;
  }
  if (held_.size() >= static_cast<size_t>(kMaximumHeldConnections)) shedOldest();
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  held_.push_back({fd, notifier, QDeadlineTimer(kMessageTimeoutMs)});
  connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->fd == fd) {
        if (takeMessage(fd)) drop(it);
        return;
      }
    }
  });
  if (!expiryTimer_->isActive()) expiryTimer_->start();
}

bool HandOffServer::takeMessage(int fd) {
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0) return true;
  unsigned char head[4];
  if (available < 4) {
    // A sender that gave up leaves nothing to wait for.
    const ssize_t n = ::recv(fd, head, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
  if (::recv(fd, head, 4, MSG_PEEK) != 4) return true;
  const quint32 length = (quint32{head[0]} << 24) | (quint32{head[1]} << 16) |
                         (quint32{head[2]} << 8) | quint32{head[3]};
  // Refused unread: too long, or garbage announcing as much.
  if (length > kMaximumMessageBytes) return true;
  // The whole message fits the socket's buffer; it is read only once all of it is there, so a
  // connection closed before that leaves its bytes unread.
  if (static_cast<quint32>(available) < 4 + length) return false;
  QByteArray frame(4 + static_cast<qsizetype>(length), Qt::Uninitialized);
  if (::recv(fd, frame.data(), frame.size(), 0) != frame.size()) return true;
  // Anything but a JSON array of texts is dropped.
  const std::optional<QJsonArray> array = json::parseArray(frame.mid(4));
  if (const auto arguments = array ? json::stringsOf(*array) : std::nullopt) {
    QMetaObject::invokeMethod(
        this, [this, received = *arguments] { emit argumentsReceived(received); },
        Qt::QueuedConnection);
  }
  return true;
}

bool HandOffServer::shedOldest() {
  if (held_.empty()) return false;
  drop(held_.begin());
  return true;
}

void HandOffServer::drop(const std::deque<Held>::iterator& held) {
  held->notifier->setEnabled(false);
  held->notifier->deleteLater();
  ::close(held->fd);
  held_.erase(held);
}

void HandOffServer::closeExpired() {
  while (!held_.empty() && held_.front().deadline.hasExpired()) drop(held_.begin());
  if (held_.empty()) expiryTimer_->stop();
}

}  // namespace host
