/*
 * Feeds pairing_link with URLs and with previews and compares what comes back: a token or nothing,
 * and the text for the user. The table tests come in pairs: a _data method fills rows, and Qt Test
 * runs the method of the same name once for each row. token() and preview() build accepted values
 * that the rows then vary. No agent, window or network takes part.
 */
#include <QTest>

#include "host/pairing/pairing_link.h"

using namespace host;

// Lets the struct be the type of a table column, which dialogText_data and dialogText need. The
// macro specialises a Qt template, so it stands outside any namespace and names the type in full.
Q_DECLARE_METATYPE(host::PairingPreview)

// Which links the host takes as a pairing, and what the confirmation dialog says.
class PairingLinkTest : public QObject {
  Q_OBJECT

  static QString token(int length = 64) {
    // Both letter cases, digits, underscore and hyphen repeat in turn, so a full token covers each
    // kind of accepted character. The result is the same on every call: link() can compare with a
    // fresh token(), and the first character is known to be A.
    const QString alphabet = QStringLiteral("Az09_-");
    QString t;
    for (int i = 0; i < length; ++i) t += alphabet.at(i % alphabet.size());
    return t;
  }

  // The settings are positional: signing, the two renewals, automatic preparation, then the
  // optional fiasId and kpp. The subject is filled in although none of the expected texts shows
  // it.
  static PairingPreview preview() {
    PairingPreview p;
    p.organizationName = QStringLiteral("ООО Ромашка");
    p.inn = QStringLiteral("7701234567");
    p.environment = QStringLiteral("production");
    p.certificateThumbprint = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
    p.certificateSubject = QStringLiteral("CN=Иванов");
    p.certificateValidTo = QStringLiteral("10/01/2026  08:00:00 UTC");
    p.settings = {true, true, false, false, std::nullopt, std::nullopt};
    return p;
  }

