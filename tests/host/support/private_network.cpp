#include "tests/host/support/private_network.h"

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host::test {

QString enterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) {
    return QStringLiteral(
               "needs root (CAP_SYS_ADMIN) for a network of its own: "
               "unshare(CLONE_NEWNET): %1")
        .arg(QString::fromLocal8Bit(::strerror(errno)));
  }
  // The datagram socket carries no traffic; it is only the handle through which the interface
  // requests reach the new namespace, so it must be opened after the unshare.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
  ifreq request{};
  ::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  QString problem;
  // Reading the flags first lets the change below add to them instead of clearing the others.
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    problem = QStringLiteral("SIOCGIFFLAGS lo: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      problem =
          QStringLiteral("SIOCSIFFLAGS lo: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
    }
  }
  ::close(fd);
  return problem;
}

bool testEnvironmentRequired() {
  return qgetenv("CI") == "true";
}

}  // namespace host::test
