/*
 * Turns a dotted version text into four numbers and orders two such sets; text that breaks the
 * rule gives no value at all, not a partial one.
 */
#include "host/update/version.h"

#include <QStringList>
#include <limits>

namespace host::update {
namespace {

std::optional<qint64> decimalPart(const QString& part) {
  if (part.isEmpty()) return std::nullopt;
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  qint64 value = 0;
  for (const QChar c : part) {
    // Only ASCII digits: no sign, blank or other script's digits.
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c.unicode() - u'0';
    // Tested before multiplying, since signed overflow is undefined: 922337203685477580 may still
    // take a 7, which gives the maximum, but not an 8.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<VersionParts> versionParts(const QString& version) {
  // Empty parts are kept so that "1.2." reaches decimalPart and is refused instead of passing as
  // "1.2".
  const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  VersionParts numbers{0, 0, 0, 0};
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const std::optional<qint64> value = decimalPart(parts.at(i));
    if (!value) return std::nullopt;
    numbers[static_cast<size_t>(i)] = *value;
  }
  return numbers;
}

bool isNewer(const VersionParts& candidate, const VersionParts& current) {
  return current < candidate;
}

}  // namespace host::update
