#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include "host/core/presenter.h"

// The status colours and the tray icon drawn in them.
namespace host {

QColor statusColorValue(core::Tint color);
// A printer glyph in the status colour, drawn at the sizes trays ask for.
QIcon trayIcon(core::Tint color);
}  // namespace host
