#include "host/platform/legacy_launchd_job.h"

#include <QFile>
#include <QProcess>

namespace host::legacy_launchd_job {

bool remove(const QString& homeFolder, const QString& launchctl, unsigned userId) {
  const QString plist =
      homeFolder + QStringLiteral("/Library/LaunchAgents/%1.plist").arg(QLatin1String(kLabel));
  if (!QFile::exists(plist)) return false;
  QProcess process;
  process.setProgram(launchctl);
  process.setArguments({QStringLiteral("bootout"),
                        QStringLiteral("gui/%1/%2").arg(userId).arg(QLatin1String(kLabel))});
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start();
  // Neither a failed start nor the exit status matters: the job may simply not be loaded.
  if (process.waitForStarted(-1)) process.waitForFinished(-1);
  QFile::remove(plist);
  return true;
}

}  // namespace host::legacy_launchd_job
