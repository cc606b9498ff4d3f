#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include "host/agent/agent_status.h"

// The status colours and the tray icon drawn in them.
namespace host {

QColor statusColorValue(StatusColor color);
// A printer glyph in the status colour, drawn at the sizes trays ask for.
QIcon trayIcon(StatusColor color);
// "Агент OSTRIVEL" and the status title on the next line. The title may carry the agent's
// version: trays that show rich text only look for markup in the first line (Qt's tool tips;
// the StatusNotifierItem title is plain anyway), so it is always shown as it is.
QString trayToolTip(const QString& statusTitle);

}  // namespace host
