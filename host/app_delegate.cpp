/*
 * Sets up the controller's fixed identity and hands out its network sessions, which are made on
 * first request and stay QObject children of the controller. The two agent sessions bypass
 * proxies, the update session keeps Qt's usual proxy handling, and all three run without a cookie
 * jar.
 */
#include "host/app_delegate.h"

#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QUuid>

#include "host/build_settings.h"

namespace host {
namespace {

QString newUpperUuid() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Sessions to the agent never go through a proxy: the agent is on this machine.
QNetworkAccessManager* makeLocalSession(QObject* parent) {
  auto* manager = new QNetworkAccessManager(parent);
  manager->setProxy(QNetworkProxy::NoProxy);
  manager->setCookieJar(nullptr);
  return manager;
}

}  // namespace

// Members initialise in the order the class declares them, and launchUptime stands before
// platform_. The uptime is therefore read while the parameter still owns the platform; with
// platform_ declared first, the pointer would already be null here.
AppDelegate::AppDelegate(HostConstants constants, std::unique_ptr<HostPlatform> platform,
                         QObject* parent)
    : QObject(parent),
      launchID(newUpperUuid()),
      launchUptime(platform->systemUptime()),
      appSecret(newUpperUuid() + newUpperUuid()),
      constants_(std::move(constants)),
      platform_(std::move(platform)) {}

AppDelegate::~AppDelegate() {
  releaseHelper();
}

const QString& AppDelegate::appVersion() {
  if (!appVersion_) appVersion_ = QString::fromUtf8(build::version);
  return *appVersion_;
}

bool AppDelegate::hasTray() const {
  // Asked anew on each call, since a tray can appear or vanish while the host runs.
  return statusItem != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
}

QNetworkAccessManager* AppDelegate::session() {
  if (!session_) session_ = makeLocalSession(this);
  return session_;
}

QNetworkAccessManager* AppDelegate::pairingSession() {
  if (!pairingSession_) pairingSession_ = makeLocalSession(this);
  return pairingSession_;
}

QNetworkAccessManager* AppDelegate::updateSession() {
  if (!updateSession_) {
    updateSession_ = new QNetworkAccessManager(this);
    updateSession_->setCookieJar(nullptr);
  }
  return updateSession_;
}

}  // namespace host
