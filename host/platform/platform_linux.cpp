/*
 * Answers the host's questions about its Linux desktop: where its files belong, whether it starts
 * at login, whether its own program file was replaced, and how to show a file or open a link.
 * Folders come from XDG variables with fallbacks under the home folder. The autostart entry on
 * disk is itself the login setting: turning it on or off writes or deletes that file, and the
 * state is read back from it on each question. Callers get the platform object from
 * makeHostPlatform; the free functions after it need no object.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "host/core/texts.h"
#include "host/platform/host_platform.h"

// The freedesktop platform: XDG folders, the file manager's D-Bus interface and autostart
// entries.
namespace host {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else the fallback under the
// home folder.
QString xdgFolder(const char* variable, const QString& fallbackUnderHome) {
  const QString value = qEnvironmentVariable(variable);
  // A relative value counts as unset, so the result never depends on the folder the host was
  // started in.
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  return QDir::homePath() + QLatin1Char('/') + fallbackUnderHome;
}

QString autostartEntryPath() {
  return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) +
         QStringLiteral("/autostart/agent-host.desktop");
}

// The value of `key` in the [Desktop Entry] group of a desktop file.
std::optional<QString> desktopEntryValue(const QString& path, const QString& key) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  bool inEntry = false;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Any other group header, such as one for a desktop action, switches matching off again, so
      // a key of the same name there is not taken for the entry's own.
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inEntry) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
  }
  return std::nullopt;
}

// Exec lines quote arguments that hold blanks or the characters the format reserves.
QString quotedExec(const QString& program) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool needsQuotes = false;
  for (const QChar c : program) needsQuotes = needsQuotes || reserved.contains(c);
  if (!needsQuotes) return program;
  QString quoted = program;
  // Backslashes go first, because the later replacements add backslashes that must not be doubled
  // again. The file is decoded twice, first as a desktop-file string and then as a quoted
  // argument, so one backslash is written as four, and a dollar sign gets two in front: the first
  // decoding leaves one, the second leaves the bare sign.
  quoted.replace(QLatin1String("\\"), QLatin1String("\\\\\\\\"));
  quoted.replace(QLatin1String("\""), QLatin1String("\\\\\""));
  quoted.replace(QLatin1String("`"), QLatin1String("\\\\`"));
  quoted.replace(QLatin1String("$"), QLatin1String("\\\\$"));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The file /proc/self/exe names, without the mark of a file replaced since.
QString programFile() {
  char target[4096];
  // readlink adds no terminating zero, so the name is built from exactly n bytes. A failed call
  // gives an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  QString path = n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString();
  const QString deleted = QStringLiteral(" (deleted)");
  // The kernel appends this mark to the link's text once the file is unlinked. Without it the path
  // is the one a newly installed file would have.
  if (path.endsWith(deleted)) path.chop(deleted.size());
  return path;
}

class LinuxPlatform final : public HostPlatform {
 public:
  // The path is taken once, at construction, so that programReplaced later compares against the
  // name the program had then.
  LinuxPlatform() : program_(programFile()) {}

  QString agentExecutablePath() const override {
    // Relative to the program's own folder, so the installation can lie under any prefix: a host
    // in /usr/bin looks under /usr/libexec.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../libexec/lumivexora-print/lumivexora-print-agent"));
  }

  QString logFilePath() const override {
    return xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state")) +
           QStringLiteral("/lumivexora-print/LumivexoraPrint.log");
  }

  std::string operatingSystemVersion() const override {
    return (QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") +
            QSysInfo::kernelVersion() + QLatin1Char(')'))
        .toStdString();
  }

  std::int64_t processId() const override { return ::getpid(); }

  bool programReplaced() const override {
    // The running program's file (kept by the kernel even once unlinked) against whatever
    // now carries its name.
    struct stat running {};
    struct stat onDisk {};
    if (::stat("/proc/self/exe", &running) != 0) return false;
    // No file under the old name counts as replaced, while a failure to look at the running
    // program itself counts as not replaced.
    if (::stat(QFile::encodeName(program_).constData(), &onDisk) != 0) return true;
    // An inode number is unique only within its file system, so the device must match as well. A
    // new file renamed over the old name has another inode, which gives true.
    return running.st_dev != onDisk.st_dev || running.st_ino != onDisk.st_ino;
  }

  // No earlier version of the Linux host registered an agent with the system.
  bool removeLegacyAgent() override { return false; }
  bool runsFromDiskImage() const override { return false; }

  void revealFile(const std::string& file) override {
    const QString path = QString::fromStdString(file);
    const QString folder = QFileInfo(path).absolutePath();
    // Captures the folder by value, because it may run from the D-Bus answer, long after this
    // method has returned.
    auto fallback = [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      fallback();
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous: a desktop without a file manager must not hold the window up.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback](QDBusPendingCallWatcher* w) {
                       if (w->isError()) fallback();
                       w->deleteLater();
                     });
  }

  bool openUrl(const std::string& url) override {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  }

  std::string downloadsFolder() const override {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Downloads");
    // Encoded as file name bytes, the form that POSIX file calls take, as in cacheFolder.
    return QFile::encodeName(folder).toStdString();
  }

  std::string cacheFolder() const override {
    return QFile::encodeName(xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache")) +
                             QStringLiteral("/lumivexora-print"))
        .toStdString();
  }

  core::LoginItemState loginItemState() const override {
    core::LoginItemState state;
    const QString path = autostartEntryPath();
    // The desktop skips an entry marked Hidden=true: that counts as off.
    state.enabled = QFileInfo(path).isFile() &&
                    desktopEntryValue(path, QStringLiteral("Hidden")) != QStringLiteral("true");
    return state;
  }

  // Returns nothing on success, else the error's text. Turning it off when no entry exists is a
  // success. Turning it on rewrites the whole entry, so a Hidden=true left in it by the desktop
  // goes away.
  std::optional<std::string> setLoginItemEnabled(bool enabled) override {
    const QString path = autostartEntryPath();
    if (!enabled) {
      QFile file(path);
      if (!file.exists() || file.remove()) return std::nullopt;
      return file.errorString().toStdString();
    }
    // QSaveFile does not create folders, and a new account may have no autostart folder yet. One
    // that already exists is no error here.
    std::error_code error;
    std::filesystem::create_directories(
        QFile::encodeName(QFileInfo(path).absolutePath()).toStdString(), error);
    if (error) return error.message();
    // Written to a temporary file and renamed over the entry: never a torn entry.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=%1\n"
                              "Comment=%2\n"
                              "Exec=%3\n"
                              "Icon=agent-host\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(QString::fromUtf8(core::texts::kProductName),
                                   QString::fromUtf8(core::texts::kTagline),
                                   quotedExec(QCoreApplication::applicationFilePath()));
    file.write(entry.toUtf8());
    // The result of write needs no check of its own: commit fails after a failed write and leaves
    // the earlier entry in place.
    if (!file.commit()) return file.errorString().toStdString();
    return std::nullopt;
  }

 private:
  const QString program_;
};

}  // namespace

std::unique_ptr<HostPlatform> makeHostPlatform() {
  return std::make_unique<LinuxPlatform>();
}

// The lowest port this process may bind: 0 for root, else the kernel's setting. When that file is
// missing or holds no number, ok stays false and the traditional 1024 applies.
int firstUnprivilegedPort() {
  if (::geteuid() == 0) return 0;
  QFile setting(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
  bool ok = false;
  const int first =
      setting.open(QIODevice::ReadOnly) ? setting.readAll().trimmed().toInt(&ok) : 1024;
  return ok ? first : 1024;
}

// Reads the link afresh on each call, unlike the name the platform object keeps.
QString runningProgramPath() {
  return programFile();
}

// Returns only when the exec fails, with the old program still running. The new one gets no
// arguments but its name and keeps the process id. SingleInstance opens its locks close-on-exec,
// so they are released and can be claimed again.
void restartProgram(const QString& path) {
  const QByteArray program = QFile::encodeName(path);
  char* const arguments[] = {const_cast<char*>(program.constData()), nullptr};
  ::execv(program.constData(), arguments);
}

}  // namespace host
