/*
 * Fetches and decodes the update manifest, compares it with the running version and shows the
 * outcome in the label and the button. checkForUpdate starts the fetch, its callback sorts the
 * answer into found, none or failed, and showUpdateCheckResult turns that into texts and ends the
 * check. The stored availableUpdate outlives a check and decides what the next press does:
 * download when it is set, check again otherwise.
 */
#include <QLabel>
#include <QPushButton>

#include "host/app_delegate.h"
#include "host/tray_icon.h"
#include "host/update/manifest.h"
#include "host/update/manifest_fetch.h"
#include "host/update/update_transfer.h"

// The daily update check and the update row of the window.
namespace host {

void AppDelegate::checkForUpdate() {
  // A call during a running check is dropped, not queued. The flag falls only in
  // showUpdateCheckResult, so a path that skips it, as the one for shutdown does, lets no further
  // check start.
  if (updateCheckInFlight) return;
  updateCheckInFlight = true;
  logDiagnostic(QStringLiteral("update_check_begin"));
  setUpdateLabel(QStringLiteral("Проверяем наличие обновления…"), UpdateTint::secondary);
  if (updateButton) {
    updateButton->setText(QStringLiteral("Проверяем…"));
    updateButton->setEnabled(false);
  }
  const QNetworkRequest request =
      update::updateRequest(constants_.updateManifestURL, appVersion(), constants_.updateCaFile,
                            constants_.updateIdleTimeoutMs);
  update::fetchManifest(
      updateSession(), request, constants_.updateTotalTimeoutMs, constants_.maximumManifestBytes,
      this, [this](int status, std::variant<QByteArray, update::UpdateError> body) {
        // After shutdown nothing more is shown or logged.
        if (isQuitting) return;
        // Every failure looks the same in the window; the next tick or a press tries again.
        if (std::holds_alternative<update::UpdateError>(body)) {
          showUpdateCheckResult(status, std::nullopt, true);
          return;
        }
        // A body that arrived can still fail to decode. The log then carries the reply's HTTP
        // status as usual, so that number alone does not tell a failed check from a good one.
        const auto manifest = update::decodeManifest(std::get<QByteArray>(body));
        if (std::holds_alternative<update::UpdateError>(manifest)) {
          showUpdateCheckResult(status, std::nullopt, true);
          return;
        }
        const update::UpdateCheckResult result = update::availableUpdate(
            std::get<update::UpdateManifest>(manifest), appVersion(), constants_);
        // What is neither an offer nor an error means that there is nothing newer, and is shown as
        // up to date.
        if (const auto* found = std::get_if<update::AvailableUpdate>(&result)) {
          showUpdateCheckResult(status, *found, false);
        } else {
          showUpdateCheckResult(status, std::nullopt,
                                std::holds_alternative<update::UpdateError>(result));
        }
      });
}

void AppDelegate::handleUpdateButton() {
  if (availableUpdate) {
    downloadAvailableUpdate();
  } else {
    checkForUpdate();
  }
}

void AppDelegate::showUpdateCheckResult(int statusCode,
                                        std::optional<update::AvailableUpdate> found, bool failed) {
  updateCheckInFlight = false;
  logDiagnostic(QStringLiteral("update_check_end http=%1").arg(statusCode));
  QString buttonTitle;
  if (failed) {
    setUpdateLabel(QStringLiteral("Не удалось проверить обновление — повторим позже."),
                   UpdateTint::secondary);
    // A failed check leaves an earlier offer in place, so the button must go back to offering the
    // download that a press would start.
    buttonTitle =
        availableUpdate ? QStringLiteral("Скачать обновление") : QStringLiteral("Проверить снова");
  } else if (found) {
    // The move leaves nothing to rely on in `found`, so the version below is read from the member.
    availableUpdate = std::move(found);
    setUpdateLabel(QStringLiteral("Доступна новая версия ") + availableUpdate->version,
                   UpdateTint::orange);
    buttonTitle = QStringLiteral("Скачать обновление");
  } else {
    // Withdraws an earlier offer; otherwise the next press would download it although the button
    // offers a check.
    availableUpdate.reset();
    setUpdateLabel(QStringLiteral("Установлена актуальная версия ") + appVersion(),
                   UpdateTint::secondary);
    buttonTitle = QStringLiteral("Проверить обновления");
  }
  if (updateButton) {
    updateButton->setText(buttonTitle);
    updateButton->setEnabled(true);
  }
}

}  // namespace host

namespace host {

void AppDelegate::setUpdateLabel(const QString& text, UpdateTint tint) {
  if (!updateLabel) return;
  updateLabel->setText(text);
  // Name and colour are chosen together so that they cannot drift apart. `secondary` leaves the
  // switch for the last return, which also catches a value outside the enumeration.
  const auto [name, color] = [tint]() -> std::pair<const char*, std::optional<StatusColor>> {
    switch (tint) {
      case UpdateTint::orange:
        return {"orange", StatusColor::orange};
      case UpdateTint::green:
        return {"green", StatusColor::green};
      case UpdateTint::red:
        return {"red", StatusColor::red};
      case UpdateTint::secondary:
        break;
    }
    return {"secondary", std::nullopt};
  }();
  updateLabel->setProperty("tint", QString::fromLatin1(name));
  // Without a colour of its own the label keeps the window's secondary text role.
  updateLabel->setStyleSheet(
      color ? QStringLiteral("color: %1;").arg(statusColorValue(*color).name()) : QString());
}

}  // namespace host
