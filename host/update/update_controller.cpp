/*
 * Drives one button and one text row through checking, offering, downloading and the result. A
 * check fetches the manifest, decodes it and compares it with the running version; a build it
 * finds is kept as the current offer, and that offer decides whether the next press downloads or
 * checks again. Two flags keep checks and downloads from overlapping themselves, and a third, set
 * at shutdown, silences results that arrive late. The requests are asynchronous, so the outcome of
 * each comes back through a callback on this object.
 */
#include "host/update/update_controller.h"

#include <QNetworkAccessManager>
#include <QTimer>

#include "host/app/host_constants.h"
#include "host/log/diagnostic_log.h"
#include "host/platform/host_platform.h"
#include "host/ui/platform_texts.h"
#include "host/ui/window_presenter.h"
#include "host/update/manifest.h"
#include "host/update/manifest_fetch.h"
#include "host/update/package_download.h"
#include "host/update/package_writer.h"
#include "host/update/update_transfer.h"

// The daily update check, the download of an offered package, and the update row of the window.
namespace host {
namespace {

using Tint = UpdateRow::Tint;

// The system's description on one line: control characters would break the log's line form.
QString oneLine(const QString& text) {
  // A line feed, for example, becomes the four characters \x0a: two hexadecimal digits, padded
  // with a zero.
  QString line;
  for (const QChar c : text) {
    line += c.category() == QChar::Other_Control
                ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                : QString(c);
  }
  return line;
}

}  // namespace

UpdateController::UpdateController(const HostConstants& constants, HostPlatform& platform,
                                   DiagnosticLog& log, WindowPresenter& presenter,
                                   QString appVersion, QObject* parent)
    : QObject(parent),
      constants_(constants),
      platform_(platform),
      log_(log),
      presenter_(presenter),
      appVersion_(std::move(appVersion)) {
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("updateTimer"));
  // Seconds to milliseconds. The product has to fit an `int`, so the interval may be at most
  // 2,147,483 seconds, a little under 25 days; one day gives 86,400,000.
  timer_->setInterval(static_cast<int>(constants_.updateCheckInterval * 1000));
  connect(timer_, &QTimer::timeout, this, &UpdateController::checkForUpdate);
}

void UpdateController::start() {
  // The first tick comes a full interval later; a check at launch needs its own call to
  // `checkForUpdate`.
  timer_->start();
}

void UpdateController::stop() {
  // Nothing here sets this back, so stopping is final. Transfers under way are not cancelled here;
  // their completions look at the flag instead.
  stopped_ = true;
  timer_->stop();
}

QNetworkAccessManager* UpdateController::session() {
  // Made on first use and then shared by checks and downloads; as a child it is deleted with the
  // controller.
  if (!session_) {
    session_ = new QNetworkAccessManager(this);
    // Without a jar, no cookies are stored or sent with these requests.
    session_->setCookieJar(nullptr);
  }
  return session_;
}

void UpdateController::setRow(UpdateRow row) {
  // An unchanged row emits nothing, so progress calls that give the same percentage do not redraw
  // the window.
  if (row == row_) return;
  row_ = std::move(row);
  emit rowChanged(row_);
}

void UpdateController::checkForUpdate() {
  // A check during a download would hand the button back, and a second press would start a
  // second transfer of the same package; the next tick checks again.
  if (checkInFlight_ || downloadInFlight_ || stopped_) return;
  // Cleared in `showCheckResult`, so each path of the completion below has to end there, except
  // after shutdown, when no check may start anyway.
  checkInFlight_ = true;
  log_.write(QStringLiteral("update_check_begin"));
  setRow({QStringLiteral("Проверяем наличие обновления…"), Tint::secondary,
          QStringLiteral("Проверяем…"), false});
  const QNetworkRequest request =
      update::updateRequest(constants_.updateManifestURL, appVersion_, constants_.updateCaFile,
                            constants_.updateIdleTimeoutMs);
  update::fetchManifest(session(), request, constants_.updateTotalTimeoutMs,
                        constants_.maximumManifestBytes, this,
                        [this](int status, std::variant<QByteArray, update::UpdateError> body) {
                          // After shutdown nothing more is shown or logged.
                          if (stopped_) return;
                          // Every failure looks the same in the window; the next tick or a press
                          // tries again.
                          if (std::holds_alternative<update::UpdateError>(body)) {
                            // The status is 0 when no HTTP reply came, and the log line then reads
                            // http=0.
                            showCheckResult(status, std::nullopt, true);
                            return;
                          }
                          const auto manifest = update::decodeManifest(std::get<QByteArray>(body));
                          if (std::holds_alternative<update::UpdateError>(manifest)) {
                            showCheckResult(status, std::nullopt, true);
                            return;
                          }
                          const update::UpdateCheckResult result = update::availableUpdate(
                              std::get<update::UpdateManifest>(manifest), appVersion_, constants_);
                          if (const auto* found = std::get_if<update::AvailableUpdate>(&result)) {
                            showCheckResult(status, *found, false);
                          } else {
                            // Two outcomes meet here: "not newer" is a success without an offer,
                            // while a manifest that fails validation counts as a failed check.
                            showCheckResult(status, std::nullopt,
                                            std::holds_alternative<update::UpdateError>(result));
                          }
                        });
}

