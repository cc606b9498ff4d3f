/*
 * Each function works on one text alone: bounded returns a repaired copy, version the text
 * unchanged or nothing.
 */
#include "host/agent/outside_text.h"

#include "host/update/version.h"

namespace host::outside_text {

QString bounded(const QString& text, qsizetype maximum) {
  // The ellipsis counts towards the limit: with a maximum of 5, "abcdefg" becomes "abcd…".
  QString out = text.size() > maximum ? text.left(maximum - 1) + u'…' : text;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029) c = u' ';
  }
  return out;
}

std::optional<QString> version(const QString& text) {
  if (text.size() > 32 || !update::versionParts(text)) return std::nullopt;
  return text;
}

}  // namespace host::outside_text
