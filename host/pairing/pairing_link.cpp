/*
 * Checks a link from the desktop part by part and builds the text the user reads before agreeing
 * to a pairing. PairingFlow::openURLs takes the token from here and sends it with the preview
 * request; the decoded preview then comes back to fill the dialog. The functions keep no state
 * between calls, and a refused link gives nullopt with no reason, so the flow drops it silently.
 */
#include "host/pairing/pairing_link.h"

#include <QRegularExpression>
#include <QStringList>

namespace host::pairing_link {
namespace {

QString marker(bool on) {
  return on ? QStringLiteral("✓") : QStringLiteral("—");
}

}  // namespace

std::optional<QString> pairingToken(const QList<QUrl>& urls) {
  if (urls.size() != 1) return std::nullopt;
  return pairingToken(urls.first());
}

std::optional<QString> pairingToken(const QUrl& url) {
  if (!url.isValid()) return std::nullopt;
  if (url.scheme().compare(QLatin1String("ostrivel"), Qt::CaseInsensitive) != 0) {
    return std::nullopt;
  }
  // The whole authority, not only the host: an empty user ("@connect") leaves the user name
  // empty but is still there.
  if (url.authority(QUrl::FullyEncoded).compare(QLatin1String("connect"), Qt::CaseInsensitive) !=
      0) {
    return std::nullopt;
  }
  // A bare trailing "#" counts as a fragment too, so it is refused as well.
  if (url.hasFragment()) return std::nullopt;
  const QString path = url.path(QUrl::FullyEncoded);
  if (!path.isEmpty() && path != QLatin1String("/")) return std::nullopt;
  if (!url.hasQuery()) return std::nullopt;

  // Empty items count: "pairingToken=...&" has two.
  const QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
  if (items.size() != 1) return std::nullopt;
  // Splits at the first "="; a further one stays in the value and fails the pattern below.
  const qsizetype equals = items.first().indexOf(QLatin1Char('='));
  if (equals < 0 || items.first().left(equals) != QLatin1String("pairingToken")) {
    return std::nullopt;
  }
  // QUrl has already decoded percent-escapes of letters, digits, "-" and "_"; whatever escape is
  // left is not a token character.
  const QString value = items.first().mid(equals + 1);
  // "$" would also match before a final line feed, but the fully encoded query can hold one only
  // as "%0A", which the pattern refuses.
  static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_-]{64}$"));
  if (!token.match(value).hasMatch()) return std::nullopt;
  return value;
}

QString confirmationQuestion() {
  return QStringLiteral("Подключить Агент OSTRIVEL?");
}

QString confirmationText(const PairingPreview& preview) {
  const PairingFunctions& f = preview.settings;
  QStringList lines;
  lines << preview.organizationName;
  // Any environment other than exactly "production" is shown as the test one.
  lines << QStringLiteral("ИНН ") + preview.inn + QStringLiteral(" · ") +
               (preview.environment == QLatin1String("production")
                    ? QStringLiteral("Рабочий кабинет")
                    : QStringLiteral("Тестовый кабинет"));
  lines << QString();
  lines << QStringLiteral("УКЭП …") + preview.certificateThumbprint.right(8);
  lines << QStringLiteral("Действует до ") + preview.certificateValidTo;
  lines << QString();
  // Signing without preparing gets its own label; with both off the line reads "— Автоматический
  // вывод FBS".
  lines << marker(f.autoSign) + QLatin1Char(' ') +
               (f.autoSign && !f.autoPrepareFbs ? QStringLiteral("Автоподписание FBS")
                                                : QStringLiteral("Автоматический вывод FBS"));
  lines << marker(f.renewTrueApi) + QStringLiteral(" Продление ЧЗ");
  lines << marker(f.renewSuz) + QStringLiteral(" Продление СУЗ");
  if (f.autoPrepareFbs) {
    QString place = QStringLiteral("Место выбытия: ") + f.fiasId.value_or(QString());
    if (f.kpp) place += QStringLiteral(" · КПП ") + *f.kpp;
    lines << place;
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace host::pairing_link
