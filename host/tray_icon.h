#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include "host/app_delegate.h"

// The status colours and the tray icon drawn in them.
namespace host {

QColor statusColorValue(StatusColor color);
// A printer glyph in the status colour, drawn at the sizes trays ask for.
QIcon trayIcon(StatusColor color);
// "Агент OSTRIVEL — <status title>".
QString trayToolTip(const QString& statusTitle);

}  // namespace host
