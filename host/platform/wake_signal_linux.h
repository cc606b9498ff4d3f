#pragma once

#include <QObject>
#include <QString>

// logind announces sleep on the system bus with PrepareForSleep(true) and the wake-up with
// PrepareForSleep(false); this turns the latter into `woke`.
namespace host {

class LogindWakeSignal final : public QObject {
  Q_OBJECT

 public:
  // Connects to the system bus that DBUS_SYSTEM_BUS_ADDRESS names (the standard socket when it
  // is unset) and subscribes; `failure` tells whether that worked.
  explicit LogindWakeSignal(QObject* parent = nullptr);
  ~LogindWakeSignal() override;

  // Empty while watching; otherwise the D-Bus error name of what failed.
  const QString& failure() const { return failure_; }

 signals:
  void woke();

 private slots:
  void prepareForSleep(bool starting);

 private:
  QString connectionName_;
  QString failure_;
};

}  // namespace host
