/*
 * Runs host::update::versionParts and isNewer over tables of strings: which ones parse into four
 * numbers, which are refused, and which of two versions counts as newer. Each slot ending in _data
 * fills the rows; Qt Test then calls the slot of the same name without that ending once per row,
 * and QFETCH reads the columns by name. The comparison test passes its strings through
 * versionParts first, so it builds on the parsing the first table checks.
 */
#include <QTest>

#include "host/update/version.h"

using host::update::VersionParts;

// The test table passes its values through Qt's metatype system, so addColumn and QFETCH need the
// type declared there.
Q_DECLARE_METATYPE(VersionParts)

// The version rule: what counts as a version and which one is newer.
class VersionTest : public QObject {
  Q_OBJECT

 private slots:
  void versionParts_validVersion_fourNumbers_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<VersionParts>("parts");
    QTest::newRow("two parts padded") << "1.2" << VersionParts{1, 2, 0, 0};
    QTest::newRow("three parts") << "0.6.4" << VersionParts{0, 6, 4, 0};
    QTest::newRow("four parts") << "1.2.3.4" << VersionParts{1, 2, 3, 4};
    QTest::newRow("leading zeros") << "01.002.0" << VersionParts{1, 2, 0, 0};
    // 2^63 - 1, the largest signed 64-bit number. The row "part above int64" below is one higher
    // and must be refused, so the two rows pin both sides of the limit.
    QTest::newRow("largest part") << "9223372036854775807.0"
                                  << VersionParts{9223372036854775807LL, 0, 0, 0};
  }
  void versionParts_validVersion_fourNumbers() {
    QFETCH(QString, version);
    QFETCH(VersionParts, parts);
    const auto result = host::update::versionParts(version);
    // QVERIFY leaves the slot on failure, so the next line never dereferences an empty optional.
    QVERIFY(result.has_value());
    QCOMPARE(*result, parts);
  }

  void versionParts_invalidVersion_absent_data() {
    QTest::addColumn<QString>("version");
    QTest::newRow("empty") << "";
    QTest::newRow("one part") << "1";
    QTest::newRow("five parts") << "1.2.3.4.5";
    QTest::newRow("two dots in a row") << "1..2";
    QTest::newRow("trailing dot") << "1.2.";
    QTest::newRow("leading dot") << ".1.2";
    QTest::newRow("leading letter") << "v1.2";
    QTest::newRow("suffix after a hyphen") << "1.2.0-beta";
    QTest::newRow("plus sign") << "+1.2";
    QTest::newRow("minus sign") << "1.-2";
    QTest::newRow("blank") << "1. 2";
    // A regular expression that ends in $ would let one final line feed through.
    QTest::newRow("trailing line feed") << "1.2\n";
    // U+0662 is the Arabic-Indic digit two. QChar::isDigit accepts it, so a parser built on that
    // test would fail this row.
    QTest::newRow("other script's digit") << QStringLiteral("1.\u0662");
    QTest::newRow("part above int64") << "9223372036854775808.0";
    QTest::newRow("far above int64") << "1.99999999999999999999999";
  }
  void versionParts_invalidVersion_absent() {
    QFETCH(QString, version);
    QVERIFY(!host::update::versionParts(version).has_value());
  }

  void isNewer_pairs_firstDifferingNumberDecides_data() {
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");
    // As text "1.2.10" sorts before "1.2.9", because '1' < '9'; as numbers 10 > 9 decides.
    QTest::newRow("1.2.10 after 1.2.9") << "1.2.10"
                                        << "1.2.9" << true;
    QTest::newRow("1.2.9 before 1.2.10") << "1.2.9"
                                         << "1.2.10" << false;
    QTest::newRow("1.2 equals 1.2.0.0") << "1.2"
                                        << "1.2.0.0" << false;
    QTest::newRow("1.2.0.0 equals 1.2") << "1.2.0.0"
                                        << "1.2" << false;
    QTest::newRow("2.0 after 1.99.99.99") << "2.0"
                                          << "1.99.99.99" << true;
    QTest::newRow("fourth part decides") << "1.2.3.5"
                                         << "1.2.3.4" << true;
    QTest::newRow("leading zeros ignored") << "1.02"
                                           << "1.2" << false;
  }
  void isNewer_pairs_firstDifferingNumberDecides() {
    QFETCH(QString, candidate);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    // Both dereferences need strings that parse, so a new row must hold two to four numeric parts
    // on each side.
    QCOMPARE(host::update::isNewer(*host::update::versionParts(candidate),
                                   *host::update::versionParts(current)),
             newer);
  }
};

QTEST_APPLESS_MAIN(VersionTest)
#include "version_test.moc"
