#include <QLabel>
#include <QPushButton>

#include "host/app_delegate.h"

// The daily update check and the update row of the window.
namespace host {

void AppDelegate::checkForUpdate() {}

void AppDelegate::handleUpdateButton() {
  if (availableUpdate) {
    downloadAvailableUpdate();
  } else {
    checkForUpdate();
  }
}

void AppDelegate::showUpdateCheckResult(int statusCode,
                                        std::optional<update::AvailableUpdate> found, bool failed) {
  Q_UNUSED(statusCode);
  Q_UNUSED(found);
  Q_UNUSED(failed);
}

}  // namespace host
