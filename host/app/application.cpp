#include "host/app/application.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QUrl>

#include "host/app/app_delegate.h"
#include "host/app/single_instance.h"
#include "host/app/termination_signals.h"
#include "host/platform/host_platform.h"

namespace host {
namespace {

QList<QUrl> urlsOf(const QStringList& arguments) {
  QList<QUrl> urls;
  for (const QString& argument : arguments) urls << QUrl(argument, QUrl::StrictMode);
  return urls;
}

// Why this start ends without becoming the host, in a box and on standard error (for a start
// from a terminal, or one nobody sees).
void showStartRefusal(SingleInstance::Outcome outcome) {
  QString text;
  switch (outcome) {
    case SingleInstance::Outcome::linkTooLong:
      text = QStringLiteral(
          "Программа уже запущена, но ссылка слишком длинная, чтобы её передать. Откройте "
          "«Открыть Агент OSTRIVEL» в кабинете ещё раз.");
      break;
    case SingleInstance::Outcome::noSoundPlace:
      text =
          QStringLiteral(
              "Не удалось проверить, не запущена ли программа уже: папка %1 недоступна или открыта "
              "другим пользователям. Проверьте права на неё и запустите программу снова.")
              .arg(QDir::homePath() + QStringLiteral("/.cache/lumivexora-agent-host"));
      break;
    case SingleInstance::Outcome::handedOver:
    case SingleInstance::Outcome::notAnswering:
      text =
          QStringLiteral("Программа уже запущена, но не отвечает. Завершите её и запустите снова.");
      break;
  }
  qWarning("agent-host: %s", qPrintable(text));
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Агент OSTRIVEL"), text);
  box.exec();
}

}  // namespace

void deliverHandedArguments(AppDelegate& delegate, const QStringList& arguments) {
  // Without a tray this is also how a user gets the window back.
  if (arguments.isEmpty()) {
    delegate.showWindow();
  } else {
    delegate.openURLs(urlsOf(arguments));
  }
}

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

    AppDelegate delegate(HostConstants::forThisBuild(QProcessEnvironment::systemEnvironment()),
                         makeHostPlatform());
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &AppDelegate::applicationWillTerminate);
    QObject::connect(
        &instance, &SingleInstance::argumentsReceived, &delegate,
        [&delegate](const QStringList& received) { deliverHandedArguments(delegate, received); });
    handleTerminationSignals([&delegate] { delegate.quitApplication(); });

    delegate.applicationDidFinishLaunching();
    if (!arguments.isEmpty()) delegate.openURLs(urlsOf(arguments));
    const int code = QApplication::exec();
    restart = delegate.restartRequested();
    if (!restart) return code;
  }
  // Everything of this host is gone (its agent, its lock, its socket): the new one starts clean.
  restartProgram(program);
  return 1;
}

}  // namespace host
