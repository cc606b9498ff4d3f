/*
 * Checks two functions on JSON held in memory, without any network: decodeManifest, which turns
 * bytes into a manifest or an error, and availableUpdate, which weighs a decoded manifest against
 * the host's version and constants. Small builders produce a valid manifest for a made-up Linux
 * host, and the table rows then change versions, build keys or single fields. outcome() folds the
 * three possible results into one string, so that a single table can cover offers, refusals and
 * the case of no update.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "host/update/available_update.h"
#include "host/update/manifest.h"

using host::HostConstants;
using host::update::AvailableUpdate;
using host::update::NoUpdate;
using host::update::UpdateError;
using host::update::UpdateManifest;

namespace {

// JSON written with single quotes, which read better in C++ strings.
QByteArray j(const char* singleQuoted) {
  // Every single quote is turned, so an apostrophe inside a value would break the JSON.
  return QByteArray(singleQuoted).replace('\'', '"');
}

}  // namespace

// The manifest: its decoding with exact keys and types, and every check of the offered build.
class ManifestCheckTest : public QObject {
  Q_OBJECT

  static HostConstants linuxConstants() {
    // Has to agree with build(): the host, the name parts and the suffix all occur in the file
    // name or URL written there. The platform name is the one expected in the message for a
    // missing build.
    HostConstants c;
    c.updateHost = QStringLiteral("downloads.example.test");
    c.updateBuildKey = QStringLiteral("linux-x86_64");
    c.updateFilenameSystem = QStringLiteral("-Linux-");
    c.updateFilenamePlatform = QStringLiteral("x86_64");
    c.updateFilenameSuffix = QStringLiteral(".deb");
    c.updatePlatformName = QStringLiteral("Linux x86-64");
    return c;
  }

  // 64 lower-case digits: 0123f9 followed by 58 times the letter a. The letters matter, since
  // without them the upper-case row would equal the valid digest.
  static QString digest() { return QString(64, u'a').replace(0, 6, QStringLiteral("0123f9")); }

  // The URL ends in the very file name given beside it, and both carry the version, so the build
  // is valid only in a manifest of that same version.
  static QJsonObject build(const QString& version) {
    const QString name = QStringLiteral("OSTRIVEL-Agent-%1-Linux-x86_64.deb").arg(version);
    return {{"filename", name},
            {"url", QStringLiteral("https://downloads.example.test/downloads/print-agent/") + name},
            {"sha256", digest()}};
  }

  static QByteArray manifestJson(const QString& version, const QJsonObject& builds) {
    return QJsonDocument(QJsonObject{{"version", version}, {"builds", builds}}).toJson();
  }

  // For input a test takes for granted. An error here ends the whole test program instead of
  // failing one row, so malformed JSON belongs in the decoding tests.
  static UpdateManifest decoded(const QByteArray& json) {
    auto result = host::update::decodeManifest(json);
    if (auto* error = std::get_if<UpdateError>(&result)) qFatal("%s", qPrintable(error->message));
    return std::get<UpdateManifest>(result);
  }

  // "update <version>", "none" or the error's message.
  static QString outcome(const QString& hostVersion, const QByteArray& json) {
    const auto result = host::update::availableUpdate(decoded(json), hostVersion, linuxConstants());
    if (std::holds_alternative<NoUpdate>(result)) return QStringLiteral("none");
    if (const auto* error = std::get_if<UpdateError>(&result)) {
      // A wrong kind or code gets a text of its own, so a correct message cannot hide an error of
      // the wrong class.
      if (!error->isUpdateError() || error->code != 1) return QStringLiteral("wrong error kind");
      return error->message;
    }
    return QStringLiteral("update ") + std::get<AvailableUpdate>(result).version;
  }

 private slots:
  void decode_wellFormed_everyBuildWithItsFields() {
    // The keys 'channel' and 'size' are extras that the decoder must pass over. Values such as
    // 'ff' for a digest show that decoding looks at keys and types, while the content is judged
    // later by availableUpdate.
    const QByteArray json =
        j("{'version':'1.4.0','channel':'stable','builds':{\n"
          "        "
          "'macos-arm64':{'filename':'a.dmg','url':'https://x/a.dmg','sha256':'00','size':1},\n"
          "        'linux-x86_64':{'filename':'b.deb','url':'https://x/b.deb','sha256':'ff'}}}");

    const UpdateManifest manifest = decoded(json);

    QCOMPARE(manifest.version, QStringLiteral("1.4.0"));
    QCOMPARE(manifest.builds.size(), size_t{2});
    const auto& linux = manifest.builds.at(QStringLiteral("linux-x86_64"));
    QCOMPARE(linux.filename, QStringLiteral("b.deb"));
    QCOMPARE(linux.url, QStringLiteral("https://x/b.deb"));
    QCOMPARE(linux.sha256, QStringLiteral("ff"));
  }

  // Qt Test calls the slot ending in _data first, then runs the test of the same name once per
  // row, so the two names must change together.
  void decode_malformed_readersError_data() {
    QTest::addColumn<QByteArray>("json");
    // A complete build, so in the row that uses it only the second entry can be the cause: one bad
    // build rejects the whole manifest.
    const QByteArray b = j("{'filename':'f','url':'u','sha256':'s'}");
    QTest::newRow("empty body") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("<html>");
    QTest::newRow("truncated") << QByteArray(j("{'version':'1.2','builds':{"));
    QTest::newRow("array") << QByteArray(j("[{'version':'1.2','builds':{}}]"));
    QTest::newRow("version missing") << QByteArray(j("{'builds':{}}"));
    // Keys are matched by exact case, so this one counts as missing.
    QTest::newRow("version in other case") << QByteArray(j("{'Version':'1.2','builds':{}}"));
    QTest::newRow("version a number") << QByteArray(j("{'version':1.2,'builds':{}}"));
    QTest::newRow("builds missing") << QByteArray(j("{'version':'1.2'}"));
    QTest::newRow("builds an array") << QByteArray(j("{'version':'1.2','builds':[]}"));
    QTest::newRow("build not an object") << QByteArray(j("{'version':'1.2','builds':{'k':'x'}}"));
    QTest::newRow("second build lacks sha256") << QByteArray(
        j("{'version':'1.2','builds':{'a':") + b + j(",'b':{'filename':'f','url':'u'}}}"));
    QTest::newRow("url a number") << QByteArray(
        j("{'version':'1.2','builds':{'a':{'filename':'f','url':5,'sha256':'s'}}}"));
    QTest::newRow("sha256 null") << QByteArray(
        j("{'version':'1.2','builds':{'a':{'filename':'f','url':'u','sha256':null}}}"));
    QTest::newRow("filename in other case") << QByteArray(
        j("{'version':'1.2','builds':{'a':{'fileName':'f','url':'u','sha256':'s'}}}"));
  }
  void decode_malformed_readersError() {
    QFETCH(QByteArray, json);
    const auto result = host::update::decodeManifest(json);
    QVERIFY(std::holds_alternative<UpdateError>(result));
    // Compares only the domain, which leaves the wording of the reader's messages free to change.
    QCOMPARE(std::get<UpdateError>(result).domain, QStringLiteral("json"));
  }

  void availableUpdate_newerWithValidBuild_offersIt() {
    // As text, 1.2.10 sorts before 1.2.9, so the offer appears only if the parts are compared as
    // numbers.
    const auto result = host::update::availableUpdate(
        decoded(manifestJson("1.2.10", {{"linux-x86_64", build("1.2.10")}})), "1.2.9",
        linuxConstants());

    const auto* update = std::get_if<AvailableUpdate>(&result);
    QVERIFY(update);
    QCOMPARE(update->version, QStringLiteral("1.2.10"));
    QCOMPARE(update->filename, QStringLiteral("OSTRIVEL-Agent-1.2.10-Linux-x86_64.deb"));
    QCOMPARE(update->url.toString(),
             QStringLiteral("https://downloads.example.test/downloads/print-agent/"
                            "OSTRIVEL-Agent-1.2.10-Linux-x86_64.deb"));
    QCOMPARE(update->sha256, digest());
  }

  void availableUpdate_cases_outcomeInTheRuleOrder_data() {
    QTest::addColumn<QString>("hostVersion");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    // The expected errors are the full messages, so rewording one in the host means changing it
    // here too.
    const QString invalidVersion = QStringLiteral("Сервер опубликовал некорректный номер версии.");
    const QString missing = QStringLiteral("Сборка для Linux x86-64 пока не опубликована.");
    const QString invalid = QStringLiteral("Адрес или контрольная сумма обновления некорректны.");

    // A missing part counts as zero, so 1.2 equals 1.2.0. The answer is "none" although there are
    // no builds, because the versions are compared before a build is looked for.
    QTest::newRow("same version, no builds") << "1.2" << manifestJson("1.2.0", {}) << "none";
    // The bad address must go unnoticed, as an older version ends the check before the build is
    // examined.
    QJsonObject malformed = build("1.0");
    malformed["url"] = "http://elsewhere/x";
    QTest::newRow("older, malformed build")
        << "1.2" << manifestJson("1.0", {{"linux-x86_64", malformed}}) << "none";
    // Covers five parts, a single part, empty parts, letters, a sign, and a number one above the
    // signed 64-bit maximum of 9223372036854775807. Each manifest carries a build made for that
    // same text, so the version alone decides.
    for (const char* bad :
         {"1.2.3.4.5", "2", "1..2", "1.2.", "v1.3", "1.3-beta", "1.+3", "9223372036854775808.0"}) {
      QTest::addRow("manifest version %s", bad)
          << "1.2" << manifestJson(bad, {{"linux-x86_64", build(bad)}}) << invalidVersion;
    }
    // An unreadable version on the host's side gives the same message as one in the manifest.
    QTest::newRow("host version unparsable")
        << "dev" << manifestJson("1.3", {{"linux-x86_64", build("1.3")}}) << invalidVersion;
    QTest::newRow("no builds") << "1.2" << manifestJson("1.3", {}) << missing;
    QTest::newRow("only other platforms")
        << "1.2" << manifestJson("1.3", {{"macos-arm64", build("1.3")}}) << missing;
    // Build keys are matched by exact case as well, so this reads as a platform without a build.
    QTest::newRow("key in other case")
        << "1.2" << manifestJson("1.3", {{"Linux-x86_64", build("1.3")}}) << missing;

    const QString prefix = QStringLiteral("https://downloads.example.test/downloads/print-agent/");
    const QString name = QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb");
    // Starts from the valid 1.3 build and overwrites one field, so that field alone decides the
    // row.
    const auto variant = [&](const char* key, const QString& value) {
      QJsonObject b = build("1.3");
      b[QLatin1String(key)] = value;
      return manifestJson("1.3", {{"linux-x86_64", b}});
    };
    // %2D is an escaped hyphen. The path must be compared in decoded form, which makes this the
    // one variant that is still offered.
    QTest::newRow("percent-encoded path")
        << "1.2" << variant("url", prefix + QStringLiteral("OSTRIVEL%2DAgent-1.3-Linux-x86_64.deb"))
        << "update 1.3";
    QTest::newRow("file name of another version")
        << "1.2" << variant("filename", QStringLiteral("OSTRIVEL-Agent-1.2-Linux-x86_64.deb"))
        << invalid;
    // A name that suits another platform is refused even though its version is right.
    QTest::newRow("file name of the macOS build")
        << "1.2" << variant("filename", QStringLiteral("OSTRIVEL-Agent-1.3-macOS-AppleSilicon.dmg"))
        << invalid;
    // Several of these would lead a browser to the same file: 443 is the default port of https,
    // host names ignore case, and dot segments collapse. They must be refused all the same.
    const QList<QPair<const char*, QString>> urls = {
        {"explicit port 443",
         QStringLiteral("https://downloads.example.test:443/downloads/print-agent/") + name},
        {"empty port",
         QStringLiteral("https://downloads.example.test:/downloads/print-agent/") + name},
        {"query", prefix + name + QStringLiteral("?x=1")},
        {"empty query", prefix + name + QStringLiteral("?")},
        {"fragment", prefix + name + QStringLiteral("#top")},
        {"user name",
         QStringLiteral("https://u@downloads.example.test/downloads/print-agent/") + name},
        {"user and password",
         QStringLiteral("https://u:p@downloads.example.test/downloads/print-agent/") + name},
        {"scheme http",
         QStringLiteral("http://downloads.example.test/downloads/print-agent/") + name},
        {"scheme in upper case",
         QStringLiteral("HTTPS://downloads.example.test/downloads/print-agent/") + name},
        {"another host",
         QStringLiteral("https://downloads.example.org/downloads/print-agent/") + name},
        {"host in upper case",
         QStringLiteral("https://DOWNLOADS.example.test/downloads/print-agent/") + name},
        {"host with trailing dot",
         QStringLiteral("https://downloads.example.test./downloads/print-agent/") + name},
        {"another folder",
         QStringLiteral("https://downloads.example.test/downloads/other/") + name},
        {"dot segments",
         QStringLiteral("https://downloads.example.test/downloads/x/../print-agent/") + name},
        {"relative", QStringLiteral("/downloads/print-agent/") + name},
        {"not a URL", QStringLiteral("https://downloads.example.test/downloads/print-agent/a b")},
        {"empty", QString()},
    };
    for (const auto& [label, url] : urls) {
      QTest::addRow("url: %s", label) << "1.2" << variant("url", url) << invalid;
    }
    // The line feed row catches a pattern whose end anchor also matches before a final newline.
    // The last row keeps the length at 64, so only the letter g can be the reason.
    const QList<QPair<const char*, QString>> digests = {
        {"upper case", digest().toUpper()},
        {"63 digits", digest().left(63)},
        {"65 digits", digest() + u'a'},
        {"trailing line feed", digest() + u'\n'},
        {"not hexadecimal", digest().left(63) + u'g'},
    };
    for (const auto& [label, value] : digests) {
      QTest::addRow("digest: %s", label) << "1.2" << variant("sha256", value) << invalid;
    }
  }
  void availableUpdate_cases_outcomeInTheRuleOrder() {
    QFETCH(QString, hostVersion);
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    // Goes through decoded(), so every row's JSON must be readable; the rows differ only in what
    // availableUpdate judges.
    QCOMPARE(outcome(hostVersion, json), expected);
  }
};

// No application object is created, since nothing here needs an event loop. The moc file is
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_APPLESS_MAIN(ManifestCheckTest)
#include "manifest_check_test.moc"
