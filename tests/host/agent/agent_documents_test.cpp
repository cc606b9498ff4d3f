/*
 * Checks the decoders that turn the agent's JSON answers into optional host structures. Each of
 * the three documents has a complete sample that must decode, and a table that alters one member
 * of that sample at a time, so a refusal can be traced to that member. Bodies that are not a JSON
 * object at all go through the three decoders together. An empty optional means the whole answer
 * was refused, while an empty optional inside a decoded answer means that a member was null or
 * absent.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "host/agent/agent_documents.h"

using namespace host;

// The agent's four answers as the host decodes them: required members and their types, members
// that may be absent or null, members that are ignored.
class AgentDocumentsTest : public QObject {
  Q_OBJECT

  static QJsonObject object(const char* json) {
    // A typing error in a sample would give an empty object here, not a failure; the full-document
    // tests catch that because their samples would no longer decode.
    return QJsonDocument::fromJson(QByteArray(json)).object();
  }

  // `base` with the member at `path` ("signing.code") replaced by the JSON `value`, or removed
  // when `value` is "absent".
  static QByteArray changed(QJsonObject base, const QString& path, const QString& value) {
    const QStringList names = path.split(QLatin1Char('.'));
    // Holds copies of the objects along the path, outermost first: for "signing.code" the whole
    // document, then its "signing" object. A path without a dot leaves just the document.
    QList<QJsonObject> chain{base};
    for (int i = 0; i + 1 < names.size(); ++i) {
      chain << chain.last().value(names.at(i)).toObject();
    }
    // The bare word is not valid JSON, so it cannot clash with a real value; the text "absent"
    // would have to be written with its quotes.
    if (value == QLatin1String("absent")) {
      chain.last().remove(names.last());
    } else {
      // fromJson() takes an object or array at the top level, so a bare value such as 65 or null
      // is wrapped in a list and taken out again.
      const QJsonArray holder =
          QJsonDocument::fromJson(QStringLiteral("[%1]").arg(value).toUtf8()).array();
      // Invalid JSON leaves the list empty and a stray comma can make it longer. Either would test
      // something other than the row's name says, so the run aborts.
      if (holder.size() != 1) qFatal("bad table value %s", qPrintable(value));
      chain.last().insert(names.last(), holder.first());
    }
    // QJsonObject is a value type, so the edit changed just the innermost copy. Working from the
    // inside out puts each changed object back into its parent; in the other order the document
    // would receive parents that still hold the old child.
    for (int i = names.size() - 2; i >= 0; --i) chain[i].insert(names.at(i), chain[i + 1]);
    return QJsonDocument(chain.first()).toJson(QJsonDocument::Compact);
  }

  // Carries members with different fates: "name" and "platform" are required though the
  // full-document test does not compare them, and "renewSuz" is null to exercise an optional flag.
  static QJsonObject health() {
    return object(R"({"ok":true,"name":"Агент OSTRIVEL","version":"0.6.5","platform":"linux",
      "architecture":"x86_64","deviceId":"0f8fad5b-d9cb-469f-a165-70867728950e",
      "formats":["tspl-raster-v1","zpl-raster-v1"],"browserBridgeSupported":true,
      "signing":{"supported":true,"configured":true,"enabled":false,"code":"keychain_locked",
        "message":"Нужен доступ","organizationName":"ООО Ромашка","autoSign":true,
        "renewTrueApi":false,"renewSuz":null,"autoPrepareFbs":false,"controlRevision":3}})");
  }
  // The second printer lacks "makeAndModel" and "dpi", so decoding the pair also shows that
  // neither is required.
  static QJsonObject printers() {
    return object(R"({"ok":true,"printers":[
      {"name":"Label","isDefault":true,"makeAndModel":"Generic","dpi":203},
      {"name":"Office","isDefault":false}]})");
  }
  // The expiry of the certificate is in a layout other than ISO 8601, with two spaces inside, and
  // the test expects it back unchanged as text.
  static QJsonObject preview() {
    return object(R"({"id":"8c0e3f7a","organizationId":42,"organizationName":"ИП Сидоров",
      "inn":"770123456789","environment":"production",
      "certificateThumbprint":"0123456789ABCDEF0123456789ABCDEF01234567",
      "certificateSubject":"CN=Сидоров","certificateValidTo":"10/01/2026  08:00:00 UTC",
      "settings":{"autoSign":false,"renewTrueApi":true,"renewSuz":true,"autoPrepareFbs":true,
        "fiasId":"a1b2c3d4","kpp":"770101001"},"expiresAt":"2025-11-01T12:00:00Z"})");
  }

  // Rows must stream their values in this order. QTest stores a plain string literal as a QString,
  // which is why the rows can pass literals for the first two columns.
  static void addChangeColumns() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("decodes");
  }

 private slots:
  void health_fullDocument_everyMemberRead() {
    // toJson() indents by default, while changed() writes compact text, so the decoder meets both
    // layouts.
    const auto h = decodeAgentHealth(QJsonDocument(health()).toJson());

    // QVERIFY returns from the test on failure, which keeps the dereferences below from touching
    // an empty optional.
    QVERIFY(h);
    QCOMPARE(h->ok, true);
    QCOMPARE(h->version, QStringLiteral("0.6.5"));
    QCOMPARE(h->architecture, QStringLiteral("x86_64"));
    QCOMPARE(h->deviceId, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(h->formats, (QList<QString>{"tspl-raster-v1", "zpl-raster-v1"}));
    QVERIFY(h->signing);
    QCOMPARE(h->signing->code, QStringLiteral("keychain_locked"));
    QCOMPARE(h->signing->message, QStringLiteral("Нужен доступ"));
    QCOMPARE(h->signing->organizationName, QStringLiteral("ООО Ромашка"));
    QCOMPARE(h->signing->autoSign, true);
    QCOMPARE(h->signing->renewTrueApi, false);
    // Null must stay distinct from false: the sample gives false for renewTrueApi and null for
    // renewSuz, and the two read back differently.
    QCOMPARE(h->signing->renewSuz, std::nullopt);
  }

  // The rows separate three questions: whether a member must be present, whether it may be null,
  // and whether its type is right. Types are not converted, so the text "true" does not pass as a
  // boolean, nor 1 as true.
  void health_changedMember_data() {
    addChangeColumns();
    QTest::newRow("formats missing") << "formats"
                                     << "absent" << false;
    QTest::newRow("formats not a list") << "formats"
                                        << R"("tspl")" << false;
    // One wrong element refuses the whole document; the list is not shortened to its good entries.
    QTest::newRow("formats with a number") << "formats"
                                           << R"(["tspl", 1])" << false;
    QTest::newRow("formats empty") << "formats"
                                   << "[]" << true;
    QTest::newRow("ok as text") << "ok"
                                << R"("true")" << false;
    // The decoder judges the shape, not the meaning: an agent that reports false still gives a
    // document, and the caller has to look at the flag.
    QTest::newRow("ok false") << "ok"
                              << "false" << true;
    QTest::newRow("ok missing") << "ok"
                                << "absent" << false;
    QTest::newRow("version a number") << "version"
                                      << "65" << false;
    QTest::newRow("deviceId null") << "deviceId"
                                   << "null" << false;
    QTest::newRow("name missing") << "name"
                                  << "absent" << false;
    QTest::newRow("platform missing") << "platform"
                                      << "absent" << false;
    QTest::newRow("architecture missing") << "architecture"
                                          << "absent" << false;
    QTest::newRow("extra member") << "uptime"
                                  << "12.5" << true;
    // Null and absent both mean no signing state, and the rest of the answer stays usable. A value
    // of another type, as in the text row below, refuses the document.
    QTest::newRow("signing null") << "signing"
                                  << "null" << true;
    QTest::newRow("signing missing") << "signing"
                                     << "absent" << true;
    QTest::newRow("signing text") << "signing"
                                  << R"("ready")" << false;
    // Once "signing" is an object, its own required members count: a gap inside it refuses the
    // whole answer instead of dropping the signing part.
    QTest::newRow("signing message missing") << "signing.message"
                                             << "absent" << false;
    QTest::newRow("signing configured missing") << "signing.configured"
                                                << "absent" << false;
    QTest::newRow("signing enabled as number") << "signing.enabled"
                                               << "1" << false;
    QTest::newRow("signing code null") << "signing.code"
                                       << "null" << true;
    QTest::newRow("signing code missing") << "signing.code"
                                          << "absent" << true;
    QTest::newRow("signing code a number") << "signing.code"
                                           << "409" << false;
    QTest::newRow("signing organisation a number") << "signing.organizationName"
                                                   << "42" << false;
    QTest::newRow("signing autoSign as text") << "signing.autoSign"
                                              << R"("yes")" << false;
    QTest::newRow("signing autoPrepareFbs missing") << "signing.autoPrepareFbs"
                                                    << "absent" << true;
  }
  void health_changedMember() {
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(bool, decodes);

    const auto h = decodeAgentHealth(changed(health(), member, value));

    QCOMPARE(h.has_value(), decodes);
    // Picks the rows that replace "signing" itself, not a member inside it. Those that still
    // decode are null and absent, and both must leave the signing part empty.
    if (h && member.startsWith(QLatin1String("signing")) && !member.contains(QLatin1Char('.'))) {
      QVERIFY(!h->signing);
    }
  }

  void printers_fullDocument_namesAndDefaultsInOrder() {
    const auto r = decodePrintersResponse(QJsonDocument(printers()).toJson());

    QVERIFY(r);
    QCOMPARE(r->ok, true);
    QCOMPARE(r->printers.size(), 2);
    QCOMPARE(r->printers[0].name, QStringLiteral("Label"));
    QCOMPARE(r->printers[0].isDefault, true);
    QCOMPARE(r->printers[1].name, QStringLiteral("Office"));
    QCOMPARE(r->printers[1].isDefault, false);
  }

  // An empty list is a valid answer, but one incomplete entry refuses the whole response, so a
  // caller never gets a partial list from these inputs.
  void printers_changedMember_data() {
    addChangeColumns();
    QTest::newRow("empty list") << "printers"
                                << "[]" << true;
    QTest::newRow("entry without isDefault") << "printers"
                                             << R"([{"name":"P"}])" << false;
    QTest::newRow("entry without name") << "printers"
                                        << R"([{"isDefault":true}])" << false;
    QTest::newRow("isDefault as text") << "printers"
                                       << R"([{"name":"P","isDefault":"true"}])" << false;
    QTest::newRow("entry not an object") << "printers"
                                         << R"(["P"])" << false;
    // A lone printer object is not taken as a list of one.
    QTest::newRow("printers an object") << "printers"
                                        << R"({"name":"P","isDefault":true})" << false;
    QTest::newRow("printers missing") << "printers"
                                      << "absent" << false;
    QTest::newRow("ok missing") << "ok"
                                << "absent" << false;
    QTest::newRow("ok false") << "ok"
                              << "false" << true;
    QTest::newRow("extra member") << "scannedAt"
                                  << "1.5" << true;
  }
  void printers_changedMember() {
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(bool, decodes);

    QCOMPARE(decodePrintersResponse(changed(printers(), member, value)).has_value(), decodes);
  }

  void preview_fullDocument_everyMemberRead() {
    const auto p = decodePairingPreview(QJsonDocument(preview()).toJson());

    QVERIFY(p);
    QCOMPARE(p->organizationName, QStringLiteral("ИП Сидоров"));
    QCOMPARE(p->inn, QStringLiteral("770123456789"));
    QCOMPARE(p->environment, QStringLiteral("production"));
    QCOMPARE(p->certificateThumbprint, QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567"));
    QCOMPARE(p->certificateSubject, QStringLiteral("CN=Сидоров"));
    // The double space must survive: the value is compared as the agent wrote it, not parsed and
    // formatted again.
    QCOMPARE(p->certificateValidTo, QStringLiteral("10/01/2026  08:00:00 UTC"));
    QCOMPARE(p->settings.autoSign, false);
    QCOMPARE(p->settings.renewTrueApi, true);
    QCOMPARE(p->settings.renewSuz, true);
    QCOMPARE(p->settings.autoPrepareFbs, true);
    QCOMPARE(p->settings.fiasId, QStringLiteral("a1b2c3d4"));
    QCOMPARE(p->settings.kpp, QStringLiteral("770101001"));
  }

  // Under "settings", kpp and fiasId may be empty, but the autoSign flag must be there. That
  // differs from the health answer, where a missing flag such as signing.autoPrepareFbs is
  // accepted.
  void preview_changedMember_data() {
    addChangeColumns();
    QTest::newRow("kpp null") << "settings.kpp"
                              << "null" << true;
    QTest::newRow("kpp missing") << "settings.kpp"
                                 << "absent" << true;
    QTest::newRow("fiasId null") << "settings.fiasId"
                                 << "null" << true;
    // The digits are the same as in the sample, but without quotes they are a number, and it is
    // not turned into text.
    QTest::newRow("kpp a number") << "settings.kpp"
                                  << "770101001" << false;
    QTest::newRow("settings missing") << "settings"
                                      << "absent" << false;
    QTest::newRow("settings null") << "settings"
                                   << "null" << false;
    QTest::newRow("autoSign missing") << "settings.autoSign"
                                      << "absent" << false;
    QTest::newRow("renewSuz as text") << "settings.renewSuz"
                                      << R"("true")" << false;
    QTest::newRow("subject missing (not shown, still required)") << "certificateSubject"
                                                                 << "absent" << false;
    QTest::newRow("validTo null") << "certificateValidTo"
                                  << "null" << false;
    QTest::newRow("environment a number") << "environment"
                                          << "1" << false;
    QTest::newRow("inn missing") << "inn"
                                 << "absent" << false;
    QTest::newRow("settings extra member") << "settings.extra"
                                           << "true" << true;
  }
  void preview_changedMember() {
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(bool, decodes);

    const auto p = decodePairingPreview(changed(preview(), member, value));

    QCOMPARE(p.has_value(), decodes);
    // The rows for this member that decode are null and absent, so the field must be empty in
    // both. The row with a number is skipped because p is empty there.
    if (p && member.startsWith(QLatin1String("settings.kpp"))) QVERIFY(!p->settings.kpp);
    if (p && member.startsWith(QLatin1String("settings.fiasId"))) QVERIFY(!p->settings.fiasId);
  }

  // The same bodies go to the three decoders, so none of them may treat a broken or foreign answer
  // as a document with defaults.
  void anyDocument_notAJsonObject_noDocument_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("null") << QByteArray("null");
    // The first 40 bytes end inside the object, as when a connection breaks in the middle of an
    // answer.
    QTest::newRow("cut off") << QJsonDocument(health()).toJson().left(40);
    // A complete document followed by one more byte is refused as a whole; the valid beginning is
    // not used.
    QTest::newRow("trailing bytes") << QJsonDocument(health()).toJson() + "x";
    QTest::newRow("HTML") << QByteArray("<html><body>502 Bad Gateway</body></html>");
    QTest::newRow("invalid UTF-8") << QByteArray("{\"ok\":true,\"name\":\"\xff\xfe\"}");
    // 100000 brackets opened and closed in balance: the decoders must return a refusal, not
    // exhaust the stack by recursing into them.
    QTest::newRow("deep nesting") << QByteArray(100000, '[') + QByteArray(100000, ']');
  }
  void anyDocument_notAJsonObject_noDocument() {
    QFETCH(QByteArray, body);

    QVERIFY(!decodeAgentHealth(body));
    QVERIFY(!decodePrintersResponse(body));
    QVERIFY(!decodePairingPreview(body));
  }
};

// Runs on QCoreApplication, so no display is needed. The include after it brings in the moc output
// for the Q_OBJECT class defined in this .cpp; without it the program does not link.
QTEST_GUILESS_MAIN(AgentDocumentsTest)
#include "agent_documents_test.moc"
