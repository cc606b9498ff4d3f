#include <QTest>

#include "host/qt/shell_settings.h"

using host::core::Settings;

Q_DECLARE_METATYPE(std::optional<QString>)

// LUMIVEXORA_PRINT_PORT as the agent reads it, and the ports this user may not listen on: a value
// the agent could not use is refused (what the host then shows and sends is the core's).
class PortSettingTest : public QObject {
  Q_OBJECT

  static Settings settingsFor(const std::optional<QString>& value, int firstAllowed = 0) {
    QProcessEnvironment environment;
    if (value) environment.insert(QStringLiteral("LUMIVEXORA_PRINT_PORT"), *value);
    return host::settingsForThisBuild(environment, firstAllowed);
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

    const Settings settings = settingsFor(value);

    QCOMPARE(settings.agentPort, port);
    QCOMPARE(settings.rejectedAgentPort.has_value(), rejected);
    if (rejected) QCOMPARE(QString::fromStdString(*settings.rejectedAgentPort), *value);
    QVERIFY(!settings.firstUnprivilegedPort);
  }

  void privilegedPort_refusedForAUserWhoMayNotListenThere() {
    const Settings refused = settingsFor(QStringLiteral("123"), 1024);
    const Settings root = settingsFor(QStringLiteral("123"), 0);
    const Settings first = settingsFor(QStringLiteral("1024"), 1024);

    QCOMPARE(refused.rejectedAgentPort, std::optional<std::string>("123"));
    QCOMPARE(refused.firstUnprivilegedPort, std::optional<int>(1024));
    QVERIFY(!root.rejectedAgentPort);
    QCOMPARE(root.agentPort, 123);
    QVERIFY(!first.rejectedAgentPort);
  }

  void buildSettings_theLinuxUpdateChannel() {
    const Settings settings = settingsFor(std::nullopt);

    QCOMPARE(settings.updateBuildKey, std::string("linux-x86_64"));
    QVERIFY(settings.updateManifestUrl.ends_with("/downloads/print-agent/latest-linux.json"));
    QVERIFY(settings.updateManifestUrl.starts_with("https://" + settings.updateHost + "/"));
    QCOMPARE(settings.updatePlatformName, std::string("Linux x86-64"));
  }
};

QTEST_APPLESS_MAIN(PortSettingTest)
#include "port_setting_test.moc"
