#include "tests/host/support/private_mounts.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>

#include <QFile>

namespace host::test {
namespace {

QString failure(const char* what) {
  return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                      QString::fromLocal8Bit(::strerror(errno)));
}

}  // namespace

QString enterPrivateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    return QStringLiteral("needs root (CAP_SYS_ADMIN) for a mount namespace of its own: ") +
           failure("unshare(CLONE_NEWNS)");
  }
  // Nothing mounted here travels back to the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // In a chroot whose folder is no mount of its own, the mount above it cannot be reached,
    // and what is mounted here might show in the machine's own namespace.
    if (errno == EINVAL) {
      return QStringLiteral(
                 "the root folder is not a mount point (a chroot: bind-mount its "
                 "folder onto itself first): ") +
             failure("mount --make-rprivate /");
    }
    return failure("mount --make-rprivate /");
  }
  return {};
}

QString mountScratchFilesystem(const QString& at, qint64 bytes, bool readOnly) {
  const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
  if (::mount("scratch", QFile::encodeName(at).constData(), "tmpfs", readOnly ? MS_RDONLY : 0,
              options.constData()) != 0) {
    return failure("mount tmpfs");
  }
  return {};
}

void unmountScratchFilesystem(const QString& at) {
  ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
}

}  // namespace host::test
