#include "host/platform/hand_off_server_linux.h"

#include <fcntl.h>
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

#include "host/core/hand_off_frame.h"
#include "host/platform/unix_socket_address.h"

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
  const platform::UnixSocketAddress address(name.toStdString());
  if (!address.valid()) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat info {};
  if (::lstat(name.constData(), &info) == 0 && !S_ISDIR(info.st_mode)) ::unlink(name.constData());
  // The folder is this user's alone, so nobody can reach the socket before its mode is set.
  if (::bind(fd, address.get(), address.size()) != 0 || ::chmod(name.constData(), 0600) != 0 ||
      ::listen(fd, 128) != 0 || ::lstat(name.constData(), &info) != 0) {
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

void HandOffServer::close(int fd, Progress progress) {
  if (progress != Progress::taken) {
    // A reset, whether or not bytes were left unread.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ::close(fd);
}

void HandOffServer::hold(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // Another user's process never hands anything in, whatever the socket's mode became.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
    close(fd, Progress::refused);
    return;
  }
  // Usually the whole message is there already.
  QByteArray bytes;
  if (const Progress progress = takeMessage(fd, bytes); progress != Progress::waiting) {
    close(fd, progress);
    return;
  }
  if (held_.size() >= static_cast<size_t>(kMaximumHeldConnections)) shedOldest();
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  held_.push_back({fd, notifier, QDeadlineTimer(kMessageTimeoutMs), std::move(bytes)});
  connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->fd != fd) continue;
      const Progress progress = takeMessage(fd, it->bytes);
      if (progress != Progress::waiting) drop(it, progress);
      return;
    }
  });
  if (!expiryTimer_->isActive()) expiryTimer_->start();
}

HandOffServer::Progress HandOffServer::takeMessage(int fd, QByteArray& bytes) {
  // Everything there is now, and never more than the longest message: what is left unread after
  // that is more than any sender may send.
  constexpr qsizetype kMost = 4 + static_cast<qsizetype>(core::hand_off::kMaximumMessageBytes);
  while (bytes.size() <= kMost) {
    char buffer[16 * 1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      bytes.append(buffer, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The sender ended (or broke) before its message was whole.
    return Progress::refused;
  }
  if (bytes.size() < 4) return Progress::waiting;
  const quint32 length = core::hand_off::announcedLength(std::string_view(bytes.constData(), 4));
  // Too long, or garbage announcing as much, or more than it announced.
  if (length > core::hand_off::kMaximumMessageBytes || bytes.size() > 4 + qsizetype{length}) {
    return Progress::refused;
  }
  if (bytes.size() < 4 + qsizetype{length}) return Progress::waiting;
  // Anything but a JSON array of texts is dropped.
  if (const auto arguments = core::hand_off::decode(
          std::string_view(bytes.constData() + 4, static_cast<std::size_t>(length)))) {
    QStringList received;
    for (const std::string& argument : *arguments) received << QString::fromStdString(argument);
    QMetaObject::invokeMethod(
        this, [this, received] { emit argumentsReceived(received); }, Qt::QueuedConnection);
  }
  return Progress::taken;
}

bool HandOffServer::shedOldest() {
  if (held_.empty()) return false;
  drop(held_.begin());
  return true;
}

void HandOffServer::drop(const std::deque<Held>::iterator& held, Progress progress) {
  held->notifier->setEnabled(false);
  held->notifier->deleteLater();
  close(held->fd, progress);
  held_.erase(held);
}

void HandOffServer::closeExpired() {
  while (!held_.empty() && held_.front().deadline.hasExpired()) drop(held_.begin());
  if (held_.empty()) expiryTimer_->stop();
}

}  // namespace host