void UpdateController::handleButton() {
  // The offer outlives a download, whether it succeeded or failed, so the button can fetch the
  // same package again without a new check.
  if (available_) {
    downloadAvailableUpdate();
  } else {
    checkForUpdate();
  }
}

void UpdateController::showCheckResult(int statusCode, std::optional<update::AvailableUpdate> found,
                                       bool failed) {
  checkInFlight_ = false;
  log_.write(QStringLiteral("update_check_end http=%1").arg(statusCode));
  // A failed check leaves an earlier offer in place, and the button's caption follows it: with an
  // offer it still says download, otherwise it says check again.
  if (failed) {
    setRow({QStringLiteral("Не удалось проверить обновление — повторим позже."), Tint::secondary,
            available_ ? QStringLiteral("Скачать обновление") : QStringLiteral("Проверить снова"),
            true});
  } else if (found) {
    available_ = std::move(found);
    setRow({QStringLiteral("Доступна новая версия ") + available_->version, Tint::orange,
            QStringLiteral("Скачать обновление"), true});
  } else {
    // Dropping the offer turns the button back into a check.
    available_.reset();
    setRow({QStringLiteral("Установлена актуальная версия ") + appVersion_, Tint::secondary,
            QStringLiteral("Проверить обновления"), true});
  }
}

QString UpdateController::cacheFolder() const {
  // Downloads and the clean-up both take the path from here; with different paths, part files left
  // behind would not be found.
  return platform_.cacheFolder() + QStringLiteral("/updates");
}

void UpdateController::removeLeftovers() {
  // Removes every part file in the cache folder, so call it before a download starts, not during
  // one.
  update::removeLeftovers(cacheFolder(), platform_.downloadsFolder());
}

void UpdateController::downloadAvailableUpdate() {
  if (!available_ || downloadInFlight_ || stopped_) return;
  downloadInFlight_ = true;
  // A copy: a check that replaces the offer meanwhile does not touch this download.
  const update::AvailableUpdate target = *available_;
  // Starts from the current row so that its colour and button caption stay; only the text changes
  // and the button is disabled.
  UpdateRow row = row_;
  row.text = QStringLiteral("Скачиваем ") + target.filename + u'…';
  row.buttonEnabled = false;
  setRow(std::move(row));
  const QNetworkRequest request = update::updateRequest(
      target.url, appVersion_, constants_.updateCaFile, constants_.updateIdleTimeoutMs);
  update::PackageDownloadCallbacks callbacks;
  callbacks.progress = [this, filename = target.filename](qint64 received, qint64 total) {
    showDownloadProgress(filename, received, total);
  };
  callbacks.done = [this, target](const std::variant<QString, update::UpdateError>& result) {
    // Cleared before the result is shown: the failure alert returns only when closed, and until
    // then the flag would block checks and a new attempt.
    downloadInFlight_ = false;
    if (!stopped_) showDownloadResult(target, result);
  };
  update::downloadPackage(session(), request, constants_.updateTotalTimeoutMs, cacheFolder(),
                          platform_.downloadsFolder(), target, constants_.maximumUpdateBytes, this,
                          std::move(callbacks));
}

void UpdateController::showDownloadProgress(const QString& filename, qint64 received,
                                            qint64 total) {
  // The total is -1 when the server announced no size, and 0 would divide by zero; in both cases
  // the row keeps the text without a percentage.
  if (total <= 0) return;
  // Whole percent, rounded down: 3,000,000 of 8,000,000 bytes gives 37. The limit holds the figure
  // at 100 if more arrives than was announced.
  const qint64 percent = qMin<qint64>(100, received * 100 / total);
  UpdateRow row = row_;
  row.text = QStringLiteral("Скачиваем %1… %2 %").arg(filename).arg(percent);
  setRow(std::move(row));
}

void UpdateController::showDownloadResult(
    const update::AvailableUpdate& update,
    const std::variant<QString, update::UpdateError>& result) {
  if (const auto* saved = std::get_if<QString>(&result)) {
    setRow({QStringLiteral("Версия ") + update.version + QString::fromUtf8(texts::downloadedSuffix),
            Tint::green, QStringLiteral("Скачать ещё раз"), true});
    // Runs after the row has changed, so the window already reports success when the file is
    // revealed.
    platform_.revealFile(*saved);
    return;
  }
  const update::UpdateError& failure = std::get<update::UpdateError>(result);
  // The user reads the Russian reason; the system's own words are kept for support.
  log_.write(QStringLiteral("update_download_failed domain=%1 code=%2%3")
                 .arg(failure.domain)
                 .arg(failure.code)
                 .arg(failure.detail.isEmpty()
                          ? QString()
                          : QStringLiteral(" detail=") + oneLine(failure.detail)));
  setRow({QStringLiteral("Не удалось скачать обновление."), Tint::red,
          QStringLiteral("Скачать обновление"), true});
  // Last on purpose: the log entry and the retry button are in place before the alert waits for
  // the user.
  presenter_.showAlert(QStringLiteral("Обновление не скачано"), failure.message);
}

}  // namespace host
