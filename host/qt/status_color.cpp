/*
 * Turns the core's status tint into an RGB colour and paints a printer glyph in it as an icon.
 * Both functions keep no state; the glyph takes its ink from the same mapping that callers can use
 * for other widgets.
 */
#include "host/qt/status_color.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace host {

QColor statusColorValue(core::Tint color) {
  switch (color) {
    case core::Tint::green:
      return QColor(0x34, 0xC7, 0x59);
    case core::Tint::orange:
      return QColor(0xFF, 0x95, 0x00);
    case core::Tint::red:
      return QColor(0xFF, 0x3B, 0x30);
    case core::Tint::checking:
      break;
  }
  return QColor(0x8E, 0x8E, 0x93);
}

QIcon trayIcon(core::Tint color) {
  const QColor ink = statusColorValue(color);
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 32-unit grid; at size 16 the factor is 0.5, so the 14-unit sheet
    // becomes 7 pixels wide.
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    // Paper feeding in at the top, the printer body, the label coming out below.
    painter.drawRoundedRect(QRectF(9, 3, 14, 8), 1.5, 1.5);
    QPainterPath body;
    body.addRoundedRect(QRectF(3, 10, 26, 13), 3, 3);
    body.addRect(QRectF(8, 18, 16, 5));
    // The slot lies wholly inside the body, so odd-even filling cuts it out as a hole. The label
    // drawn next starts at y 20, leaving a gap below the slot's top edge at 18.
    body.setFillRule(Qt::OddEvenFill);
    painter.drawPath(body);
    painter.drawRect(QRectF(9, 20, 14, 9));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(24.5, 14.5), 1.5, 1.5);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace host
