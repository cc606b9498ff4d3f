#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "tests/host/support/host_harness.h"

using host::HostConstants;
using host::test::FakePlatform;
using host::test::HostHarness;
using host::test::label;

Q_DECLARE_METATYPE(std::optional<QString>)

// LUMIVEXORA_PRINT_PORT as the agent reads it: a value the agent would refuse starts no agent
// and sends nothing, and the window says why.
class PortSettingTest : public QObject {
  Q_OBJECT

  // As a user who may listen on every port (root), or on those from 1024 on.
  static HostConstants constantsFor(const std::optional<QString>& value, int firstAllowed = 0) {
    QProcessEnvironment environment;
    if (value) environment.insert(QStringLiteral("LUMIVEXORA_PRINT_PORT"), *value);
    return HostConstants::forThisBuild(environment, firstAllowed);
  }

  // The harness's controller again, on constants made from `value`.
  static void useSetting(HostHarness& h, const QString& value, int firstAllowed = 0) {
    auto platform = std::make_unique<FakePlatform>(*h.platform);
    h.platform = platform.get();
    h.delegate =
        std::make_unique<host::AppDelegate>(constantsFor(value, firstAllowed), std::move(platform));
  }

 private slots:
  void setting_portOrRejected_data() {
    QTest::addColumn<std::optional<QString>>("value");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("rejected");
    QTest::newRow("unset") << std::optional<QString>() << 43127 << false;
    QTest::newRow("a port") << std::optional<QString>(QStringLiteral("8080")) << 8080 << false;
    QTest::newRow("blanks around")
        << std::optional<QString>(QStringLiteral(" 8080\t")) << 8080 << false;
    QTest::newRow("highest") << std::optional<QString>(QStringLiteral("65535")) << 65535 << false;
    for (const char* bad : {"", " ", "0", "65536", "-1", "+80", "80x", "0x50", "８０"}) {
      QTest::addRow("rejected \"%s\"", bad)
          << std::optional<QString>(QString::fromUtf8(bad)) << 43127 << true;
    }
  }
  void setting_portOrRejected() {
    QFETCH(std::optional<QString>, value);
    QFETCH(int, port);
    QFETCH(bool, rejected);

    const HostConstants constants = constantsFor(value);

    QCOMPARE(constants.agentBaseURL.port(), port);
    QCOMPARE(constants.privateAgentURL.port(), port);
    QCOMPARE(constants.rejectedAgentPort.has_value(), rejected);
    if (rejected) QCOMPARE(*constants.rejectedAgentPort, *value);
  }

  void rejected_noAgentNoRequestRedStatusLoggedOnce_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("0");
    // The card holds two lines; the log keeps the whole value.
    QTest::newRow("long") << QStringLiteral("12345678901234567890")
                          << QStringLiteral("123456789012…");
  }
  void rejected_noAgentNoRequestRedStatusLoggedOnce() {
    QFETCH(QString, value);
    QFETCH(QString, shown);
    HostHarness h(HostHarness::standinAgentPath());
    h.useStandin(QStringLiteral("sleep"));
    useSetting(h, value);

    h.delegate->applicationDidFinishLaunching();
    QTest::qWait(700);  // the start and both first polls are due by then
    h.delegate->refreshStatus();
    h.delegate->startBundledHelper();
    std::optional<QString> appError;
    h.delegate->pairingRequest(
        "/v1/app/resume", std::nullopt, QStringLiteral("недоступно"),
        [&](std::optional<QByteArray>, std::optional<QString> error) { appError = error; });
    QTRY_VERIFY(appError);

    QCOMPARE(*appError, QStringLiteral("недоступно"));
    QCOMPARE(h.delegate->supervisor().attempts(), 0);
    QVERIFY(h.standinRecord().isEmpty());
    QCOMPARE(h.messagesStartingWith(QStringLiteral("agent_port_invalid ")),
             QStringList{QStringLiteral("agent_port_invalid value=") + value});
    QVERIFY(h.messagesStartingWith(QStringLiteral("health_result ")).isEmpty());
    QCOMPARE(h.delegate->monitor().status().color, host::StatusColor::red);
    QVERIFY(!h.delegate->monitor().isReady());
    QCOMPARE(label(*h.delegate, "statusTitle")->text(),
             QStringLiteral("Неверная настройка порта службы"));
    QCOMPARE(label(*h.delegate, "statusDetails")->text(),
             QStringLiteral("LUMIVEXORA_PRINT_PORT «%1» — не номер порта. Укажите число от 1 до "
                            "65535 или удалите настройку.")
                 .arg(shown));
    QCOMPARE(h.delegate->tray().icon()->toolTip(),
             QStringLiteral("Агент OSTRIVEL\nНеверная настройка порта службы"));
  }

  void privilegedPortForAUserWithoutTheRight_noAgentAndTheWindowSaysWhy() {
    HostHarness h(HostHarness::standinAgentPath());
    h.useStandin(QStringLiteral("exit:1"));
    useSetting(h, QStringLiteral("123"), 1024);

    h.delegate->applicationDidFinishLaunching();
    QTest::qWait(1500);  // a start and its restart would be due by then
    h.delegate->refreshStatus();

    QCOMPARE(h.delegate->supervisor().attempts(), 0);
    QVERIFY(h.standinRecord().isEmpty());
    QCOMPARE(h.messagesStartingWith(QStringLiteral("agent_port_invalid ")),
             QStringList{QStringLiteral("agent_port_invalid value=123 reason=privileged")});
    QCOMPARE(label(*h.delegate, "statusDetails")->text(),
             QStringLiteral("LUMIVEXORA_PRINT_PORT «123» — порт ниже 1024 доступен только "
                            "администратору. Укажите число от 1024 до 65535 или удалите "
                            "настройку."));
    // A user who may listen there gets the agent on it.
    QVERIFY(!constantsFor(QStringLiteral("123")).rejectedAgentPort);
    QVERIFY(!constantsFor(QStringLiteral("1024"), 1024).rejectedAgentPort);
  }
};

QTEST_MAIN(PortSettingTest)
#include "port_setting_test.moc"
