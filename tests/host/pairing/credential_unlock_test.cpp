// The signing button against the agent's server in this process, its device token in a keyring
// of the test environment's gnome-keyring that is locked, as after a login without the keyring
// unlocked. Only the portal, the signer, the clock and the loop's waits are fakes.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>

#include "agent/signing/credentials/linux_credentials.hpp"
#include "agent/signing/signing_files.hpp"
#include "agent/signing/signing_service.hpp"
#include "tests/host/support/host_harness.h"
#include "tests/support/agent_under_test.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/fake_signer.hpp"
#include "tests/support/fake_transport.hpp"
#include "tests/support/manual_waiter.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/signing_harness.hpp"

using namespace lumivexora;
using host::test::HostHarness;

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kAccessNeeded =
    QStringLiteral("Нужен доступ к Связке ключей. Нажмите «Разрешить доступ» в агенте");

// A keyring of the test's own in the private gnome-keyring, made, locked and unlocked with its
// password through the daemon's own calls, so no dialog is involved; deleted at the end.
class TestKeyring {
 public:
  TestKeyring() : bus_(QDBusConnection::sessionBus()) {
    QDBusMessage open =
        call(QStringLiteral("/org/freedesktop/secrets"),
             QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (open.arguments().size() == 2) {
      session_ = qdbus_cast<QDBusObjectPath>(open.arguments().at(1));
    }
    QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("lvhost")}};
    QDBusMessage made = call(QStringLiteral("/org/freedesktop/secrets"), kGuiltRidden,
                             QStringLiteral("CreateWithMasterPassword"),
                             {properties, QVariant::fromValue(password())});
    if (!made.arguments().isEmpty()) path_ = qdbus_cast<QDBusObjectPath>(made.arguments().at(0));
  }
  ~TestKeyring() {
    if (!path_.path().isEmpty()) {
      call(path_.path(), QStringLiteral("org.freedesktop.Secret.Collection"),
           QStringLiteral("Delete"), {});
    }
  }

  bool made() const { return !path_.path().isEmpty() && !session_.path().isEmpty(); }
  QString path() const { return path_.path(); }

  void lock() {
    call(QStringLiteral("/org/freedesktop/secrets"),
         QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
         {QVariant::fromValue(QList<QDBusObjectPath>{path_})});
  }
  void unlockWithPassword() {
    call(QStringLiteral("/org/freedesktop/secrets"), kGuiltRidden,
         QStringLiteral("UnlockWithMasterPassword"),
         {QVariant::fromValue(path_), QVariant::fromValue(password())});
  }

 private:
  // gnome-keyring's calls that take the keyring password directly instead of prompting.
  inline static const QString kGuiltRidden =
      QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");

  QDBusArgument password() const {
    QDBusArgument secret;
    secret.beginStructure();
    secret << session_ << QByteArray() << QByteArray("lvhost keyring password")
           << QStringLiteral("text/plain");
    secret.endStructure();
    return secret;
  }
  QDBusMessage call(const QString& object, const QString& interface, const QString& method,
                    const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kSecrets, object, interface, method);
    message.setArguments(arguments);
    QDBusMessage reply = bus_.call(message, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      qWarning("%s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    }
    return reply;
  }

  QDBusConnection bus_;
  QDBusObjectPath session_;
  QDBusObjectPath path_;
};

// The keyring store as the agent uses it, counting the reads that may ask the user.
class CountingStore final : public signing::CredentialStore {
 public:
  explicit CountingStore(std::shared_ptr<signing::CredentialStore> store)
      : store_(std::move(store)) {}
  std::optional<std::string> get() override { return store_->get(); }
  std::optional<std::string> unlock() override {
    ++unlocks;
    return store_->unlock();
  }
  void set(const std::string& token) override { store_->set(token); }

  std::atomic<int> unlocks{0};

 private:
  std::shared_ptr<signing::CredentialStore> store_;
};

}  // namespace

