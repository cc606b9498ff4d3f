#pragma once

#include <QProcess>
#include <QString>

#include "host/agent/agent_documents.h"

// Texts of the status window that are made from data.
namespace host::window_texts {

// "Агент OSTRIVEL 0.6.4"
QString windowTitle(const QString& version);
// "Окно можно закрыть — программа останется в области уведомлений. Версия 0.6.4, Linux x86-64."
QString footer(const QString& version, const QString& platformName);
// What the printers area says while the list is empty and the agent reports no trouble.
QString noPrinters();
// Why the agent program did not start, for the status card.
QString launchFailureDetails(QProcess::ProcessError error);
// The signing row for a ready agent's signing state: "Подпись: <message>", and " · <organisation>"
// when the agent names one.
QString signingLine(const SigningStatus& signing);
// The printer's name, the queue's trouble when the agent reports one, and the default marker:
// "P  ·  по умолчанию", "P  ·  приостановлен  ·  не принимает задания".
QString printerRow(const Printer& printer);

}  // namespace host::window_texts
