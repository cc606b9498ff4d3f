#pragma once

#include <QString>

#include "host/agent_documents.h"

// Texts of the status window that are made from data.
namespace host::window_texts {

// "Агент OSTRIVEL 0.6.4"
QString windowTitle(const QString& version);
// "Окно можно закрыть — программа останется в строке меню. Версия 0.6.4, Linux x86-64."
QString footer(const QString& version, const QString& platformName);
// The printer's name, the queue's trouble when the agent reports one, and the default marker:
// "P  ·  по умолчанию", "P  ·  приостановлен  ·  не принимает задания".
QString printerRow(const Printer& printer);

}  // namespace host::window_texts