class CredentialUnlockTest : public QObject {
  Q_OBJECT

 private slots:
  void lockedKeyring_oneRequestPerPressThenTheIntegrationPageOnceWorking() {
    REQUIRE_TEST_ENVIRONMENT(host::test::testKeyringRunning(), "keyring");
    // Arrange: a paired agent whose token sits in a locked keyring.
    TestKeyring keyring;
    QVERIFY(keyring.made());
    signing::LinuxCredentials(test::kDeviceId, keyring.path().toStdString())
        .set(test::kDeviceToken);
    keyring.lock();
    HostHarness h(HostHarness::standinAgentPath());
    test::ScratchDir data;
    signing::atomic_json(data / signing::SIGNING_CONFIG_FILE, test::paired_config());
    auto store = std::make_shared<CountingStore>(
        std::make_shared<signing::LinuxCredentials>(test::kDeviceId, keyring.path().toStdString()));
    auto portal = std::make_shared<test::FakePortalTransport>();
    portal->answer("poll", test::poll_answer(3, true));
    auto waiter = std::make_shared<test::ManualWaiter>();
    signing::SigningDependencies dependencies;
    dependencies.signer = std::make_shared<test::FakeSigner>();
    dependencies.credentials = store;
    dependencies.transport = portal;
    dependencies.clock = std::make_shared<test::ManualClock>();
    dependencies.waiter = waiter;
    dependencies.signing_origin = test::kSigningOrigin;
    auto service = std::make_shared<signing::SigningService>(data.path(), test::kDeviceId,
                                                             std::move(dependencies));
    auto options = test::AgentUnderTest::test_options();
    options.signing_origin = test::kSigningOrigin;
    options.app_secret = h.identity.appSecret;
    test::AgentUnderTest agent(options, nullptr, service);
    h.relayAgentTo(agent.port());
    QVERIFY(waiter->await_waits(1));
    QVERIFY(h.startAgentAndWaitReady());
    h.pollOnce();
    QCOMPARE(h.button("signingButton")->text(), QStringLiteral("Разрешить доступ"));
    QVERIFY(h.button("signingButton")->isEnabled());

    // Act: two presses while the first request runs (the second finds the button disabled).
    h.button("signingButton")->click();
    const QString whileWaiting = h.button("signingButton")->text();
    const bool enabledWhileWaiting = h.button("signingButton")->isEnabled();
    h.button("signingButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.button("signingButton")->isEnabled(), 20000);
    h.pollOnce();

    // Assert: one unlock, refused (nobody answers the keyring's question here).
    QCOMPARE(whileWaiting, QStringLiteral("Ожидаем разрешение…"));
    QVERIFY(!enabledWhileWaiting);
    QCOMPARE(store->unlocks.load(), 1);
    QCOMPARE(h.label("signingDetails")->text(),
             QStringLiteral("Подпись: ") + kAccessNeeded + QStringLiteral(" · ООО \"Ромашка\""));
    QCOMPARE(h.button("signingButton")->text(), QStringLiteral("Разрешить доступ"));
    QVERIFY(h.button("signingButton")->isEnabled());
    QVERIFY(h.platform->opened.isEmpty());

    // Act: the keyring is unlocked elsewhere; the agent's next poll reads the token.
    keyring.unlockWithPassword();
    const auto waits = waiter->waits().size();
    waiter->elapse();
    QVERIFY(waiter->await_waits(waits + 1));
    h.pollOnce();
    h.button("signingButton")->click();

    // Assert: the button opens the integration page and sends nothing.
    QCOMPARE(h.button("signingButton")->text(), QStringLiteral("Настроить в кабинете"));
    QCOMPARE(h.platform->opened,
             QStringList{QString::fromStdString(h.settings.portalUrl + "/app?view=integration")});
    QCOMPARE(store->unlocks.load(), 1);
  }
};

QTEST_MAIN(CredentialUnlockTest)
#include "credential_unlock_test.moc"
