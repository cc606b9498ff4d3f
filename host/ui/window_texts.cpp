/*
 * Builds the window's sentences from plain values, without touching widgets or keeping state. Each
 * function returns finished text, and optional parts bring their own separator, so an absent part
 * leaves no stray dot behind.
 */
#include "host/ui/window_texts.h"

#include "host/ui/platform_texts.h"

namespace host::window_texts {

namespace {
const QString kSeparator = QStringLiteral("  ·  ");
}

QString windowTitle(const QString& version) {
  return QStringLiteral("Агент OSTRIVEL ") + version;
}

QString footer(const QString& version, const QString& platformName) {
  // The closing note is UTF-8 from the platform's set and already ends its sentence, so only a
  // space is needed before "Версия".
  return QString::fromUtf8(texts::closingNote) + QStringLiteral(" Версия ") + version +
         QStringLiteral(", ") + platformName + QLatin1Char('.');
}

QString noPrinters() {
  return QStringLiteral("Принтеры не подключены. Подпись работает без принтера.");
}

QString launchFailureDetails(QProcess::ProcessError error) {
  switch (error) {
    // The one case that promises no retry: the same file would be refused again, so the user is
    // told to reinstall.
    case QProcess::FailedToStart:
      // The file is there and executable (checked before): the system refused to run it.
      return QStringLiteral(
          "Система не смогла запустить программу службы: файл повреждён или не подходит для "
          "этого компьютера. Переустановите приложение.");
    case QProcess::Timedout:
      return QStringLiteral(
          "Программа службы не запустилась вовремя. Приложение повторит попытку автоматически.");
    // Covers the remaining process errors, such as a crash, with neutral wording.
    default:
      return QStringLiteral(
          "Программа службы не запустилась. Приложение повторит попытку автоматически.");
  }
}

QString signingLine(const SigningStatus& signing) {
  QString line = QStringLiteral("Подпись: ") + signing.message;
  // Without an organisation the line ends after the message.
  if (signing.organizationName) line += QStringLiteral(" · ") + *signing.organizationName;
  return line;
}

QString printerRow(const Printer& printer) {
  QString text = printer.name;
  // The parts are independent and keep this order. A stopped default printer "P" that refuses jobs
  // gives "P  ·  приостановлен  ·  не принимает задания  ·  по умолчанию"; a printer with none of
  // these gives just "P".
  if (printer.state == QStringLiteral("stopped"))
    text += kSeparator + QStringLiteral("приостановлен");
  if (printer.acceptingJobs == false) text += kSeparator + QStringLiteral("не принимает задания");
  if (printer.isDefault) text += kSeparator + QStringLiteral("по умолчанию");
  return text;
}

}  // namespace host::window_texts
