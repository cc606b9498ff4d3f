/*
 * Runs the update check and package download end to end: a real controller, package store, window
 * and log talk over HTTPS to a test server on port 443 inside a private network namespace.
 * UpdateBench wires these parts together, and each test builds a fresh one, publishes a manifest
 * and package on its server, then drives it through check() and the window's button. Results are
 * read from the outside: label and button texts, lines in the host log, files in the Downloads and
 * cache folders, and the requests the server recorded. main() enters the namespace before
 * QApplication exists and leaves any problem in a global, which initTestCase() turns into a skip
 * or a failure.
 */
#include <errno.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "host/core/diagnostic_log.h"
#include "host/core/update_controller.h"
#include "host/platform/log_file_posix.h"
#include "host/platform/package_store_posix.h"
#include "host/qt/qt_clock.h"
#include "host/qt/qt_presenter.h"
#include "host/qt/shell_settings.h"
#include "host/qt/status_window.h"
#include "host/qt/tray_menu.h"
#include "host/qt/update_transfer.h"
#include "tests/host/support/host_harness.h"
#include "tests/host/support/private_network.h"
#include "tests/host/support/update_server.h"

using host::test::FakePlatform;
using host::test::HostHarness;
using host::test::ServedAnswer;
using host::test::UpdateServer;

// Lets a ServedAnswer travel through QVariant, which the QTest data columns and QFETCH need. It
// has to stand outside any namespace and before the first addColumn<ServedAnswer>.
Q_DECLARE_METATYPE(ServedAnswer)

namespace {

// JSON written with single quotes, which read better in C++ strings.
QByteArray j(const char* singleQuoted) {
  // Every single quote is replaced, so the text itself can't contain an apostrophe. Placeholders
  // such as %1 pass through unchanged and are filled in by the callers.
  return QByteArray(singleQuoted).replace('\'', '"');
}

constexpr qint64 kMiB = 1024 * 1024;
// 300 * 1048576 = 314572800 bytes. The failure rows expect an announced length of one byte more to
// be refused.
constexpr qint64 kCap = 300 * kMiB;
// The manifest URL in the settings and the path served by the test server are both built from this
// constant, so they can't drift apart.
const QByteArray kManifestPath = "/downloads/print-agent/latest-linux.json";

// Empty means the namespace was entered. main() writes it before the tests run and initTestCase()
// reads it.
QString problemEnteringNetwork;

// The location is sent as given, so a test can pass an absolute URL, another scheme or a bare
// path. The body is a harmless "{}".
ServedAnswer redirectTo(const QByteArray& location, int status = 302) {
  ServedAnswer answer = ServedAnswer::json("{}", status);
  answer.headers.append(qMakePair(QByteArray("Location"), location));
  return answer;
}

// The update path as the product builds it for the update host "localhost": the core's update
// controller on the Qt shell's update server, package store, window and log, against a real
// HTTPS update server on its port 443 inside this test's own network namespace.
struct UpdateBench {
  // Members are constructed in the order declared, and the ones below read the log path, launch id
  // and settings from the harness, so it must stay first. Destruction runs the other way: the
  // controller goes before the server, store, presenter and log it works with.
  HostHarness h{QString()};
  UpdateServer server{443};
  host::core::Settings settings;
  host::UpdateRequestSettings requests;
  // This is the platform the controller is given, so revealed files and folder paths must be read
  // here and not from h.platform.
  FakePlatform platform;
  host::QtClock clock;
  host::FileLogSink sink{h.logPath()};
  host::core::DiagnosticLog log{sink, clock, h.identity.launchId};
  host::TrayMenu tray;
  host::StatusWindow window{QString::fromStdString(h.settings.appVersion),
                            QStringLiteral("Linux x86-64"), host::core::Wording::freedesktop};
  host::QtPresenter presenter{window, tray};
  // Held by pointer because these three can be built only after the constructor body has filled in
  // the settings and the test has adjusted them.
  std::unique_ptr<host::QtUpdateServer> updateServer;
  std::unique_ptr<host::PosixPackageStore> packages;
  std::unique_ptr<host::core::UpdateController> controller;

