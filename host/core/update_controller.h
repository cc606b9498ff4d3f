#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/core/clock.h"
#include "host/core/diagnostic_log.h"
#include "host/core/manifest.h"
#include "host/core/platform.h"
#include "host/core/presenter.h"
#include "host/core/settings.h"
#include "host/core/update_server.h"

// The update check at start and then daily (checkForUpdate), the offer it finds, and the download
// of an offered package (downloadAvailableUpdate), verified before it reaches the Downloads
// folder and shown there, never installed. It keeps the window's update row.
namespace host::core {

class UpdateController {
 public:
  UpdateController(const Settings& settings, UpdateServer& server, PackageStore& packages,
                   Presenter& presenter, Platform& platform, Timers& timers, DiagnosticLog& log);
  ~UpdateController();

  // Removes what earlier downloads left, and starts the daily check.
  void start();
  // At shutdown: no more checks; results still on their way change nothing.
  void stop();

  // One manifest check; left out while one runs or a download is under way.
  void check();
  // The row's button: downloads the offer, or checks again when there is none.
  void buttonPressed();

 private:
  void checkEnded(int status, const std::optional<UpdateError>& failure, const std::string& body);
  void download();
  void downloadEnded(const AvailableUpdate& update, const std::optional<UpdateError>& failure);
  void showProgress(const std::string& filename, std::uint64_t received, std::int64_t total);
  void setRow(UpdateRowView row);

  const Settings& settings_;
  UpdateServer& server_;
  PackageStore& packages_;
  Presenter& presenter_;
  Platform& platform_;
  DiagnosticLog& log_;
  std::unique_ptr<Timer> daily_;
  UpdateRowView row_;
  std::optional<AvailableUpdate> available_;
  struct Download;
  std::unique_ptr<Download> download_;  // the one under way
  bool checkInFlight_ = false;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace host::core
