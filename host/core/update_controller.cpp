/*
 * Runs two asynchronous transfers, the manifest check and the package download, each feeding a
 * sink whose head and data callbacks can refuse with an error. A check settles available_, the
 * current offer, and the row's button downloads that offer or, without one, checks again. A
 * download passes through the size limit, the part file and the digest, and the package is kept
 * and revealed only once the digest matches. checkInFlight_ and download_ stop a second transfer
 * of the same kind, while stopped_ silences results that arrive after shutdown.
 */
#include "host/core/update_controller.h"

#include <exception>

#include "common/crypto.hpp"
#include "host/core/body_limit.h"
#include "host/core/texts.h"

namespace host::core {
namespace {

// The platform's SHA-256 failed (it throws); the system's words go to the log.
UpdateError digestFailure(const std::exception& error) {
  UpdateError failure = updateError(texts::update::digestFailed);
  failure.detail = error.what();
  return failure;
}

}  // namespace

// A package on its way: its part file, its digest and its size so far.
struct UpdateController::Download {
  AvailableUpdate update;
  BodyLimit limit;
  // Stays -1 until the head arrives; showProgress takes any total of zero or less as unknown.
  std::int64_t announced = -1;
  // Null until the head is accepted, which downloadEnded uses to recognise a transfer that never
  // delivered a package.
  std::unique_ptr<PackageFile> file;
  // Optional because constructing the digest can throw; the head callback does it where the
  // exception can become an UpdateError.
  std::optional<lumivexora::crypto::Sha256> digest;
};

UpdateController::UpdateController(const Settings& settings, UpdateServer& server,
                                   PackageStore& packages, Presenter& presenter, Platform& platform,
                                   Timers& timers, DiagnosticLog& log)
    : settings_(settings),
      server_(server),
      packages_(packages),
      presenter_(presenter),
      platform_(platform),
      log_(log),
      row_{texts::kUpdateInitialText,
           UpdateRowView::Tint::secondary,
           {texts::kUpdateInitialButton, true}} {
  // Only creates the timer; it does not run until start().
  daily_ = timers.make([this] { check(); });
}

UpdateController::~UpdateController() = default;

void UpdateController::start() {
  packages_.removeLeftovers();
  check();
  // A stop() that came before or during the check must not be followed by a running timer.
  if (!stopped_) {
    daily_->start(static_cast<int>(settings_.intervals.updateCheckMs), Repeat::every);
  }
}

void UpdateController::stop() {
  stopped_ = true;
  daily_->stop();
}

void UpdateController::setRow(UpdateRowView row) {
  // Progress arrives per chunk but the text changes only per whole percent: 500 and then 505 bytes
  // of 1000 both give 50, and the second never reaches the presenter.
  if (row == row_) return;
  row_ = std::move(row);
  presenter_.showUpdateRow(row_);
}

void UpdateController::check() {
  // A check during a download would hand the button back, and a second press would start a
  // second transfer of the same package; the next tick checks again.
  if (checkInFlight_ || download_ || stopped_) return;
  checkInFlight_ = true;
  log_.write("update_check_begin");
  setRow(texts::updateChecking());
  auto body = std::make_shared<std::string>();
  // Shared, because both sink callbacks use the same limit after check() has returned.
  auto limit =
      std::make_shared<BodyLimit>(static_cast<std::uint64_t>(settings_.maximumManifestBytes));
  UpdateSink sink;
  sink.head = [limit](int status, std::int64_t announced) -> std::optional<UpdateError> {
    if (status != 200 || !limit->admitsAnnounced(announced)) {
      return updateError(texts::update::serverUnavailable);
    }
    return std::nullopt;
  };
  sink.data = [body, limit](const char* data, std::size_t size) -> std::optional<UpdateError> {
    // The bytes that really arrive are limited as well, whatever length the head announced, so the
    // body held in memory stays bounded.
    if (!limit->admit(size)) return updateError(texts::update::serverUnavailable);
    body->append(data, size);
    return std::nullopt;
  };
  server_.get(settings_.updateManifestUrl, std::move(sink),
              [this, alive = std::weak_ptr<bool>(alive_), body](
                  int status, const std::optional<UpdateError>& failure) {
                // alive_ is destroyed with the controller, so a completion arriving later finds
                // the weak pointer expired and touches no member.
                if (alive.lock()) checkEnded(status, failure, *body);
              });
}

void UpdateController::checkEnded(int status, const std::optional<UpdateError>& failure,
                                  const std::string& body) {
  // After shutdown nothing more is shown or logged.
  if (stopped_) return;
  checkInFlight_ = false;
  log_.write("update_check_end http=" + std::to_string(status));
  // Every failure looks the same in the window; the next tick or a press tries again.
  std::optional<AvailableUpdate> found;
  bool failed = failure.has_value();
  if (!failed) {
    const auto manifest = decodeManifest(body);
    if (const auto* decoded = std::get_if<UpdateManifest>(&manifest)) {
      const UpdateCheckResult result = availableUpdate(*decoded, settings_.appVersion, settings_);
      // A result that is neither an offer nor an error leaves both found and failed unset, which
      // means the program is current.
      if (const auto* offer = std::get_if<AvailableUpdate>(&result)) found = *offer;
      failed = std::holds_alternative<UpdateError>(result);
    } else {
      failed = true;
    }
  }
  if (failed) {
    // available_ is left alone here: an offer found by an earlier check can still be downloaded
    // after a failed one.
    setRow(texts::updateCheckFailed(available_.has_value()));
  } else if (found) {
    available_ = std::move(found);
    setRow(texts::updateAvailable(available_->version));
  } else {
    // Dropping the old offer makes the next button press check again instead of downloading.
    available_.reset();
    setRow(texts::updateCurrent(settings_.appVersion));
  }
}

void UpdateController::buttonPressed() {
  if (available_) {
    download();
  } else {
    check();
  }
}

void UpdateController::download() {
  if (!available_ || download_ || stopped_) return;
  // A copy: a check that replaces the offer meanwhile does not touch this download.
  download_ = std::make_unique<Download>(
      Download{*available_, BodyLimit(static_cast<std::uint64_t>(settings_.maximumUpdateBytes))});
  // Starts from the shown row, so the tint and the button's title survive and only the text and
  // the enabled flag change.
  UpdateRowView row = row_;
  row.text = texts::updateDownloading(download_->update.filename, std::nullopt);
  row.button.enabled = false;
  setRow(std::move(row));

  // The Download lives on the heap, so this address stays good for the sink until downloadEnded
  // destroys it.
  Download* d = download_.get();
  UpdateSink sink;
  sink.head = [this, d](int status, std::int64_t announced) -> std::optional<UpdateError> {
    if (status != 200) return updateError(texts::update::downloadFailed);
    if (!d->limit.admitsAnnounced(announced)) return updateError(texts::update::invalidSize);
    d->announced = announced;
    // Before the part file, so a failure leaves nothing behind.
    try {
      d->digest.emplace();
    } catch (const std::exception& error) {
      return digestFailure(error);
    }
    auto file = packages_.create(d->update.filename);
    if (auto* failure = std::get_if<UpdateError>(&file)) return *failure;
    d->file = std::move(std::get<std::unique_ptr<PackageFile>>(file));
    return std::nullopt;
  };
  sink.data = [this, d](const char* data, std::size_t size) -> std::optional<UpdateError> {
    // The limit comes first, so a chunk that exceeds it is never written; the digest follows the
    // write and covers the same bytes as the part file.
    if (!d->limit.admit(size)) return updateError(texts::update::invalidSize);
    if (std::optional<UpdateError> failure = d->file->write(data, size)) return failure;
    try {
      if (size > 0) d->digest->update(std::string_view(data, size));
    } catch (const std::exception& error) {
      return digestFailure(error);
    }
    showProgress(d->update.filename, d->limit.received(), d->announced);
    return std::nullopt;
  };
  server_.get(
      d->update.url, std::move(sink),
      [this, alive = std::weak_ptr<bool>(alive_)](int, const std::optional<UpdateError>& failure) {
        if (!alive.lock()) return;
        // A copy, because downloadEnded destroys the Download and still reads the version from
        // this argument afterwards.
        const AvailableUpdate update = download_->update;
        downloadEnded(update, failure);
      });
}

void UpdateController::downloadEnded(const AvailableUpdate& update,
                                     const std::optional<UpdateError>& transferFailure) {
  // Emptying download_ first lets checks and downloads start again, however this one ended.
  std::unique_ptr<Download> d = std::move(download_);
  std::optional<UpdateError> failure = transferFailure;
  std::string saved;
  // A transfer can end without an error and still bring nothing; zero bytes received is refused
  // here, before the digest is finished.
  if (!failure && (!d->file || d->limit.received() < 1)) {
    failure = updateError(texts::update::invalidSize);
  }
  if (!failure) {
    std::string digest;
    try {
      digest = d->digest->final_hex();
    } catch (const std::exception& error) {
      failure = digestFailure(error);
    }
    if (!failure && digest != update.sha256) failure = updateError(texts::update::digestMismatch);
  }
  if (!failure) {
    // Reached only with a matching digest; on success it yields the path that is revealed below.
    auto kept = d->file->keep();
    if (auto* error = std::get_if<UpdateError>(&kept)) {
      failure = *error;
    } else {
      saved = std::get<std::string>(kept);
    }
  }
  // The part file goes with the download, whatever became of it.
  d.reset();
  if (stopped_) return;
  if (!failure) {
    setRow(texts::updateDownloaded(update.version, settings_.wording));
    platform_.revealFile(saved);
    return;
  }
  // The user reads the Russian reason; the system's own words are kept for support.
  log_.write("update_download_failed domain=" + failure->domain +
             " code=" + std::to_string(failure->code) +
             (failure->detail.empty() ? "" : " detail=" + failure->detail));
  // The offer remains in available_, so the next press tries the same download again.
  setRow(texts::updateDownloadFailed());
  presenter_.alert(texts::kUpdateNotDownloadedTitle, failure->message, {});
}

void UpdateController::showProgress(const std::string& filename, std::uint64_t received,
                                    std::int64_t total) {
  // Also keeps the division below from a zero divisor; the row then keeps its text without a
  // percentage.
  if (total <= 0) return;
  // Rounds down, so 1500 of 4000 bytes shows 37, and caps at 100 when more arrives than was
  // announced.
  const auto percent = static_cast<int>(
      std::min<std::uint64_t>(100, received * 100 / static_cast<std::uint64_t>(total)));
  UpdateRowView row = row_;
  row.text = texts::updateDownloading(filename, percent);
  setRow(std::move(row));
}

}  // namespace host::core