  // The adjust callback sees the finished defaults and may override them, for example with shorter
  // time limits or no CA file. The empty default is skipped.
  explicit UpdateBench(
      const std::function<void(host::core::Settings&, host::UpdateRequestSettings&)>& adjust = {})
      : settings(h.settings), platform(*h.platform) {
    settings.updateHost = "localhost";
    settings.updateManifestUrl = "https://localhost" + kManifestPath.toStdString();
    requests.caFile = server.caFile();
    if (adjust) adjust(settings, requests);
    // The CA file and both time limits are handed over here, so adjust has to run before this
    // point.
    updateServer = std::make_unique<host::QtUpdateServer>(
        QString::fromStdString(settings.appVersion), requests.caFile, requests.idleTimeoutMs,
        requests.totalTimeoutMs);
    packages = std::make_unique<host::PosixPackageStore>(
        platform.cache + QStringLiteral("/updates"), platform.downloads);
    controller = std::make_unique<host::core::UpdateController>(settings, *updateServer, *packages,
                                                                presenter, platform, clock, log);
    // The window is built with the tray's quit action, so the tray comes first.
    tray.build();
    window.build(tray.quitAction());
    // The row's button, as the shell connects it.
    QObject::connect(&window, &host::StatusWindow::updateRequested, &window,
                     [this] { controller->buttonPressed(); });
  }