 private slots:
  void link_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("accepted");
    const QString t = token();
    QTest::newRow("plain") << "ostrivel://connect?pairingToken=" + t << true;
    QTest::newRow("path /") << "ostrivel://connect/?pairingToken=" + t << true;
    QTest::newRow("scheme and host in capitals") << "OSTRIVEL://CONNECT?pairingToken=" + t << true;
    QTest::newRow("mixed case host") << "Ostrivel://Connect/?pairingToken=" + t << true;
    // A query item's name and value count as they read once decoded, as the system's own query
    // items give them: an escaped letter is that letter, in its own case.
    QTest::newRow("escaped letters of the key") << "ostrivel://connect?pairing%54oken=" + t << true;
    QTest::newRow("escaped letter of the key in other case")
        << "ostrivel://connect?pairing%74oken=" + t << false;
    // %41 is A, the first character of token(), so the decoded value equals t and link() can still
    // compare it with token().
    QTest::newRow("escaped letter in the token")
        << "ostrivel://connect?pairingToken=%41" + t.mid(1) << true;
    QTest::newRow("key in other case") << "ostrivel://connect?pairingtoken=" + t << false;
    QTest::newRow("second item") << "ostrivel://connect?pairingToken=" + t + "&x=1" << false;
    QTest::newRow("empty second item") << "ostrivel://connect?pairingToken=" + t + "&" << false;
    QTest::newRow("token twice") << "ostrivel://connect?pairingToken=" + t + "&pairingToken=" + t
                                 << false;
    QTest::newRow("63 characters") << "ostrivel://connect?pairingToken=" + token(63) << false;
    QTest::newRow("65 characters") << "ostrivel://connect?pairingToken=" + token(65) << false;
    // 63 characters and the dot make 64, so the length is right and only the character can be the
    // reason for refusal. The plus row works the same way.
    QTest::newRow("a dot in the token")
        << "ostrivel://connect?pairingToken=" + token(63) + "." << false;
    QTest::newRow("a plus in the token")
        << "ostrivel://connect?pairingToken=" + token(63) + "+" << false;
    // Undecoded, 61 characters and the three of %20 would count as 64; decoded, they are 62 with a
    // blank at the end.
    QTest::newRow("escaped blank in the token")
        << "ostrivel://connect?pairingToken=" + token(61) + "%20" << false;
    QTest::newRow("no value") << "ostrivel://connect?pairingToken" << false;
    QTest::newRow("empty query") << "ostrivel://connect?" << false;
    QTest::newRow("no query") << "ostrivel://connect" << false;
    QTest::newRow("port") << "ostrivel://connect:43127?pairingToken=" + t << false;
    QTest::newRow("user") << "ostrivel://me@connect?pairingToken=" + t << false;
    // An empty part still counts as present: the bare @ here and the bare # below are refused,
    // although the user name and the fragment hold no text.
    QTest::newRow("empty user") << "ostrivel://@connect?pairingToken=" + t << false;
    QTest::newRow("user and password") << "ostrivel://me:pw@connect?pairingToken=" + t << false;
    QTest::newRow("fragment") << "ostrivel://connect?pairingToken=" + t + "#x" << false;
    QTest::newRow("empty fragment") << "ostrivel://connect?pairingToken=" + t + "#" << false;
    QTest::newRow("path") << "ostrivel://connect/pair?pairingToken=" + t << false;
    QTest::newRow("path //") << "ostrivel://connect//?pairingToken=" + t << false;
    QTest::newRow("escaped slash path") << "ostrivel://connect/%2F?pairingToken=" + t << false;
    QTest::newRow("other host") << "ostrivel://connect.example?pairingToken=" + t << false;
    QTest::newRow("no host") << "ostrivel:connect?pairingToken=" + t << false;
    QTest::newRow("other scheme") << "https://connect?pairingToken=" + t << false;
    QTest::newRow("file path") << "/home/user/ostrivel" << false;
    QTest::newRow("empty") << "" << false;
  }
  void link() {
    QFETCH(QString, link);
    QFETCH(bool, accepted);

    // Strict mode keeps QUrl from repairing a malformed link before pairingToken judges it.
    const auto found = pairing_link::pairingToken(QUrl(link, QUrl::StrictMode));

    QCOMPARE(found.has_value(), accepted);
    if (accepted) QCOMPARE(*found, token());
  }

  void links_exactlyOneCounts() {
    const QUrl good(QStringLiteral("ostrivel://connect?pairingToken=") + token());

    QCOMPARE(pairing_link::pairingToken(QList<QUrl>{good}), token());
    // Two equal links are refused as well: the list is counted, not reduced to its distinct links.
    QVERIFY(!pairing_link::pairingToken(QList<QUrl>{good, good}));
    QVERIFY(!pairing_link::pairingToken(QList<QUrl>{}));
  }

  void dialogText_data() {
    QTest::addColumn<PairingPreview>("shown");
    QTest::addColumn<QString>("text");

    QTest::newRow("production, FBS signing")
        << preview()
        << QStringLiteral(
               "ООО Ромашка\nИНН 7701234567 · Рабочий кабинет\n\nУКЭП …01234567\n"
               "Действует до 10/01/2026  08:00:00 UTC\n\n✓ Автоподписание FBS\n✓ Продление ЧЗ\n"
               "— Продление СУЗ");

    // fiasId and kpp are set but autoPrepareFbs, the fourth setting, is false, so the expected
    // text has no line for the place. With signing off too, the first function carries its other
    // name and a dash.
    PairingPreview sandbox = preview();
    sandbox.environment = QStringLiteral("sandbox");
    sandbox.settings = {false, false, true, false, QStringLiteral("fias"), QStringLiteral("kpp")};
    QTest::newRow("sandbox, autoSign false")
        << sandbox
        << QStringLiteral(
               "ООО Ромашка\nИНН 7701234567 · Тестовый кабинет\n\nУКЭП …01234567\n"
               "Действует до 10/01/2026  08:00:00 UTC\n\n— Автоматический вывод FBS\n"
               "— Продление ЧЗ\n✓ Продление СУЗ");

    PairingPreview prepared = preview();
    prepared.environment = QStringLiteral("Production");  // only the exact word is production
    prepared.settings = {true,        true, true, true, QStringLiteral("a1b2c3d4-0000-4000-8000"),
                         std::nullopt};
    QTest::newRow("autoPrepareFbs with null kpp")
        << prepared
        << QStringLiteral(
               "ООО Ромашка\nИНН 7701234567 · Тестовый кабинет\n\nУКЭП …01234567\n"
               "Действует до 10/01/2026  08:00:00 UTC\n\n✓ Автоматический вывод FBS\n"
               "✓ Продление ЧЗ\n✓ Продление СУЗ\nМесто выбытия: a1b2c3d4-0000-4000-8000");

    // Starts from prepared, so autoPrepareFbs stays on and the place line appears. Without fiasId
    // its part stays empty, which leaves two blanks before the separator. The thumbprint is
    // shorter than the eight characters otherwise shown and appears whole.
    PairingPreview placeAndKpp = prepared;
    placeAndKpp.environment = QStringLiteral("production");
    placeAndKpp.settings.fiasId = std::nullopt;
    placeAndKpp.settings.kpp = QStringLiteral("770101001");
    placeAndKpp.certificateThumbprint = QStringLiteral("ABC");
    QTest::newRow("kpp without fiasId, short thumbprint")
        << placeAndKpp
        << QStringLiteral(
               "ООО Ромашка\nИНН 7701234567 · Рабочий кабинет\n\nУКЭП …ABC\n"
               "Действует до 10/01/2026  08:00:00 UTC\n\n✓ Автоматический вывод FBS\n"
               "✓ Продление ЧЗ\n✓ Продление СУЗ\nМесто выбытия:  · КПП 770101001");
  }
  void dialogText() {
    QFETCH(PairingPreview, shown);
    QFETCH(QString, text);

    QCOMPARE(pairing_link::confirmationText(shown), text);
    QCOMPARE(pairing_link::confirmationQuestion(), QStringLiteral("Подключить Агент OSTRIVEL?"));
  }
};

// Only values are compared, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(PairingLinkTest)
#include "pairing_link_test.moc"
