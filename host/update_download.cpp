#include <QLabel>
#include <QPushButton>

#include "host/app_delegate.h"
#include "host/platform_texts.h"
#include "host/update/package_download.h"
#include "host/update/package_writer.h"
#include "host/update/update_transfer.h"

// Downloading and verifying an offered update. The package is saved and shown in the file
// manager, never opened: installing it is the user's step.
namespace host {
namespace {

// The system's description on one line: control characters would break the log's line form.
QString oneLine(const QString& text) {
  QString line;
  for (const QChar c : text) {
    line += c.category() == QChar::Other_Control
                ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                : QString(c);
  }
  return line;
}

}  // namespace

QString AppDelegate::updateCacheFolder() const {
  return platform_->cacheFolder() + QStringLiteral("/updates");
}

void AppDelegate::removeUpdateLeftovers() {
  update::removeLeftovers(updateCacheFolder(), platform_->downloadsFolder());
}

void AppDelegate::downloadAvailableUpdate() {
  if (!availableUpdate) return;
  // A copy: a check that replaces the offer meanwhile does not touch this download.
  const update::AvailableUpdate target = *availableUpdate;
  if (updateButton) updateButton->setEnabled(false);
  if (updateLabel) updateLabel->setText(QStringLiteral("Скачиваем ") + target.filename + u'…');
  const QNetworkRequest request = update::updateRequest(
      target.url, appVersion(), constants_.updateCaFile, constants_.updateIdleTimeoutMs);
  update::PackageDownloadCallbacks callbacks;
  callbacks.progress = [this, filename = target.filename](qint64 received, qint64 total) {
    showDownloadProgress(filename, received, total);
  };
  callbacks.done = [this, target](std::variant<QString, update::UpdateError> result) {
    if (!isQuitting) showDownloadResult(target, result);
  };
  update::downloadPackage(updateSession(), request, constants_.updateTotalTimeoutMs,
                          updateCacheFolder(), platform_->downloadsFolder(), target,
                          constants_.maximumUpdateBytes, this, std::move(callbacks));
}

void AppDelegate::showDownloadProgress(const QString& filename, qint64 received, qint64 total) {
  if (!updateLabel || total <= 0) return;
  const qint64 percent = qMin<qint64>(100, received * 100 / total);
  const QString text = QStringLiteral("Скачиваем %1… %2 %").arg(filename).arg(percent);
  // Relaying out the row for every piece would cost more than the piece.
  if (updateLabel->text() != text) updateLabel->setText(text);
}

void AppDelegate::showDownloadResult(const update::AvailableUpdate& update,
                                     const std::variant<QString, update::UpdateError>& result) {
  if (const auto* saved = std::get_if<QString>(&result)) {
    setUpdateLabel(
        QStringLiteral("Версия ") + update.version + QString::fromUtf8(texts::downloadedSuffix),
        UpdateTint::green);
    if (updateButton) {
      updateButton->setText(QStringLiteral("Скачать ещё раз"));
      updateButton->setEnabled(true);
    }
    platform_->revealFile(*saved);
    return;
  }
  const update::UpdateError& failure = std::get<update::UpdateError>(result);
  // The user reads the Russian reason; the system's own words are kept for support.
  logDiagnostic(QStringLiteral("update_download_failed domain=%1 code=%2%3")
                    .arg(failure.domain)
                    .arg(failure.code)
                    .arg(failure.detail.isEmpty()
                             ? QString()
                             : QStringLiteral(" detail=") + oneLine(failure.detail)));
  setUpdateLabel(QStringLiteral("Не удалось скачать обновление."), UpdateTint::red);
  if (updateButton) {
    updateButton->setText(QStringLiteral("Скачать обновление"));
    updateButton->setEnabled(true);
  }
  showAlert(QStringLiteral("Обновление не скачано"), failure.message);
}

}  // namespace host
