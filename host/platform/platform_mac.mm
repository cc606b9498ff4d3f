// The macOS platform: the agent inside the application bundle, the user's Logs folder, the
// Finder, launchd and ServiceManagement. Built on macOS only.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>
#include <unistd.h>

#include <QString>

#include "host/platform/host_platform.h"

namespace host {
namespace {

QString fromNS(NSString* text) {
  return text ? QString::fromNSString(text) : QString();
}

QString homeFolder() {
  return fromNS(NSHomeDirectory());
}

bool atLeastMacOS13() {
  return [[NSProcessInfo processInfo]
      isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion){13, 0, 0}];
}

class MacPlatform final : public HostPlatform {
 public:
  QString agentExecutablePath() const override {
    NSURL* bundle = [[NSBundle mainBundle] bundleURL];
    return fromNS([[bundle
        URLByAppendingPathComponent:@"Contents/Resources/PrintService/lumivexora-print-agent"]
        path]);
  }

  QString logFilePath() const override {
    return homeFolder() + QStringLiteral("/Library/Logs/LumivexoraPrint.log");
  }

  QString operatingSystemVersion() const override {
    return fromNS([[NSProcessInfo processInfo] operatingSystemVersionString]);
  }
  double systemUptime() const override { return [[NSProcessInfo processInfo] systemUptime]; }
  // A bundle replaced in place keeps running from its old files until it is opened again.
  bool programReplaced() const override { return false; }

  bool removeLegacyAgent() override {
    return legacy_launchd_job::remove(homeFolder(), QStringLiteral("/bin/launchctl"),
                                      static_cast<unsigned>(::getuid()));
  }

  std::optional<StartupAlert> startupAlert() const override {
    if (![[[NSBundle mainBundle] bundlePath] hasPrefix:@"/Volumes/"]) return std::nullopt;
    return StartupAlert{QStringLiteral("Переместите программу"),
                        QStringLiteral("Перетащите «Агент OSTRIVEL» из образа диска в папку "
                                       "«Программы», затем откройте установленную копию.")};
  }

  void revealFile(const QString& path) override {
    NSURL* url = [NSURL fileURLWithPath:path.toNSString()];
    [[NSWorkspace sharedWorkspace] activateFileViewerSelectingURLs:@[ url ]];
  }

  bool openUrl(const QUrl& url) override {
    NSURL* target = url.toNSURL();
    return target && [[NSWorkspace sharedWorkspace] openURL:target];
  }

  QString downloadsFolder() const override {
    NSArray<NSURL*>* folders = [[NSFileManager defaultManager] URLsForDirectory:NSDownloadsDirectory
                                                                      inDomains:NSUserDomainMask];
    if (folders.count > 0) return fromNS(folders.firstObject.path);
    return homeFolder() + QStringLiteral("/Downloads");
  }

  QString cacheFolder() const override {
    NSArray<NSURL*>* folders = [[NSFileManager defaultManager] URLsForDirectory:NSCachesDirectory
                                                                      inDomains:NSUserDomainMask];
    const QString caches = folders.count > 0 ? fromNS(folders.firstObject.path)
                                             : homeFolder() + QStringLiteral("/Library/Caches");
    return caches + QStringLiteral("/ru.lumivexora.print");
  }

  LoginItemState loginItemState() const override {
    LoginItemState state;
    if (!atLeastMacOS13()) {
      state.supported = false;
      state.unsupportedToolTip =
          QStringLiteral("Автозапуск из приложения поддерживается начиная с macOS 13.");
      return state;
    }
    if (@available(macOS 13.0, *)) {
      state.enabled = SMAppService.mainAppService.status == SMAppServiceStatusEnabled;
    }
    return state;
  }

  std::optional<QString> setLoginItemEnabled(bool enabled) override {
    if (@available(macOS 13.0, *)) {
      NSError* error = nil;
      const BOOL done = enabled ? [SMAppService.mainAppService registerAndReturnError:&error]
                                : [SMAppService.mainAppService unregisterAndReturnError:&error];
      if (done) return std::nullopt;
      return fromNS(error.localizedDescription);
    }
    return QStringLiteral("Автозапуск из приложения поддерживается начиная с macOS 13.");
  }
};

}  // namespace

std::unique_ptr<HostPlatform> makeHostPlatform() {
  return std::make_unique<MacPlatform>();
}

int firstUnprivilegedPort() {
  return 0;
}

QString runningProgramPath() {
  return QCoreApplication::applicationFilePath();
}

void restartProgram(const QString&) {}

}  // namespace host
