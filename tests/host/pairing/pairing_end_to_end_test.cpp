// Pairing from the portal's link to a paired agent. The host runs in this process; the agent's
// server runs here too, its signing service against the loopback HTTPS test portal and the
// CryptoPro command-line stand-ins (only the credential store, the clock and the loop's waits
// are fakes); the link comes from a second start of the agent-host program.
#include <signal.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>

#include "agent/signing/cryptopro_signer.hpp"
#include "agent/signing/portal/portal_client.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/json.hpp"
#include "host/platform/single_instance_linux.h"
#include "tests/host/support/host_harness.h"
#include "tests/support/agent_under_test.hpp"
#include "tests/support/app_pairing_answers.hpp"
#include "tests/support/fake_credential_store.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/manual_waiter.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_portal.hpp"

namespace fs = std::filesystem;
using namespace lumivexora;
using host::test::HostHarness;

namespace {

const fs::path kTools = fs::path(LUMIVEXORA_FIXTURES_DIR) / "cryptopro";
constexpr char kDeviceId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The owner's certificate in the fixture's listing: ИП Сидоров, valid until 10/01/2026.
constexpr char kOwnerThumbprint[] = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kDeviceToken = std::string(62, 'D') + "_-";
const std::string kPairingToken = std::string(62, 'P') + "-_";
// 2025-11-01 09:00 UTC, when the certificate and the preview are valid.
constexpr double kNow = 1'761'987'600.0;
constexpr char kLater[] = "2025-11-01T12:00:00Z";

std::string actionOf(const test::PortalRequest& request) {
  return std::string(json::parse(request.body).as_object().at("action").as_string());
}

// The portal's side of an app pairing for organisation 42, then a poll with signing on.
test::PortalAnswer portalAnswer(const test::PortalRequest& request) {
  namespace answers = test::app_pairing;
  const std::string action = actionOf(request);
  if (action == "pairing_preview") {
    return test::PortalAnswer::json(answers::preview_answer(kOwnerThumbprint, kLater));
  }
  if (action == "pairing_challenge") {
    return test::PortalAnswer::json(answers::challenge_answer(kOwnerThumbprint, kLater, kDeviceId));
  }
  if (action == "pairing_complete") {
    return test::PortalAnswer::json(
        answers::complete_answer(kDeviceToken, kOwnerThumbprint, kDeviceId));
  }
  if (action == "poll") {
    return test::PortalAnswer::json(R"({"controlRevision": 1, "signingEnabled": true})");
  }
  return test::PortalAnswer::json("{}", 500);
}

// The agent's server with its signing chain (the loopback portal at `origin`, the CryptoPro
// stand-ins), reached through the agent process the host starts on the port `h` watches.
struct SigningAgent {
  test::ScratchDir tools;
  test::ScratchDir data;
  std::shared_ptr<test::FakeCredentialStore> store = std::make_shared<test::FakeCredentialStore>();
  std::shared_ptr<signing::SigningService> service;
  std::unique_ptr<test::AgentUnderTest> agent;

  SigningAgent(HostHarness& h, const std::string& origin, const std::string& caFile) {
    fs::create_directories(tools / "tmp");
    fs::create_symlink(kTools / "certmgr", tools / "certmgr");
    fs::create_symlink(kTools / "csptest", tools / "csptest");
    test::write_file(tools / "certmgr.listing",
                     test::read_file(kTools / "listing-three-certificates.txt"));
    test::write_file(tools / "csptest.signature-size", "2000");
    signing::CryptoProSigner::Options signer;
    signer.tool_folders = {tools.path()};
    signer.work_root = tools / "tmp";
    signing::SigningDependencies dependencies;
    dependencies.signer = std::make_shared<signing::CryptoProSigner>(signer);
    dependencies.credentials = store;
    dependencies.transport =
        std::make_shared<signing::PortalClient>(origin, caFile, std::chrono::seconds(10));
    dependencies.clock = std::make_shared<test::ManualClock>(kNow);
    dependencies.waiter = std::make_shared<test::ManualWaiter>();
    dependencies.signing_origin = origin;
    service =
        std::make_shared<signing::SigningService>(data.path(), kDeviceId, std::move(dependencies));
    auto options = test::AgentUnderTest::test_options();
    options.origins = {origin};
    options.signing_origin = origin;
    options.app_secret = h.identity.appSecret;
    agent = std::make_unique<test::AgentUnderTest>(options, nullptr, service);
    h.relayAgentTo(agent->port());
  }
};

}  // namespace

class PairingEndToEndTest : public QObject {
  Q_OBJECT

