/*
 * Checks host::json in two table-driven tests and one sequence of reads. Every result, plain or
 * optional, goes through shown() and becomes text, so one QString column can hold the expected
 * value whatever type the accessor returns. The member table builds a one-member object, reads it
 * once through read() and then looks at the failure that Members has kept. The parse table tells a
 * document, a document of the other kind and a syntax error apart by the returned optional and the
 * ParseError.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "host/common/json_reader.h"

using host::json::Members;
using host::json::ParseError;

// The reader's own rules beyond what its callers' tests show: every accessor against absent,
// null and other-kind members, which failure is kept, and what a body that is not the document
// asked for reports.
class JsonReaderTest : public QObject {
  Q_OBJECT

  // A value as compact JSON; "none" for an empty optional.
  static QString shown(const QJsonValue& value) {
    // QJsonDocument holds an array or an object at its top level, not a bare value. The value is
    // therefore wrapped in an array and the two brackets are cut off again: "x" becomes ["x"] and
    // then "x".
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
  }
  template <typename T>
  static QString shown(const std::optional<T>& value) {
    // Tests the optional itself, not what it holds, so an optional holding false gives "false" and
    // not "none".
    return value ? shown(QJsonValue(*value)) : QStringLiteral("none");
  }

  // Calls the accessor named in the row, once, on member "m". A misspelt name ends the run through
  // qFatal, so such a row can't pass unnoticed.
  static QString read(Members& members, const QString& accessor) {
    const char* name = "m";
    if (accessor == u"requiredString") return shown(members.requiredString(name));
    if (accessor == u"requiredBool") return shown(members.requiredBool(name));
    if (accessor == u"requiredArray") return shown(members.requiredArray(name));
    if (accessor == u"requiredObject") return shown(members.requiredObject(name));
    if (accessor == u"optionalString") return shown(members.optionalString(name));
    if (accessor == u"optionalBool") return shown(members.optionalBool(name));
    if (accessor == u"optionalObject") return shown(members.optionalObject(name));
    qFatal("unknown accessor %s", qPrintable(accessor));
  }

 private slots:
  // Two rules run through the rows. A required read that fails still returns a value of its type
  // ("", false, [] or {}), while an optional one returns none. Absent and null are failures for
  // required members but not for optional ones. Nothing is converted: 1 and "true" are not bools.
  void members_eachAccessor_valueAndFailure_data() {
    QTest::addColumn<QString>("accessor");
    QTest::addColumn<QString>("member");  // JSON, or "absent"
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("failedKind");  // empty when the read succeeds
    const struct {
      const char* accessor;
      const char* member;
      const char* expected;
      const char* failedKind;
    } rows[] = {
        {"requiredString", R"("x")", R"("x")", ""},
        {"requiredString", R"("")", R"("")", ""},
        {"requiredString", "absent", R"("")", "string"},
        {"requiredString", "null", R"("")", "string"},
        {"requiredString", "5", R"("")", "string"},
        {"requiredString", R"(["x"])", R"("")", "string"},
        {"requiredBool", "true", "true", ""},
        {"requiredBool", "absent", "false", "bool"},
        {"requiredBool", R"("true")", "false", "bool"},
        {"requiredBool", "1", "false", "bool"},
        {"requiredArray", "[1]", "[1]", ""},
        {"requiredArray", "{}", "[]", "array"},
        {"requiredArray", "null", "[]", "array"},
        {"requiredObject", R"({"a":1})", R"({"a":1})", ""},
        {"requiredObject", "[]", "{}", "object"},
        {"requiredObject", "absent", "{}", "object"},
        {"optionalString", "absent", "none", ""},
        {"optionalString", "null", "none", ""},
        {"optionalString", R"("")", R"("")", ""},
        {"optionalString", "5", "none", "string"},
        {"optionalBool", "absent", "none", ""},
        {"optionalBool", "null", "none", ""},
        {"optionalBool", "false", "false", ""},
        {"optionalBool", "0", "none", "bool"},
        {"optionalBool", R"("false")", "none", "bool"},
        {"optionalObject", "absent", "none", ""},
        {"optionalObject", "null", "none", ""},
        {"optionalObject", "{}", "{}", ""},
        {"optionalObject", R"("x")", "none", "object"},
        {"optionalObject", "[]", "none", "object"},
    };
    for (const auto& row : rows) {
      QTest::addRow("%s %s", row.accessor, row.member)
          << row.accessor << row.member << row.expected << row.failedKind;
    }
  }
  void members_eachAccessor_valueAndFailure() {
    QFETCH(QString, accessor);
    QFETCH(QString, member);
    QFETCH(QString, expected);
    QFETCH(QString, failedKind);
    // The member text is pasted in unquoted, so it must be valid JSON itself: null gives
    // {"m":null}. Text that doesn't parse would leave an empty object, and the row would then test
    // an absent member.
    const QByteArray json =
        member == u"absent" ? QByteArray("{}") : "{\"m\":" + member.toUtf8() + "}";
    Members members(QJsonDocument::fromJson(json).object());

    QCOMPARE(read(members, accessor), expected);

    QCOMPARE(members.ok(), failedKind.isEmpty());
    if (!failedKind.isEmpty()) {
      QCOMPARE(members.failure()->name, QStringLiteral("m"));
      QCOMPARE(members.failure()->kind, failedKind);
    }
  }

  // The manifest reports the first member that failed, whatever is read after it.
  void members_severalFailures_firstOneKept() {
    // An absent optional member and a bare value() leave ok() true. Then "number" fails as a
    // string and "text" as a bool; the last read succeeds, but must not clear the failure already
    // kept.
    Members members(QJsonObject{{"number", 1}, {"text", "x"}});
    members.optionalBool("absent");
    members.value("absent");
    QVERIFY(members.ok());

    members.requiredString("number");
    members.requiredBool("text");
    members.requiredString("text");

    QVERIFY(!members.ok());
    QCOMPARE(members.failure()->name, QStringLiteral("number"));
    QCOMPARE(members.failure()->kind, QStringLiteral("string"));
  }

  void parse_body_documentOrWhyNot_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("asArray");
    // Offsets count bytes from the start of the body: the cut-off object ends after 5 bytes, and
    // in "[] x" the stray x is at 3.
    QTest::addColumn<QString>("expected");  // the document, "other kind" or "not JSON at <offset>"
    QTest::newRow("object") << QByteArray(R"({"a":[1]})") << false << R"({"a":[1]})";
    QTest::newRow("array") << QByteArray(R"(["a"])") << true << R"(["a"])";
    QTest::newRow("array for an object") << QByteArray("[1]") << false << "other kind";
    QTest::newRow("object for an array") << QByteArray("{}") << true << "other kind";
    QTest::newRow("empty") << QByteArray() << false << "not JSON at 0";
    QTest::newRow("cut off") << QByteArray(R"({"a":)") << false << "not JSON at 5";
    QTest::newRow("trailing bytes") << QByteArray("[] x") << true << "not JSON at 3";
  }
  void parse_body_documentOrWhyNot() {
    QFETCH(QByteArray, body);
    QFETCH(bool, asArray);
    QFETCH(QString, expected);

    ParseError error;
    const QString document = asArray ? shown(host::json::parseArray(body, &error))
                                     : shown(host::json::parseObject(body, &error));

    // A parsed document starts with [ or {, so its text can't be mistaken for "none". A body that
    // parses when an error was expected fails this comparison.
    if (document != u"none") {
      QCOMPARE(document, expected);
    } else if (error.otherKind) {
      QCOMPARE(QStringLiteral("other kind"), expected);
    } else {
      QVERIFY(!error.text.isEmpty());
      QCOMPARE(QStringLiteral("not JSON at %1").arg(error.offset), expected);
    }
  }
};

// Needs no display: this main creates a QCoreApplication.
QTEST_GUILESS_MAIN(JsonReaderTest)
#include "json_reader_test.moc"
