/*
 * Builds the status window's title, footer and printer rows by joining fixed Russian phrases with
 * the values passed in.
 */
#include "host/window_texts.h"

namespace host::window_texts {

namespace {
const QString kSeparator = QStringLiteral("  ·  ");
}

QString windowTitle(const QString& version) {
  return QStringLiteral("Агент OSTRIVEL ") + version;
}

QString footer(const QString& version, const QString& platformName) {
  return QStringLiteral("Окно можно закрыть — программа останется в строке меню. Версия ") +
         version + QStringLiteral(", ") + platformName + QLatin1Char('.');
}

QString printerRow(const Printer& printer) {
  // The three markers are independent and keep this order: a stopped default printer that refuses
  // jobs shows all of them.
  QString text = printer.name;
  if (printer.state == QStringLiteral("stopped"))
    text += kSeparator + QStringLiteral("приостановлен");
  if (printer.acceptingJobs == false) text += kSeparator + QStringLiteral("не принимает задания");
  if (printer.isDefault) text += kSeparator + QStringLiteral("по умолчанию");
  return text;
}

}  // namespace host::window_texts
