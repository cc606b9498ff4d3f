/*
 * Drives the package writer directly, with no network involved: a test offers a package whose
 * digest is computed from made-up bytes, opens a writer, feeds the bytes in pieces and then
 * finishes, abandons or destroys it. The returned path or error is compared together with the
 * folder's listing, so a forgotten temporary file fails the test. Further tests cover the sweep of
 * old part files and the hashing of a file on disk. The tests share one scratch directory, whose
 * working folder is emptied and made again before each of them.
 */
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "host/update/package_writer.h"
#include "host/update/sha256.h"

using host::update::AvailableUpdate;
using host::update::PackageWriter;
using host::update::UpdateError;

// Saving a package as it arrives: the cap while reading, the digest, the final rename and
// what is left in the folder after every outcome.
class PackageWriterTest : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;

  QString folder() const { return scratch_.filePath(QStringLiteral("Downloads")); }

  // The URL stays empty because the bytes are handed to the writer directly. The digest is 64
  // lowercase hex digits, computed by Qt and so independent of the code under test.
  static AvailableUpdate offer(const QByteArray& content) {
    return {
        QStringLiteral("1.3"), QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb"), QUrl(),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())};
  }

  // Hidden entries must be listed: the temporary file's name starts with a dot and would otherwise
  // escape the checks for leftovers.
  QStringList entries() const {
    return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                    QDir::Name);
  }

  // Keeps the low eight bits of i * 7 + i / 251. The first term alone repeats every 256 bytes; the
  // second shifts it, so a lost or repeated piece changes the content. For i = 300 that is 2100 +
  // 1 = 2101, stored as 53.
  static QByteArray content(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
  }

  // A failed QVERIFY in here leaves only this helper; the failure is recorded, but the calling
  // test runs on.
  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // Feeds `bytes` in pieces of `piece`; the first failure.
  static std::optional<UpdateError> feed(PackageWriter& writer, const QByteArray& bytes,
                                         qsizetype piece) {
    // The last piece is cut to what is left: 1000 bytes in pieces of 333 go in as 333, 333, 333
    // and 1. Empty content makes no append() call.
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
      if (auto failure = writer.append(bytes.constData() + at, qMin(piece, bytes.size() - at))) {
        return failure;
      }
    }
    return std::nullopt;
  }

 private slots:
  // Qt Test runs this before each test function and again before each data row, so no row sees
  // files of the previous one.
  void init() {
    QDir(folder()).removeRecursively();
    QDir(scratch_.path()).mkpath(QStringLiteral("Downloads"));
  }

  void finish_sizeAtTheCap_savedUnderItsNameAndNothingElse() {
    const QByteArray bytes = content(1000);
    PackageWriter writer(folder(), offer(bytes), 1000);
    QVERIFY(!writer.open());
    // Read while the writer is open; the file under this name has to be gone once finish()
    // succeeds.
    const QString temporary = writer.temporaryPath();
    QVERIFY(QFileInfo(temporary).fileName().startsWith(
        QStringLiteral(".OSTRIVEL-Agent-1.3-Linux-x86_64.deb.")));
    QVERIFY(temporary.endsWith(QStringLiteral(".part")));

    // The final one-byte piece brings the total to exactly 1000, which the cap still allows.
    QVERIFY(!feed(writer, bytes, 333));
    const auto result = writer.finish();

    QCOMPARE(std::get<QString>(result),
             folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb"));
    QCOMPARE(entries(), QStringList{QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb")});
    QFile saved(std::get<QString>(result));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);
  }

  void append_passingTheCap_refusedAtThatPieceAndNothingKept_data() {
    QTest::addColumn<qsizetype>("piece");
    QTest::newRow("one byte over in the last piece") << qsizetype{1001};
    // A hundred pieces fill the cap exactly; the 101st, holding one byte, is the one refused. In
    // the other row the very first piece is already too large.
    QTest::newRow("small pieces") << qsizetype{10};
  }
  void append_passingTheCap_refusedAtThatPieceAndNothingKept() {
    QFETCH(qsizetype, piece);
    const QByteArray bytes = content(1001);
    PackageWriter writer(folder(), offer(bytes), 1000);
    QVERIFY(!writer.open());

    const auto failure = feed(writer, bytes, piece);

    QVERIFY(failure);
    QCOMPARE(failure->message, QStringLiteral("Файл обновления имеет недопустимый размер."));
    QVERIFY(writer.received() <= 1000);
    // The writer is still open here, so accepted bytes must have reached the file and not wait in
    // a buffer, and a refused piece must not be counted.
    QCOMPARE(QFileInfo(writer.temporaryPath()).size(), writer.received());
    writer.abandon();
    QCOMPARE(entries(), QStringList{});
  }

  void finish_refusedPackages_nothingLeftAndOlderFileKept_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("oneDigitOff");
    QTest::addColumn<QString>("message");
    // The offered digest is the correct one for zero bytes, so only the size rule can refuse this
    // package.
    QTest::newRow("empty") << QByteArray() << false
                           << QStringLiteral("Файл обновления имеет недопустимый размер.");
    QTest::newRow("digest one digit off")
        << content(5000) << true << QStringLiteral("Контрольная сумма обновления не совпала.");
  }
  void finish_refusedPackages_nothingLeftAndOlderFileKept() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, oneDigitOff);
    QFETCH(QString, message);
    const QString older = folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb");
    writeFile(older, "older");
    AvailableUpdate update = offer(bytes);
    // Turns 0 into 1 and any other digit into 0, so the digest always changes yet remains 64 valid
    // hex digits.
    if (oneDigitOff) update.sha256[40] = update.sha256[40] == u'0' ? u'1' : u'0';
    PackageWriter writer(folder(), update, 1000000);
    QVERIFY(!writer.open());
    QVERIFY(!feed(writer, bytes, 4096));

    const auto result = writer.finish();

    QCOMPARE(std::get<UpdateError>(result).message, message);
    // The older package has the very name the new one would get, so it survives only if nothing
    // touches that name before the checks pass.
    QCOMPARE(entries(), QStringList{QFileInfo(older).fileName()});
    QFile kept(older);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("older"));
  }

  void finish_olderFileOfTheSameName_replaced() {
    const QByteArray bytes = content(70000);
    writeFile(folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb"), "older copy");
    // The first round replaces a different file, the second an identical package. Each writer is
    // destroyed after finish(), which must not take the saved file along.
    for (int round = 0; round < 2; ++round) {
      PackageWriter writer(folder(), offer(bytes), 1000000);
      QVERIFY(!writer.open());
      QVERIFY(!feed(writer, bytes, 65536));
      QVERIFY(std::holds_alternative<QString>(writer.finish()));
    }
    QCOMPARE(entries(), QStringList{QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb")});
    QCOMPARE(QFileInfo(folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb")).size(),
             70000);
  }

  void open_missingFolder_createdWithItsParents() {
    // init() creates only the first of these three levels.
    const QString deep = scratch_.filePath(QStringLiteral("Downloads/a/b"));
    const QByteArray bytes = content(10);
    PackageWriter writer(deep, offer(bytes), 100);

    QVERIFY(!writer.open());
    QVERIFY(!writer.append(bytes.constData(), bytes.size()));

    QVERIFY(QFileInfo::exists(std::get<QString>(writer.finish())));
  }

  void open_fileInTheFoldersPlace_systemsErrorAndNothingWritten() {
    // A regular file stands where a parent folder is needed, so the path below it cannot be
    // created.
    writeFile(folder() + QStringLiteral("/blocked"), "a file");
    PackageWriter writer(folder() + QStringLiteral("/blocked/inside"), offer("x"), 100);

    const auto failure = writer.open();

    QVERIFY(failure);
    QCOMPARE(failure->domain, QStringLiteral("file"));
    QVERIFY(!failure->message.isEmpty());
    QCOMPARE(entries(), QStringList{QStringLiteral("blocked")});
  }

  void finish_finalNameTakenByAFolder_systemsErrorTemporaryGoneFolderKept() {
    const QString taken = folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb");
    // The subfolder keeps the folder in the way from being empty. Size and digest are right, so
    // the failure comes from the last step, moving the file to its final name.
    QVERIFY(QDir().mkpath(taken + QStringLiteral("/inside")));
    const QByteArray bytes = content(100);
    PackageWriter writer(folder(), offer(bytes), 1000);
    QVERIFY(!writer.open());
    QVERIFY(!writer.append(bytes.constData(), bytes.size()));

    const auto result = writer.finish();

    QCOMPARE(std::get<UpdateError>(result).domain, QStringLiteral("file"));
    QCOMPARE(entries(), QStringList{QFileInfo(taken).fileName()});
    QVERIFY(QFileInfo(taken + QStringLiteral("/inside")).isDir());
  }

  void destroyed_beforeFinish_temporaryRemoved() {
    QString temporary;
    {
      PackageWriter writer(folder(), offer("abc"), 100);
      QVERIFY(!writer.open());
      QVERIFY(!writer.append("ab", 2));
      temporary = writer.temporaryPath();
      QVERIFY(QFileInfo::exists(temporary));
    }
    QVERIFY(!QFileInfo::exists(temporary));
    QCOMPARE(entries(), QStringList{});
  }

  void removeStaleParts_onlyOurOldPartFilesGo() {
    const QString uuid = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    const QString old = QStringLiteral(".OSTRIVEL-Agent-1.2-Linux-x86_64.deb.%1.part").arg(uuid);
    const QString fresh = QStringLiteral(".OSTRIVEL-Agent-1.3-Linux-x86_64.deb.%1.part").arg(uuid);
    const QString othersOld = QStringLiteral(".other-download.part");
    const QString package = QStringLiteral("OSTRIVEL-Agent-1.2-Linux-x86_64.deb");
    // Only `old` is both named like our part files and past the age limit; each of the others
    // misses one of the two conditions.
    for (const QString& name : {old, fresh, othersOld, package}) {
      writeFile(folder() + u'/' + name, "x");
      // The fresh file keeps the time of its writing, while the others are dated an hour back,
      // well past the ten minutes given below.
      if (name != fresh) {
        QFile file(folder() + u'/' + name);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
      }
    }

    host::update::removeStaleParts(folder(), std::chrono::minutes(10));

    QStringList expected{othersOld, fresh, package};
    // Both lists are sorted the same way, because the directory listing may order names by other
    // rules than QStringList does.
    expected.sort();
    QStringList left = entries();
    left.sort();
    QCOMPARE(left, expected);
  }

  void sha256OfFile_contents_matchesKnownDigests_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    // Three full chunks and a rest of 17 bytes, so both the carry between chunks and a short last
    // read count.
    QTest::newRow("across 1 MiB chunks") << content(3 * 1024 * 1024 + 17);
  }
  void sha256OfFile_contents_matchesKnownDigests() {
    QFETCH(QByteArray, bytes);
    // Lies beside the working folder, so init() does not remove it; opening for writing truncates
    // it for each row.
    const QString path = scratch_.filePath(QStringLiteral("hashed"));
    writeFile(path, bytes);

    const auto digest = host::update::sha256OfFile(path);

    QCOMPARE(
        std::get<QString>(digest),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
  }

  void sha256OfFile_unreadable_filesError() {
    const auto missing = host::update::sha256OfFile(scratch_.filePath(QStringLiteral("none")));
    QCOMPARE(std::get<UpdateError>(missing).domain, QStringLiteral("file"));
    // A folder exists but cannot be read as a file, so checking for existence alone would not be
    // enough.
    const auto folderInstead = host::update::sha256OfFile(folder());
    QCOMPARE(std::get<UpdateError>(folderInstead).domain, QStringLiteral("file"));
  }
};

QTEST_APPLESS_MAIN(PackageWriterTest)
#include "package_writer_test.moc"
