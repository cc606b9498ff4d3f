// The macOS platform: the agent inside the application bundle, the user's Logs folder, the
// Finder, launchd and ServiceManagement. Built on macOS only.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>
#include <unistd.h>

#include <QString>
#include <QUrl>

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

  std::string operatingSystemVersion() const override {
    return fromNS([[NSProcessInfo processInfo] operatingSystemVersionString]).toStdString();
  }
  std::int64_t processId() const override { return ::getpid(); }
  // A bundle replaced in place keeps running from its old files until it is opened again.
  bool programReplaced() const override { return false; }

  bool removeLegacyAgent() override {
    return legacy_launchd_job::remove(homeFolder(), QStringLiteral("/bin/launchctl"),
                                      static_cast<unsigned>(::getuid()));
  }

  bool runsFromDiskImage() const override {
    return [[[NSBundle mainBundle] bundlePath] hasPrefix:@"/Volumes/"];
  }

  void revealFile(const std::string& path) override {
    NSURL* url = [NSURL fileURLWithPath:QString::fromStdString(path).toNSString()];
    [[NSWorkspace sharedWorkspace] activateFileViewerSelectingURLs:@[ url ]];
  }

  bool openUrl(const std::string& url) override {
    NSURL* target = QUrl(QString::fromStdString(url)).toNSURL();
    return target && [[NSWorkspace sharedWorkspace] openURL:target];
  }

  std::string downloadsFolder() const override {
    NSArray<NSURL*>* folders = [[NSFileManager defaultManager] URLsForDirectory:NSDownloadsDirectory
                                                                      inDomains:NSUserDomainMask];
    if (folders.count > 0) return fromNS(folders.firstObject.path).toStdString();
    return (homeFolder() + QStringLiteral("/Downloads")).toStdString();
  }

  std::string cacheFolder() const override {
    NSArray<NSURL*>* folders = [[NSFileManager defaultManager] URLsForDirectory:NSCachesDirectory
                                                                      inDomains:NSUserDomainMask];
    const QString caches = folders.count > 0 ? fromNS(folders.firstObject.path)
                                             : homeFolder() + QStringLiteral("/Library/Caches");
    return (caches + QStringLiteral("/ru.lumivexora.print")).toStdString();
  }

  core::LoginItemState loginItemState() const override {
    core::LoginItemState state;
    if (!atLeastMacOS13()) {
      // The core says why (texts.h, loginItemUnsupported).
      state.supported = false;
      return state;
    }
    if (@available(macOS 13.0, *)) {
      state.enabled = SMAppService.mainAppService.status == SMAppServiceStatusEnabled;
    }
    return state;
  }

  std::optional<std::string> setLoginItemEnabled(bool enabled) override {
    if (@available(macOS 13.0, *)) {
      NSError* error = nil;
      const BOOL done = enabled ? [SMAppService.mainAppService registerAndReturnError:&error]
                                : [SMAppService.mainAppService unregisterAndReturnError:&error];
      if (done) return std::nullopt;
      return fromNS(error.localizedDescription).toStdString();
    }
    // Not reached: the core asks only where the login item is supported.
    return std::string("SMAppService needs macOS 13");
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