  // Looks for a named child inside the top-level widget called "statusWindow" and returns null if
  // there is none. The names used by the tests must match the object names the window sets.
  template <class T>
  T* find(const char* name) const {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() != QLatin1String("statusWindow")) continue;
      if (T* found = widget->findChild<T*>(QLatin1String(name))) return found;
    }
    return nullptr;
  }
  // An offer is known: the button downloads it.
  bool offered() const {
    // Judged by the button's caption alone. After a successful download the caption becomes
    // "Скачать ещё раз", so this is false then, although another press downloads again.
    return find<QPushButton>("updateButton")->text() == QStringLiteral("Скачать обновление");
  }
  bool checking() const {
    return find<QPushButton>("updateButton")->text() == QStringLiteral("Проверяем…");
  }

  QString downloads() const { return platform.downloads; }
  QStringList downloadsEntries() const {
    // Hidden entries are included so that a leftover part file whose name starts with a dot would
    // show up too.
    return QDir(downloads()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  QString version() const { return QString::fromStdString(settings.appVersion); }
  // The part files of downloads under way.
  QStringList cacheEntries() const {
    // A folder that doesn't exist yet gives an empty list as well, so comparing with an empty list
    // means "no part files", not "the folder is there".
    return QDir(platform.cache + QStringLiteral("/updates"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  static QString filename(const QString& version) {
    return QStringLiteral("OSTRIVEL-Agent-%1-Linux-x86_64.deb").arg(version);
  }

  // Publishes `version` with a package answered by `package` and the digest given (or its own).
  void publish(const QString& version, const ServedAnswer& package, QString digest = {}) {
    const QString name = filename(version);
    // Generated content is determined by its size, so the matching digest can be worked out
    // without fetching the package. Tests that need a mismatch pass their own digest.
    if (digest.isEmpty()) digest = host::test::generatedSha256(package.generatedSize);
    // %2 is used twice, for the file name and for the end of the URL, so both name the same file.
    // The three-argument arg() fills all places in one pass, so text inside one value isn't taken
    // for a placeholder.
    const QByteArray manifest =
        QString::fromLatin1(
            j("{'version':'%1','builds':{'linux-x86_64':{'filename':'%2',"
              "'url':'https://localhost/downloads/print-agent/%2','sha256':'%3'}}}"))
            .arg(version, name, digest)
            .toUtf8();
    server.serve(kManifestPath, ServedAnswer::json(manifest));
    server.serve("/downloads/print-agent/" + name.toUtf8(), package);
  }

  // Runs one check to its end; the index of its end line.
  int check() {
    // Remembering the current log length keeps the wait from matching the end line of an earlier
    // check in the same test.
    const int from = h.hostMessages().size();
    controller->check();
    return h.waitForMessage(QStringLiteral("update_check_end"), 20000, from);
  }

  // Presses the update button and waits until the row shows an outcome; answers and records
  // the alert when one is expected (`alert` given).
  void download(host::test::SeenBox* alert = nullptr, int timeoutMs = 30000) {
    // The answer is arranged before the click, because the alert comes up while this method is
    // still waiting and has to be dismissed from there.
    if (alert) host::test::answerNextMessageBox(QStringLiteral("Понятно"), alert, timeoutMs);
    find<QPushButton>("updateButton")->click();
    // The button is disabled as soon as the click is handled, so an enabled button here means the
    // download has ended, well or badly. A timeout returns from this helper only; the checks in
    // the calling test still run.
    QTRY_VERIFY_WITH_TIMEOUT(find<QPushButton>("updateButton")->isEnabled(), timeoutMs);
  }

  QString labelTint() const { return find<QLabel>("updateLabel")->property("tint").toString(); }
};

}  // namespace

// The update check and download end to end: the controller, Qt's HTTPS stack with the update
// session's trust, and a real server on "localhost".
class UpdateEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // With no problem recorded the tests go ahead. Otherwise a machine that is required to offer
    // the environment gets a failure and other machines a skip; either one, raised in
    // initTestCase(), keeps the test functions from running.
    if (problemEnteringNetwork.isEmpty()) return;
    if (host::test::testEnvironmentRequired()) QFAIL(qPrintable(problemEnteringNetwork));
    QSKIP(qPrintable(problemEnteringNetwork));
  }

  // Follows one update from the offer through progress to the saved and revealed file, then
  // downloads it a second time.
  void check_newerVersion_offeredThenSavedRevealedAndOlderCopyReplaced() {
    UpdateBench bench;
    QVERIFY2(bench.server.started(), qPrintable(bench.server.startError()));
    const qint64 size = 3 * kMiB + 123;
    // The size is 3145851 bytes and the pause comes at (3145851 + 3) / 4 = 786463, a quarter
    // rounded up. The share received is then just over 25 %, so the row shows 25 and not 24 even
    // if it rounds down.
    ServedAnswer package = ServedAnswer::generated(size);
    package.pauseAt = (size + 3) / 4;
    package.pauseMs = 1500;
    bench.publish(QStringLiteral("999.1"), package);
    // A cookie offered with the manifest must not come back with the package request.
    ServedAnswer manifest = bench.server.answer(kManifestPath);
    // Path=/ makes the cookie apply to the package's path as well, so a session that stored
    // cookies would send it there. That gives the Cookie check on the package request its meaning.
    manifest.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("session=abc; Path=/")));
    bench.server.serve(kManifestPath, manifest);
    const QString saved = bench.downloads() + u'/' + UpdateBench::filename(QStringLiteral("999.1"));
    QFile older(saved);
    // Occupies the final name beforehand, so the download has to replace an existing file. The
    // digest comparison further down shows whose bytes ended up there.
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("an older download");
    older.close();

    const int end = bench.check();

    // Guards the index used below: a timed-out wait doesn't yield a usable position in the log.
    QVERIFY(end >= 0);
    QCOMPARE(bench.h.hostMessages().at(end), QStringLiteral("update_check_end http=200"));
    // The begin line stands directly before the end line, so a plain check logs nothing in
    // between.
    QCOMPARE(bench.h.hostMessages().at(end - 1), QStringLiteral("update_check_begin"));
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Доступна новая версия 999.1"));
    QCOMPARE(bench.labelTint(), QStringLiteral("orange"));
    QCOMPARE(bench.find<QPushButton>("updateButton")->text(), QStringLiteral("Скачать обновление"));
    QVERIFY(bench.find<QPushButton>("updateButton")->isEnabled());
    const host::test::ServedRequest manifestRequest = bench.server.requests().first();
    QCOMPARE(manifestRequest.method, QByteArray("GET"));
    QCOMPARE(manifestRequest.target, kManifestPath);
    QCOMPARE(manifestRequest.header("User-Agent"), "Lumivexora-Print/" + bench.version().toUtf8());
    QVERIFY(manifestRequest.header("Cookie").isEmpty());

    // The download shows how far it got while the server holds back the rest.
    bench.find<QPushButton>("updateButton")->click();
    // Checked without waiting: the press itself must disable the button, before any answer
    // arrives.
    QVERIFY(!bench.find<QPushButton>("updateButton")->isEnabled());
    // This text stands only while the server pauses for 1500 ms. The folder checks that follow
    // rely on the same pause, so slow steps shouldn't be put between them.
    QTRY_COMPARE_WITH_TIMEOUT(
        bench.find<QLabel>("updateLabel")->text(),
        QStringLiteral("Скачиваем OSTRIVEL-Agent-999.1-Linux-x86_64.deb… 25 %"), 10000);
    QVERIFY(!bench.find<QPushButton>("updateButton")->isEnabled());
    // Unverified bytes stay in this user's cache; the Downloads folder holds only the older copy.
    QCOMPARE(bench.downloadsEntries(), QStringList{UpdateBench::filename(QStringLiteral("999.1"))});
    QCOMPARE(bench.cacheEntries().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(bench.find<QPushButton>("updateButton")->isEnabled(), 30000);

    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Версия 999.1 скачана — откройте пакет."));
    QCOMPARE(bench.labelTint(), QStringLiteral("green"));
    QCOMPARE(bench.find<QPushButton>("updateButton")->text(), QStringLiteral("Скачать ещё раз"));
    // Exactly one entry also shows that the file was revealed once, under its final name and not
    // as a part file.
    QCOMPARE(bench.platform.revealed, QStringList{saved});
    QCOMPARE(bench.downloadsEntries(), QStringList{UpdateBench::filename(QStringLiteral("999.1"))});
    QCOMPARE(bench.cacheEntries(), QStringList{});
    QCOMPARE(host::test::sha256OfFile(saved), host::test::generatedSha256(size));
    const host::test::ServedRequest packageRequest = bench.server.requests().last();
    QCOMPARE(packageRequest.header("User-Agent"), "Lumivexora-Print/" + bench.version().toUtf8());
    QVERIFY(packageRequest.header("Cookie").isEmpty());

    // Downloading the same build again replaces the first copy.
    bench.server.serve("/downloads/print-agent/" + UpdateBench::filename("999.1").toUtf8(),
                       ServedAnswer::generated(size));
    bench.find<QPushButton>("updateButton")->click();
    // Waits on the count of revealed files because the label reads the same after the first and
    // the second download and couldn't tell them apart.
    QTRY_COMPARE_WITH_TIMEOUT(bench.platform.revealed.size(), 2, 30000);
    QCOMPARE(bench.downloadsEntries(), QStringList{UpdateBench::filename(QStringLiteral("999.1"))});
  }

  // Neither a scheduled check nor a second press may disturb a running download.
  void checkDuringADownload_leftOutAndOneTransferOnly() {
    UpdateBench bench;
    const qint64 size = kMiB;
    ServedAnswer package = ServedAnswer::generated(size);
    package.pauseAt = size / 2;
    package.pauseMs = 1500;
    bench.publish(QStringLiteral("999.2"), package);
    bench.check();
    bench.find<QPushButton>("updateButton")->click();
    // A percentage in the row proves the transfer is under way. The server then holds the second
    // half back for 1500 ms, which leaves time for the calls below.
    QTRY_VERIFY_WITH_TIMEOUT(bench.find<QLabel>("updateLabel")->text().endsWith(u'%'), 10000);

    // The daily check comes while the package arrives, and the user presses again.
    const int before = bench.h.messagesStartingWith(QStringLiteral("update_check_begin")).size();
    bench.controller->check();
    QVERIFY(!bench.find<QPushButton>("updateButton")->isEnabled());
    // Calls the controller directly, since a disabled button would swallow a click and the
    // controller's own guard wouldn't be reached.
    bench.controller->buttonPressed();
    QTRY_COMPARE_WITH_TIMEOUT(bench.platform.revealed.size(), 1, 30000);

    QCOMPARE(bench.h.messagesStartingWith(QStringLiteral("update_check_begin")).size(), before);
    int transfers = 0;
    for (const host::test::ServedRequest& request : bench.server.requests()) {
      // Counting package requests on the server catches a second transfer that the window might
      // not show.
      transfers += request.target.endsWith(".deb") ? 1 : 0;
    }
    QCOMPARE(transfers, 1);
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Версия 999.2 скачана — откройте пакет."));
  }

  void check_sameVersion_currentAndOfferCleared() {
    UpdateBench bench;
    // An offer is made first, so that the second check has something to clear.
    bench.publish(QStringLiteral("999.0"), ServedAnswer::generated(16));
    bench.check();
    QVERIFY(bench.offered());
    // The manifest carries the installed version with ".0" added: for an installed 1.2 it would
    // say 1.2.0. The two must count as equal, not as newer.
    bench.server.serve(kManifestPath,
                       ServedAnswer::json(QString::fromLatin1(j("{'version':'%1.0','builds':{}}"))
                                              .arg(bench.version())
                                              .toUtf8()));

    const int end = bench.check();

    QCOMPARE(bench.h.hostMessages().at(end), QStringLiteral("update_check_end http=200"));
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Установлена актуальная версия ") + bench.version());
    QCOMPARE(bench.labelTint(), QStringLiteral("secondary"));
    QCOMPARE(bench.find<QPushButton>("updateButton")->text(),
             QStringLiteral("Проверить обновления"));
    QVERIFY(!bench.offered());
  }

  // The status column is what the end line must log. A redirect that isn't followed logs its own
  // 302, and a connection that fails before any HTTP answer logs 0.
  void check_failures_sameRowAndStatusLogged_data() {
    QTest::addColumn<ServedAnswer>("answer");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<int>("status");
    const QByteArray valid = j("{'version':'999.0','builds':{}}");
    QTest::newRow("404") << ServedAnswer::json(valid, 404) << true << 404;
    QTest::newRow("204") << ServedAnswer::json({}, 204) << true << 204;
    QTest::newRow("304") << ServedAnswer::json({}, 304) << true << 304;
    QTest::newRow("redirect to http")
        << redirectTo("http://localhost/elsewhere.json") << true << 302;
    QTest::newRow("redirect to another scheme")
        << redirectTo("ftp://localhost/elsewhere.json") << true << 302;
    QTest::newRow("empty body") << ServedAnswer::json({}) << true << 200;
    QTest::newRow("not JSON") << ServedAnswer::json("<html></html>") << true << 200;
    QByteArray large = valid;
    // Spaces after the opening brace keep the JSON valid while bringing it to 131073 bytes, one
    // more than 128 * 1024. Only the size can then be the reason for refusing it.
    large.insert(1, QByteArray(131073 - valid.size(), ' '));
    QTest::newRow("one byte over 128 KiB") << ServedAnswer::json(large) << true << 200;
    ServedAnswer unannounced = ServedAnswer::json(large);
    // Without an announced length the limit can be applied only by counting the bytes as they
    // arrive.
    unannounced.announceLength = false;
    QTest::newRow("over 128 KiB, no length") << unannounced << true << 200;
    QTest::newRow("server not trusted") << ServedAnswer::json(valid) << false << 0;
  }
  void check_failures_sameRowAndStatusLogged() {
    QFETCH(ServedAnswer, answer);
    QFETCH(bool, trusted);
    QFETCH(int, status);
    UpdateBench bench([trusted](host::core::Settings&, host::UpdateRequestSettings& r) {
      // Without the CA file the server's certificate isn't accepted, so no request gets an answer.
      if (!trusted) r.caFile.clear();
    });
    bench.server.serve(kManifestPath, answer);
    // Served so that a followed redirect would find a valid manifest. The loop at the end checks
    // that this path wasn't requested.
    bench.server.serve("/elsewhere.json", ServedAnswer::json(j("{'version':'999.0','builds':{}}")));

    const int end = bench.check();

    QCOMPARE(bench.h.hostMessages().at(end),
             QStringLiteral("update_check_end http=%1").arg(status));
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Не удалось проверить обновление — повторим позже."));
    QCOMPARE(bench.find<QPushButton>("updateButton")->text(), QStringLiteral("Проверить снова"));
    QVERIFY(bench.find<QPushButton>("updateButton")->isEnabled());
    QVERIFY(!bench.checking());
    for (const auto& request : bench.server.requests()) {
      QVERIFY(request.target != "/elsewhere.json");
    }
  }

  void statusAnswers_checkAndDownloadFailWithTheirStatus_data() {
    // The rows come from a shared helper and must supply the int column "status" that the test
    // fetches.
    host::test::addErrorStatusRows();
  }
  void statusAnswers_checkAndDownloadFailWithTheirStatus() {
    QFETCH(int, status);
    UpdateBench bench;
    bench.publish(QStringLiteral("999.5"), ServedAnswer::generated(1000));
    const ServedAnswer manifest = bench.server.answer(kManifestPath);
    ServedAnswer refused = manifest;
    // Only the status changes and the body stays a good manifest, so the check must fail on the
    // status alone.
    refused.status = status;
    bench.server.serve(kManifestPath, refused);

    const int end = bench.check();

    QCOMPARE(bench.h.hostMessages().at(end),
             QStringLiteral("update_check_end http=%1").arg(status));
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Не удалось проверить обновление — повторим позже."));
    QVERIFY(!bench.offered());

    // The button downloads only once an offer is known, so the good manifest is put back before
    // the package is made to fail.
    bench.server.serve(kManifestPath, manifest);
    bench.check();
    QVERIFY(bench.offered());
    bench.server.serve("/downloads/print-agent/" + UpdateBench::filename("999.5").toUtf8(),
                       ServedAnswer::json("{\"error\":\"refused\"}", status));
    host::test::SeenBox alert;
    bench.download(&alert);

    QCOMPARE(alert.informativeText, QStringLiteral("Не удалось скачать обновление."));
    QCOMPARE(bench.downloadsEntries(), QStringList{});
  }

  void redirects_upToFiveHttpsOnesFollowedForManifestAndPackage() {
    UpdateBench bench;
    const qint64 size = 2 * kMiB + 5;
    bench.publish(QStringLiteral("999.6"), ServedAnswer::generated(size));
    const QByteArray package =
        "/downloads/print-agent/" + UpdateBench::filename(QStringLiteral("999.6")).toUtf8();
    // The manifest behind five hops of each kind a CDN uses, the package behind one relative one.
    bench.server.serve("/cdn/manifest-5.json", bench.server.answer(kManifestPath));
    bench.server.serve(kManifestPath, redirectTo("https://localhost/cdn/manifest-1.json", 301));
    // Together with the 301 above, this makes five hops with five different statuses: 301 to
    // manifest-1, 302 to 2, 303 to 3, 307 to 4 and 308 to 5, which holds the manifest.
    const int kinds[] = {302, 303, 307, 308};
    for (int hop = 1; hop <= 4; ++hop) {
      bench.server.serve(
          "/cdn/manifest-" + QByteArray::number(hop) + ".json",
          redirectTo("https://localhost/cdn/manifest-" + QByteArray::number(hop + 1) + ".json",
                     kinds[hop - 1]));
    }
    // The package's answer must be copied to its new path before the next line overwrites the old
    // path with a redirect.
    bench.server.serve("/cdn/package.deb", bench.server.answer(package));
    bench.server.serve(package, redirectTo("/cdn/package.deb", 307));

    const int end = bench.check();

    QCOMPARE(bench.h.hostMessages().at(end), QStringLiteral("update_check_end http=200"));
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Доступна новая версия 999.6"));
    bench.download();
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Версия 999.6 скачана — откройте пакет."));
    QCOMPARE(bench.downloadsEntries(), QStringList{UpdateBench::filename(QStringLiteral("999.6"))});
    QCOMPARE(host::test::sha256OfFile(bench.downloads() + u'/' + bench.downloadsEntries().first()),
             host::test::generatedSha256(size));
    // Every hop kept the request as the host made it.
    for (const auto& request : bench.server.requests()) {
      QCOMPARE(request.header("User-Agent"), "Lumivexora-Print/" + bench.version().toUtf8());
    }
  }

  void redirects_sixthHopOrBadBytes_refused() {
    UpdateBench bench;
    bench.publish(QStringLiteral("999.7"), ServedAnswer::generated(1000));
    const ServedAnswer manifest = bench.server.answer(kManifestPath);
    bench.server.serve(kManifestPath, redirectTo("https://localhost/hop-1.json"));
    // The manifest path leads to hop-1 and hop-5 leads to hop-6, six redirects in all. Five are
    // followed, so the answer from hop-5 is the last one and its 302 is logged.
    for (int hop = 1; hop <= 5; ++hop) {
      bench.server.serve(
          "/hop-" + QByteArray::number(hop) + ".json",
          redirectTo("https://localhost/hop-" + QByteArray::number(hop + 1) + ".json"));
    }
    bench.server.serve("/hop-6.json", manifest);

    const int end = bench.check();

    QCOMPARE(bench.h.hostMessages().at(end), QStringLiteral("update_check_end http=302"));
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Не удалось проверить обновление — повторим позже."));
    for (const auto& request : bench.server.requests()) QVERIFY(request.target != "/hop-6.json");

    // The package from wherever a redirect leads is held to the manifest's digest.
    bench.server.serve(kManifestPath, manifest);
    bench.check();
    const QByteArray package =
        "/downloads/print-agent/" + UpdateBench::filename(QStringLiteral("999.7")).toUtf8();
    bench.server.serve(package, redirectTo("https://localhost/cdn/other.deb"));
    // 1001 bytes where the manifest's digest belongs to 1000, so the content differs although the
    // download itself succeeds.
    bench.server.serve("/cdn/other.deb", ServedAnswer::generated(1001));
    host::test::SeenBox alert;
    bench.download(&alert);
    QCOMPARE(alert.informativeText, QStringLiteral("Контрольная сумма обновления не совпала."));

    // And a package redirected to http is not fetched at all.
    bench.server.serve(package, redirectTo("http://localhost/cdn/other.deb"));
    const int before = bench.server.requests().size();
    // A failed download leaves the offer standing, so the same button can start another one. The
    // alert record is filled anew.
    bench.download(&alert);
    QCOMPARE(alert.informativeText, QStringLiteral("Не удалось скачать обновление."));
    // One request more is the one answered with the redirect; nothing was asked for after it.
    QCOMPARE(bench.server.requests().size(), before + 1);
    QCOMPARE(bench.downloadsEntries(), QStringList{});
  }

  void check_manifestOfExactly128KiB_accepted() {
    UpdateBench bench;
    QByteArray body =
        QString::fromLatin1(j("{'version':'%1','builds':{}}")).arg(bench.version()).toUtf8();
    // Pads to 131072 bytes, exactly 128 KiB. Together with the 131073-byte row among the failures,
    // this fixes the limit as inclusive.
    body.insert(1, QByteArray(131072 - body.size(), ' '));
    bench.server.serve(kManifestPath, ServedAnswer::json(body));

    bench.check();

    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Установлена актуальная версия ") + bench.version());
  }

  // A failed check must not withdraw an offer found earlier, and the download must work from what
  // that earlier check learned.
  void check_failureAfterAnOffer_downloadStillOffered() {
    UpdateBench bench;
    bench.publish(QStringLiteral("999.2"), ServedAnswer::generated(1000));
    bench.check();
    bench.server.serve(kManifestPath, ServedAnswer::json({}, 500));

    bench.check();

    QCOMPARE(bench.find<QPushButton>("updateButton")->text(), QStringLiteral("Скачать обновление"));
    QVERIFY(bench.offered());
    bench.download();
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Версия 999.2 скачана — откройте пакет."));
  }

  void download_failures_redRowAlertAndOnlyTheOlderFileLeft_data() {
    QTest::addColumn<ServedAnswer>("package");
    QTest::addColumn<bool>("digestOneOff");
    QTest::addColumn<QString>("message");
    // The most body bytes the server may have sent by the end; -1 means the row doesn't check it.
    QTest::addColumn<qint64>("sentAtMost");
    const QString failed = QStringLiteral("Не удалось скачать обновление.");
    const QString size = QStringLiteral("Файл обновления имеет недопустимый размер.");
    QTest::newRow("404") << ServedAnswer::json("{}", 404) << false << failed << qint64{-1};
    QTest::newRow("empty body") << ServedAnswer::generated(0) << false << size << qint64{-1};
    QTest::newRow("digest one digit off")
        << ServedAnswer::generated(2 * kMiB) << true
        << QStringLiteral("Контрольная сумма обновления не совпала.") << qint64{-1};
    // Refused from its announced length, long before the body could arrive.
    QTest::newRow("300 MiB + 1 announced")
        << ServedAnswer::generated(kCap + 1) << false << size << 64 * kMiB;
    // Without a length the cap is counted while reading: the body is cut off right after it.
    QTest::newRow("no length, far above 300 MiB")
        << ServedAnswer::generated(1024 * kMiB, false) << false << size << kCap + 64 * kMiB;
  }
  void download_failures_redRowAlertAndOnlyTheOlderFileLeft() {
    // The server counts what it has sent, which can run ahead of what the host has read, hence the
    // 64 MiB of slack. For the body without a length that allows 364 MiB, still far below the full
    // 1024 MiB it would reach if it weren't cut off.
    QFETCH(ServedAnswer, package);
    QFETCH(bool, digestOneOff);
    QFETCH(QString, message);
    QFETCH(qint64, sentAtMost);
    UpdateBench bench;
    // The digest is worked out over at most 4 MiB to save time. For the larger packages it is
    // therefore wrong, which doesn't matter because they must be refused for their size, as the
    // expected message shows.
    QString digest = host::test::generatedSha256(qMin<qint64>(package.generatedSize, 4 * kMiB));
    // Changes the last of the 64 hex digits: a 0 becomes 1 and anything else becomes 0. The digest
    // stays well formed and is certain to differ.
    if (digestOneOff) digest[63] = digest[63] == u'0' ? u'1' : u'0';
    bench.publish(QStringLiteral("999.3"), package, digest);
    const QString older = UpdateBench::filename(QStringLiteral("999.3"));
    QFile file(bench.downloads() + u'/' + older);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    bench.check();
    QVERIFY(bench.offered());

    host::test::SeenBox alert;
    // The longer limit is for the row that really transfers over 300 MiB before it is cut off.
    bench.download(&alert, 120000);

    QCOMPARE(alert.text, QStringLiteral("Обновление не скачано"));
    QCOMPARE(alert.informativeText, message);
    QCOMPARE(bench.find<QLabel>("updateLabel")->text(),
             QStringLiteral("Не удалось скачать обновление."));
    QCOMPARE(bench.labelTint(), QStringLiteral("red"));
    QCOMPARE(bench.find<QPushButton>("updateButton")->text(), QStringLiteral("Скачать обновление"));
    QCOMPARE(bench.downloadsEntries(), QStringList{older});
    QVERIFY(bench.platform.revealed.isEmpty());
    if (sentAtMost >= 0) {
      // The alert can appear while the server is still writing, so the byte count is read only
      // once the server is idle.
      QVERIFY(bench.server.waitIdle());
      const qint64 sent = bench.server.requests().last().bodyBytesSent;
      QVERIFY2(sent <= sentAtMost, qPrintable(QString::number(sent)));
    }
  }

  void download_stalledOrEndless_timeOutsEndIt_data() {
    QTest::addColumn<bool>("trickle");
    QTest::newRow("no byte for longer than the idle limit") << false;
    QTest::newRow("bytes keep trickling past the total limit") << true;
  }
  void download_stalledOrEndless_timeOutsEndIt() {
    QFETCH(bool, trickle);
    // Each limit alone ends its case long before the server would have finished.
    UpdateBench bench([trickle](host::core::Settings&, host::UpdateRequestSettings& r) {
      // In the stalled case the 1 s idle limit ends the download, with the total limit far away at
      // 60 s. In the trickling case bytes come every 100 ms, so the idle limit isn't reached and
      // the total of 2.5 s must end it.
      r.idleTimeoutMs = 1000;
      r.totalTimeoutMs = trickle ? 2500 : 60000;
    });
    ServedAnswer package = ServedAnswer::generated(2000);
    if (trickle) {
      package.trickleEveryMs = 100;  // 200 s for the whole body
    } else {
      package.pauseAt = 100;
      package.pauseMs = 60000;
    }
    bench.publish(QStringLiteral("999.4"), package);
    bench.check();
    QElapsedTimer clock;
    clock.start();

    host::test::SeenBox alert;
    bench.download(&alert);

    // 15 s is well above both limits but far below the server's 60 s pause or 200 s trickle, so
    // passing means a time limit ended the download and not the server.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(alert.informativeText,
             QStringLiteral("Сервер обновлений не ответил вовремя. Проверьте подключение к "
                            "интернету и повторите попытку."));
    QCOMPARE(bench.downloadsEntries(), QStringList{});
    QCOMPARE(bench.cacheEntries(), QStringList{});
    // The system's own words are in the log for support.
    const QStringList failed =
        bench.h.messagesStartingWith(QStringLiteral("update_download_failed"));
    QCOMPARE(failed.size(), 1);
    // Only the start and the end of the line are compared, so the numeric code may vary. The
    // detail is the system's English text, while the alert is in Russian.
    QVERIFY2(failed[0].startsWith(QStringLiteral("update_download_failed domain=network code=")) &&
                 failed[0].endsWith(QStringLiteral(" detail=Connection timed out")),
             qPrintable(failed[0]));
  }

  void download_folderWhereThePackageGoes_russianReasonAndTheSystemsWordsLogged() {
    UpdateBench bench;
    bench.publish(QStringLiteral("999.8"), ServedAnswer::generated(5000));
    const QString taken = bench.downloads() + u'/' + UpdateBench::filename(QStringLiteral("999.8"));
    // Creating a subfolder puts a folder that isn't empty at the package's final path, so the
    // finished file can't simply take its place.
    QVERIFY(QDir().mkpath(taken + QStringLiteral("/inside")));
    bench.check();

    host::test::SeenBox alert;
    bench.download(&alert);

    QCOMPARE(alert.informativeText,
             QStringLiteral("Не удалось сохранить обновление: на месте файла находится папка с "
                            "тем же именем."));
    QCOMPARE(bench.h.messagesStartingWith(QStringLiteral("update_download_failed")),
             QStringList{QStringLiteral("update_download_failed domain=file code=%1 detail=Is a "
                                        "directory")
                             .arg(EISDIR)});
    // The folder in the way and its content must survive the failed save.
    QVERIFY(QFileInfo(taken + QStringLiteral("/inside")).isDir());
    QCOMPARE(bench.cacheEntries(), QStringList{});
  }

  void start_leftoversOfAKilledDownloadSwept() {
    UpdateBench bench;
    const QString uuid = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    // The two leftovers share the form file name, UUID, ".part". The one in the cache has no
    // leading dot, the one in Downloads has.
    const QString cached = QStringLiteral("OSTRIVEL-Agent-9.9-Linux-x86_64.deb.%1.part").arg(uuid);
    const QString hidden = QStringLiteral(".OSTRIVEL-Agent-9.9-Linux-x86_64.deb.%1.part").arg(uuid);
    QVERIFY(QDir().mkpath(bench.platform.cache + QStringLiteral("/updates")));
    // kept.txt shows that the sweep goes by name: an unrelated file in Downloads has to stay.
    for (const QString& path :
         {bench.platform.cache + QStringLiteral("/updates/") + cached,
          bench.downloads() + u'/' + hidden, bench.downloads() + QStringLiteral("/kept.txt")}) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(10 * 1024, 'x'));
    }

    bench.controller->start();

    // Checked right after start() without waiting, so the sweep must be complete when start()
    // returns.
    QCOMPARE(bench.cacheEntries(), QStringList{});
    QCOMPARE(bench.downloadsEntries(), QStringList{QStringLiteral("kept.txt")});
  }
};

// Written out in place of a QTest main macro because the namespace has to be entered first. A
// problem there doesn't end the program; it is kept so that the test run itself can report it.
int main(int argc, char** argv) {
  // Before Qt starts any thread: each thread keeps the namespace it was born in.
  problemEnteringNetwork = host::test::enterPrivateNetwork();
  QApplication application(argc, argv);
  UpdateEndToEndTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "update_end_to_end_test.moc"
