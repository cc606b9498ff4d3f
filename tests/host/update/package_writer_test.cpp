/*
 * Drives a real PackageWriter over two scratch folders and looks at the disk after each outcome.
 * The path is open(), write() in pieces, then keep() or abandon(); open() and write() return an
 * empty optional on success, while keep() returns either the final path or the error. Data first
 * grows in a part file in the cache folder and reaches the download folder with keep(). Full and
 * read-only disks are small file systems mounted for one test, which needs the private mounts that
 * main() enters first; init() and cleanup() reset the folders around each row.
 */
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "host/platform/package_store_posix.h"
#include "tests/host/support/private_mounts.h"
#include "tests/host/support/private_network.h"

using host::PackageWriter;
using host::core::UpdateError;

namespace {

// Empty when the process has its private mounts; otherwise the reason, which mountAt() reports.
// Tests that mount nothing run either way.
QString problemEnteringMounts;

}  // namespace

// Saving a package as it arrives (the core checks its size and digest): the part file, the final
// rename, the reasons a user reads when the disk fails, and what is left in both folders after
// every outcome.
class PackageWriterTest : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;

  QString cache() const { return scratch_.filePath(QStringLiteral("cache/updates")); }
  QString folder() const { return scratch_.filePath(QStringLiteral("Downloads")); }
  PackageWriter writer() const {
    return PackageWriter(cache(), folder(), QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb"));
  }

  static QString pathOf(const std::variant<std::string, UpdateError>& kept) {
    return QString::fromStdString(std::get<std::string>(kept));
  }

  static QStringList entriesOf(const QString& path) {
    // Includes dot files, so hidden temporary copies are seen as well. A folder that does not
    // exist gives an empty list, the same as an empty folder.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  QStringList entries() const { return entriesOf(folder()); }

  static QByteArray content(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern. Byte 0 is 0 and byte
    // 65536 is 5 (458752 + 261, modulo 256), so 64 KiB pieces that change places change the
    // content.
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
  }

  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // Feeds `bytes` in pieces of `piece`; the first failure.
  static std::optional<UpdateError> feed(PackageWriter& writer, const QByteArray& bytes,
                                         qsizetype piece) {
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
      // The last piece takes what is left: 1000 bytes in pieces of 333 go out as 333, 333, 333 and
      // 1.
      const auto size = static_cast<std::size_t>(qMin(piece, bytes.size() - at));
      if (auto failure = writer.write(bytes.constData() + at, size)) {
        return failure;
      }
    }
    return std::nullopt;
  }

  // A tmpfs of `bytes` at `path` for the rest of the test function. False when there is none:
  // the test is then skipped or failed, and the caller returns at once.
  [[nodiscard]] bool mountAt(const QString& path, qint64 bytes, bool readOnly = false) {
    // Where private mounts are not possible the test is skipped, unless the test environment is
    // required; then the same reason is a failure.
    if (!problemEnteringMounts.isEmpty()) {
      if (host::test::testEnvironmentRequired()) {
        QTest::qFail(qPrintable(problemEnteringMounts), __FILE__, __LINE__);
      } else {
        QTest::qSkip(qPrintable(problemEnteringMounts), __FILE__, __LINE__);
      }
      return false;
    }
    const QString problem = QDir().mkpath(path)
                                ? host::test::mountScratchFilesystem(path, bytes, readOnly)
                                : QStringLiteral("cannot make %1").arg(path);
    if (!problem.isEmpty()) {
      QTest::qFail(qPrintable(problem), __FILE__, __LINE__);
      return false;
    }
    mounted_ << path;
    return true;
  }
  QStringList mounted_;

 private slots:
  void init() {
    // Runs before every row, as all of them share one scratch folder. The download folder is made
    // again, the cache folder is not: creating it is left to the test or to open().
    QDir(scratch_.filePath(QStringLiteral("cache"))).removeRecursively();
    QDir(folder()).removeRecursively();
    QDir(scratch_.path()).mkpath(QStringLiteral("Downloads"));
  }
  void cleanup() {
    // Unmounts after every row, failed ones included, so that the next init() can delete the
    // folders; exchange() empties the list, so no path is unmounted twice.
    for (const QString& path : std::exchange(mounted_, {})) {
      host::test::unmountScratchFilesystem(path);
    }
  }

  void keep_streamedInTheCacheAndOnlyTheWholeFileInTheFolder() {
    const QByteArray bytes = content(1000);
    PackageWriter w = writer();
    QVERIFY(!w.open());
    QVERIFY(QFileInfo(w.partPath())
                .fileName()
                .startsWith(QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb.")));
    QVERIFY(w.partPath().endsWith(QStringLiteral(".part")));
    QCOMPARE(QFileInfo(w.partPath()).absolutePath(), cache());
    struct stat folderStatus {};
    QVERIFY(::stat(QFile::encodeName(cache()).constData(), &folderStatus) == 0);
    QCOMPARE(folderStatus.st_mode & 0777, 0700u);

    QVERIFY(!feed(w, bytes, 333));
    QCOMPARE(entries(), QStringList{});
    const auto result = w.keep();

    QCOMPARE(pathOf(result), folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb"));
    QCOMPARE(entries(), QStringList{QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb")});
    QCOMPARE(entriesOf(cache()), QStringList{});
    QFile saved(pathOf(result));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);
  }

  void keep_olderFileOfTheSameName_replaced() {
    const QByteArray bytes = content(70000);
    writeFile(folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb"), "older copy");
    // The first round replaces the ten-byte copy, the second the package saved by the first. Each
    // writer is destroyed after keep(), which must not take the kept file with it.
    for (int round = 0; round < 2; ++round) {
      PackageWriter w = writer();
      QVERIFY(!w.open());
      QVERIFY(!feed(w, bytes, 65536));
      QVERIFY(std::holds_alternative<std::string>(w.keep()));
    }
    QCOMPARE(entries(), QStringList{QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb")});
    QCOMPARE(QFileInfo(folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb")).size(),
             70000);
  }

  void open_missingFolders_createdWithTheirParents() {
    const QString deep = scratch_.filePath(QStringLiteral("Downloads/a/b"));
    const QByteArray bytes = content(10);
    PackageWriter w(scratch_.filePath(QStringLiteral("cache/x/y")), deep,
                    QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb"));

    QVERIFY(!w.open());
    QVERIFY(!w.write(bytes.constData(), static_cast<std::size_t>(bytes.size())));

    QCOMPARE(QFileInfo(pathOf(w.keep())).absolutePath(), deep);
  }

  void failures_theReasonInRussianAndTheSystemsWordsKept_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("a file where the cache folder goes")
        << "file-in-cache"
        << "Не удалось сохранить обновление: на месте папки находится файл.";
    QTest::newRow("a folder where the package goes")
        << "folder-at-final"
        << "Не удалось сохранить обновление: на месте файла находится папка с тем же именем.";
    QTest::newRow("cache disk full") << "full-cache"
                                     << "Не удалось сохранить обновление: нет места на диске.";
    QTest::newRow("downloads disk full") << "full-downloads"
                                         << "Не удалось сохранить обновление: нет места на диске.";
    QTest::newRow("downloads read-only")
        << "read-only-downloads"
        << "Не удалось сохранить обновление: диск доступен только для "
           "чтения.";
  }
  void failures_theReasonInRussianAndTheSystemsWordsKept() {
    QFETCH(QString, setup);
    QFETCH(QString, message);
    const QByteArray bytes = content(256 * 1024);
    const QString final = folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb");
    if (setup == "file-in-cache") {
      QVERIFY(QDir().mkpath(scratch_.filePath(QStringLiteral("cache"))));
      writeFile(cache(), "a file");
    } else if (setup == "folder-at-final") {
      // The inner folder keeps the blocking one from being empty, so it cannot simply be removed
      // to make room.
      QVERIFY(QDir().mkpath(final + QStringLiteral("/inside")));
    } else if (setup == "full-cache") {
      // 64 KiB for a 256 KiB package: the space runs out before the part file is complete.
      if (!mountAt(cache(), 64 * 1024)) return;
    } else if (setup == "full-downloads") {
      // Here the cache has room, so feeding succeeds and keep() is the step that fails, with an
      // older package in place that has to survive.
      if (!mountAt(folder(), 64 * 1024)) return;
      writeFile(final, "older");
    } else {
      if (!mountAt(folder(), 1024 * 1024, true)) return;
    }
    // A QVERIFY that fails in writeFile() leaves only that helper, so the test has to stop itself
    // here.
    if (QTest::currentTestFailed()) return;
    PackageWriter w = writer();

    std::optional<UpdateError> failure = w.open();
    if (!failure) failure = feed(w, bytes, 65536);
    // Reached only when the package was fed whole. If keep() succeeds too, std::get throws, so a
    // setup that causes no failure cannot pass.
    if (!failure) failure = std::get<UpdateError>(w.keep());

    QVERIFY2(QString::fromStdString(failure->message) == message, failure->detail.c_str());
    QCOMPARE(failure->domain, std::string("file"));
    QVERIFY(failure->code > 0);
    // Russian text in UTF-8 starts with a byte above 127, so a first byte below 128 shows that the
    // detail is not the translated message.
    QVERIFY2(!failure->detail.empty() && static_cast<unsigned char>(failure->detail[0]) < 128,
             failure->detail.c_str());
    // Nothing half-written is left behind; what was there before stays.
    w.abandon();
    QCOMPARE(entriesOf(cache()), QStringList{});
    if (setup == "full-downloads") QCOMPARE(entries(), QStringList{QFileInfo(final).fileName()});
    if (setup == "folder-at-final") QVERIFY(QFileInfo(final + QStringLiteral("/inside")).isDir());
  }

  void keep_cacheOnAnotherFileSystem_copiedThenRenamedAndNothingElseLeft() {
    if (!mountAt(cache(), 4 * 1024 * 1024)) return;
    // A rename cannot cross file systems, so keep() has to copy here. The size is 16 pieces of
    // 65536 bytes and one of 3, so a copy that drops a short tail is noticed.
    const QByteArray bytes = content(1024 * 1024 + 3);
    writeFile(folder() + QStringLiteral("/OSTRIVEL-Agent-1.3-Linux-x86_64.deb"), "older copy");
    PackageWriter w = writer();
    QVERIFY(!w.open());
    QVERIFY(!feed(w, bytes, 65536));

    const auto result = w.keep();

    QFile saved(pathOf(result));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);
    QCOMPARE(entries(), QStringList{QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb")});
    QCOMPARE(entriesOf(cache()), QStringList{});
  }

  void destroyed_beforeKeep_partRemoved() {
    QString part;
    {
      PackageWriter w = writer();
      QVERIFY(!w.open());
      QVERIFY(!w.write("ab", 2));
      part = w.partPath();
      QVERIFY(QFileInfo::exists(part));
    }
    QVERIFY(!QFileInfo::exists(part));
    QCOMPARE(entries(), QStringList{});
  }

  void removeLeftovers_partsInTheCacheAndOurHiddenOnesGoOthersStay() {
    const QString uuid = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    QVERIFY(QDir().mkpath(cache()));
    const QString cached = QStringLiteral("OSTRIVEL-Agent-1.3-Linux-x86_64.deb.%1.part").arg(uuid);
    // Ours by its leading dot, package name and .part ending; its version differs from the cached
    // one, so cleaning up cannot depend on a single version.
    const QString hidden = QStringLiteral(".OSTRIVEL-Agent-1.2-Linux-x86_64.deb.%1.part").arg(uuid);
    // Hidden and ending in .part too, but without our package name, so it has to stay.
    const QString othersPart = QStringLiteral(".other-download.part");
    const QString package = QStringLiteral("OSTRIVEL-Agent-1.2-Linux-x86_64.deb");
    writeFile(cache() + u'/' + cached, "x");
    for (const QString& name : {hidden, othersPart, package})
      writeFile(folder() + u'/' + name, "x");

    host::removeLeftovers(cache(), folder());

    QCOMPARE(entriesOf(cache()), QStringList{});
    QCOMPARE(entries(), (QStringList{othersPart, package}));
  }
};

int main(int argc, char** argv) {
  // Before any thread starts: the tests mount small file systems of their own.
  problemEnteringMounts = host::test::enterPrivateMounts();
  PackageWriterTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "package_writer_test.moc"
