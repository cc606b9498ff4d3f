#include "host/qt/application.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcessEnvironment>

#include "host/core/texts.h"
#include "host/platform/host_platform.h"
#include "host/platform/single_instance_linux.h"
#include "host/platform/termination_signals.h"
#include "host/qt/app_delegate.h"

namespace host {
namespace {

// Why this start ends without becoming the host, in a box and on standard error (for a start
// from a terminal, or one nobody sees).
void showStartRefusal(SingleInstance::Outcome outcome) {
  namespace texts = core::texts;
  const texts::StartRefusal why =
      outcome == SingleInstance::Outcome::linkTooLong    ? texts::StartRefusal::linkTooLong
      : outcome == SingleInstance::Outcome::noSoundPlace ? texts::StartRefusal::noSoundPlace
                                                         : texts::StartRefusal::notAnswering;
  const QString text = QString::fromStdString(texts::startRefusal(
      why, (QDir::homePath() + QStringLiteral("/.cache/lumivexora-agent-host")).toStdString()));
  qWarning("agent-host: %s", qPrintable(text));
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(texts::kProductName), text);
  box.exec();
}

}  // namespace

int runApplication(int argc, char** argv) {
  // Read before anything replaces it: an upgrade in place ends with a start from this path.
  const QString program = runningProgramPath();
  bool restart = false;
  {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("agent-host"));
    QApplication::setDesktopFileName(QStringLiteral("agent-host"));

    const QStringList arguments = QApplication::arguments().mid(1);
    SingleInstance instance;
    if (!instance.claim(arguments)) {
      if (instance.reachedRunningHost()) return 0;
      showStartRefusal(instance.outcome());
      return 1;
    }

    AppDelegate delegate(settingsForThisBuild(QProcessEnvironment::systemEnvironment()),
                         makeHostPlatform());
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &AppDelegate::applicationWillTerminate);
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate,
                     &AppDelegate::openURLs);
    handleTerminationSignals([&delegate] { delegate.quitApplication(); });

    delegate.applicationDidFinishLaunching();
    if (!arguments.isEmpty()) delegate.openURLs(arguments);
    const int code = QApplication::exec();
    restart = delegate.restartRequested();
    if (!restart) return code;
  }
  // Everything of this host is gone (its agent, its lock, its socket): the new one starts clean.
  restartProgram(program);
  return 1;
}

}  // namespace host
