#include "host/platform/wake_signal_linux.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QUuid>

namespace host {
namespace {

QString systemBusAddress() {
  const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  return address.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : address;
}

}  // namespace

LogindWakeSignal::LogindWakeSignal(QObject* parent)
    : QObject(parent),
      connectionName_(QStringLiteral("lumivexora-wake-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  // A connection of its own rather than the shared system bus object: the address is read
  // afresh at every start, and ending the watch ends the subscription with the connection.
  QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress(), connectionName_);
  if (!bus.isConnected()) {
    failure_ = bus.lastError().name();
    if (failure_.isEmpty()) failure_ = QStringLiteral("not_connected");
    return;
  }
  // Naming the service makes the bus deliver the signal only from logind's own connection.
  if (!bus.connect(QStringLiteral("org.freedesktop.login1"),
                   QStringLiteral("/org/freedesktop/login1"),
                   QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)))) {
    failure_ = bus.lastError().name();
    if (failure_.isEmpty()) failure_ = QStringLiteral("subscription_refused");
  }
}

LogindWakeSignal::~LogindWakeSignal() {
  QDBusConnection::disconnectFromBus(connectionName_);
}

void LogindWakeSignal::prepareForSleep(bool starting) {
  if (!starting) emit woke();
}

}  // namespace host
