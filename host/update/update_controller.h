#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <variant>

#include "host/update/available_update.h"
#include "host/update/update_error.h"
#include "host/update/update_row.h"

class QNetworkAccessManager;
class QTimer;

namespace host {

class DiagnosticLog;
class HostPlatform;
class WindowPresenter;
struct HostConstants;

// The update check at start and then daily, the offer it finds, and the download of an offered
// package, verified before it reaches the Downloads folder and shown there, never installed.
// It keeps the window's update row and says each change of it.
class UpdateController final : public QObject {
  Q_OBJECT

 public:
  UpdateController(const HostConstants& constants, HostPlatform& platform, DiagnosticLog& log,
                   WindowPresenter& presenter, QString appVersion, QObject* parent = nullptr);

  // Starts the daily check timer.
  void start();
  // At shutdown: no more checks; results still on their way change nothing.
  void stop();

  // One manifest check (checkForUpdate); left out while one runs or a download is under way.
  void checkForUpdate();
  // The row's button: downloads the offer, or checks again when there is none.
  void handleButton();
  // Downloads the offered package (downloadAvailableUpdate); nothing while one is under way.
  void downloadAvailableUpdate();
  // Removes the part files of downloads that the end of an earlier host cut short.
  void removeLeftovers();

  const std::optional<update::AvailableUpdate>& availableUpdate() const { return available_; }
  const UpdateRow& row() const { return row_; }
  bool checkInFlight() const { return checkInFlight_; }

 signals:
  void rowChanged(const UpdateRow& row);

 private:
  void showCheckResult(int statusCode, std::optional<update::AvailableUpdate> found, bool failed);
  void showDownloadProgress(const QString& filename, qint64 received, qint64 total);
  void showDownloadResult(const update::AvailableUpdate& update,
                          const std::variant<QString, update::UpdateError>& result);
  void setRow(UpdateRow row);
  // Where a package is written while it arrives.
  QString cacheFolder() const;
  QNetworkAccessManager* session();

  const HostConstants& constants_;
  HostPlatform& platform_;
  DiagnosticLog& log_;
  WindowPresenter& presenter_;
  const QString appVersion_;
  QTimer* timer_ = nullptr;
  QNetworkAccessManager* session_ = nullptr;
  UpdateRow row_;
  std::optional<update::AvailableUpdate> available_;
  bool checkInFlight_ = false;
  bool downloadInFlight_ = false;
  bool stopped_ = false;
};

}  // namespace host
