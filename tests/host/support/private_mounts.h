#pragma once

#include <QString>

// Small file systems of a test's own, to meet a full disk or a read-only one for real.
namespace host::test {

// Moves the calling process into a mount namespace of its own, so that what it mounts is seen by
// nobody else and goes with it. Call before any thread starts. Empty on success, else why not (it
// needs root or CAP_SYS_ADMIN).
QString enterPrivateMounts();

// Mounts a fresh tmpfs of `bytes` at the existing folder `at`, read-only when asked. Empty on
// success, else why not.
QString mountScratchFilesystem(const QString& at, qint64 bytes, bool readOnly = false);
void unmountScratchFilesystem(const QString& at);

}  // namespace host::test