  static QMessageBox* confirmation() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("pairingConfirmation") && widget->isVisible()) {
        return qobject_cast<QMessageBox*>(widget);
      }
    }
    return nullptr;
  }

  static std::size_t count(const test::TestPortal& portal, const std::string& action) {
    std::size_t n = 0;
    for (const auto& request : portal.requests()) n += actionOf(request) == action;
    return n;
  }

  // The host, ready, as the running host of its session; the desktop hands the portal's link
  // to a second start and the user confirms: the agent pairs, and the signing line says so.
  static void pairThroughASecondStart(HostHarness& h, const test::TestPortal& portal,
                                      const SigningAgent& signingAgent) {
    const auto& service = signingAgent.service;
    const auto& store = signingAgent.store;
    host::SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    connect(&running, &host::SingleInstance::argumentsReceived, h.delegate.get(),
            &host::AppDelegate::openURLs);
    QVERIFY(h.startAgentAndWaitReady());
    h.pollOnce();
    QCOMPARE(h.label("signingDetails")->text(), QStringLiteral("Подпись: Подпись не подключена"));

    // Act: the desktop hands the portal's link to a second start; the user confirms.
    const QString link =
        QStringLiteral("ostrivel://connect?pairingToken=") + QString::fromStdString(kPairingToken);
    QCOMPARE(h.runSecondStart({link}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(confirmation(), 20000);
    const QString shown = confirmation()->informativeText();
    confirmation()->buttons().at(0)->click();

    // Assert: the agent paired, and the host's signing line says so.
    // The agent's own record of it (the portal heard from it first).
    QTRY_VERIFY_WITH_TIMEOUT(service->status().at("configured").as_bool(), 20000);
    QCOMPARE(shown, QStringLiteral("ИП Сидоров\nИНН 770123456789 · Рабочий кабинет\n\n"
                                   "УКЭП …01234567\nДействует до 10/01/2026  08:00:00 UTC\n\n"
                                   "— Автоматический вывод FBS\n✓ Продление ЧЗ\n✓ Продление СУЗ"));
    QCOMPARE(service->status().at("configured").as_bool(), true);
    QCOMPARE(store->token(), kDeviceToken);
    QCOMPARE(count(portal, "pairing_preview"), std::size_t{1});
    QCOMPARE(count(portal, "pairing_challenge"), std::size_t{1});
    QCOMPARE(count(portal, "pairing_complete"), std::size_t{1});
    QVERIFY(json::parse(portal.requests().front().body).as_object().at("pairingToken") ==
            kPairingToken.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                               h.pollOnce();
                               const auto status = service->status();
                               const QString expected =
                                   QStringLiteral("Подпись: ") +
                                   QString::fromUtf8(status.at("message").as_string().c_str()) +
                                   QStringLiteral(" · ИП Сидоров");
                               return h.label("signingDetails")->text() == expected;
                             }()),
                             10000);
    QCOMPARE(h.button("signingButton")->text(), QStringLiteral("Настроить в кабинете"));
    QVERIFY(h.button("signingButton")->isEnabled());
    // Neither the token nor the app secret reach the log.
    const QString log = h.logLines().join(QLatin1Char('\n'));
    QVERIFY(!log.isEmpty());
    QVERIFY(!log.contains(QString::fromStdString(kPairingToken)));
    QVERIFY(!log.contains(QString::fromStdString(h.identity.appSecret)));
    // No alert: a successful confirmation speaks through the signing line only.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      QVERIFY(!(qobject_cast<QMessageBox*>(widget) && widget->isVisible()));
    }
  }

 private slots:
  void linkFromASecondStart_confirmed_agentPairedAndShown() {
    HostHarness h(HostHarness::standinAgentPath());
    test::TestPortal portal(portalAnswer);
    SigningAgent signingAgent(h, portal.origin(), portal.ca_file().string());
    pairThroughASecondStart(h, portal, signingAgent);
  }

  void hostKilled_itsAgentEndsAndTheNextHostPairs() {
    // A host, with the agent program of this build on the port, ends without its quit path.
    HostHarness h(HostHarness::standinAgentPath());
    {
      host::test::HostProcess killed(h);
      QVERIFY(killed.waitForMessage(QStringLiteral("service_ready")) >= 0);
      const qint64 agent = host::test::spawnedAgentPid(killed.messages());
      ::kill(static_cast<pid_t>(killed.process().processId()), SIGKILL);
      QVERIFY(killed.process().waitForFinished(10000));
      // No agent with the old secret stays on the port.
      QTRY_VERIFY_WITH_TIMEOUT(host::test::processEnded(agent), 10000);
      QVERIFY(!host::test::portAnswers(h.port()));
    }

    test::TestPortal portal(portalAnswer);
    SigningAgent signingAgent(h, portal.origin(), portal.ca_file().string());
    pairThroughASecondStart(h, portal, signingAgent);
  }

  void portalNotReachable_theAlertSaysSoAndWhatToCheck() {
    // Arrange: the agent's portal is an address where nothing listens any more.
    HostHarness h(HostHarness::standinAgentPath());
    const std::string closed = [] {
      test::TestPortal gone(portalAnswer);
      return gone.origin();
    }();
    SigningAgent signingAgent(h, closed, "");
    QVERIFY(h.startAgentAndWaitReady());
    host::test::SeenBox alert;
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &alert, 20000);

    // Act
    h.delegate->openURLs({QStringLiteral("ostrivel://connect?pairingToken=") +
                          QString::fromStdString(kPairingToken)});

    // Assert
    QTRY_VERIFY_WITH_TIMEOUT(!alert.text.isEmpty(), 20000);
    QCOMPARE(alert.text, QStringLiteral("Подключение агента"));
    QCOMPARE(alert.informativeText,
             QStringLiteral("Не удалось связаться с кабинетом: соединение не установлено. "
                            "Проверьте подключение к интернету, прокси-сервер и межсетевой экран"));
  }
};

QTEST_MAIN(PairingEndToEndTest)
#include "pairing_end_to_end_test.moc"
