// The signing loop: one poll gives the owner's current decision and at most one job to sign.
#include "agent/signing/signing_loop.hpp"

#include <pthread.h>

#include <algorithm>
#include <boost/json/string.hpp>
#include <chrono>
#include <exception>

#include "agent/signing/job_scope.hpp"
#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/portal/portal_transport.hpp"
#include "agent/signing/settings.hpp"
#include "agent/signing/signer.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kUnconfirmedPermission[] = "Сервер не подтвердил разрешение владельца";
constexpr char kUnapprovedChange[] = "Функции изменились без подтверждения владельца";
constexpr char kBadJob[] = "Сервер вернул некорректное задание";
constexpr char kJobPermissionChanged[] = "Разрешение владельца для задания изменилось";
constexpr char kBadJobId[] = "Некорректный номер задания";
constexpr char kJobIdReused[] = "Номер задания повторно использован для другого содержимого";
constexpr char kUnacknowledged[] = "Сервер не подтвердил обработку";

// The members of a poll answer the agent acts on.
struct PollAnswer {
  std::int64_t revision = 0;
  bool signing_enabled = false;
  std::optional<Settings> settings;
  // Points into the answer object it was read from, so that object must outlive this struct;
  // tick() keeps both as locals.
  const boost::json::value* job = nullptr;  // null when absent or JSON null
  std::string message;
};

bool is_text_or_null(const boost::json::value* value) {
  return !value || value->is_null() || value->is_string();
}

std::string text_or_empty(const boost::json::value* value) {
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Checks a poll answer against the stored revision and throws before the caller has changed any
// state. The revision may stay or grow: with 4 stored, 4 and 5 pass and 3 is refused. The code
// thrown here is not one that suspends() lists, so the loop keeps polling with longer waits.
PollAnswer read_poll_answer(const boost::json::object& answer, std::int64_t stored_revision) {
  const auto revision = integer_of(answer.if_contains("controlRevision"));
  const auto* enabled = answer.if_contains("signingEnabled");
  // The order matters: has_members comes first because enabled is dereferenced further along
  // without a null check of its own.
  if (!has_members(answer, {"controlRevision", "signingEnabled"}, {"settings", "job", "message"}) ||
      !revision || *revision < stored_revision || !enabled->is_bool() ||
      !is_text_or_null(answer.if_contains("message"))) {
    throw SigningError(kUnconfirmedPermission, SigningCode::owner_approval_required);
  }
  PollAnswer out;
  out.revision = *revision;
  out.signing_enabled = enabled->get_bool();
  if (const auto* settings = answer.if_contains("settings")) {
    out.settings = validate_settings(*settings);
  }
  const auto* job = answer.if_contains("job");
  if (job && !job->is_null()) out.job = job;
  out.message = text_or_empty(answer.if_contains("message"));
  return out;
}

// The acknowledgement's message; throws "server_error" unless the portal confirmed the job.
std::string read_acknowledgement(const boost::json::object& answer) {
  if (!has_members(answer, {}, {"ok", "message", "error"}) ||
      !is_text_or_null(answer.if_contains("message"))) {
    throw SigningError(kUnacknowledged, SigningCode::server_error);
  }
  const auto* ok = answer.if_contains("ok");
  if (!ok || !is_filled(*ok)) {
    // The portal's own reason is preferred: text as it stands, any other non-null value as its
    // JSON text, and the fixed message when neither gives anything.
    const auto* error = answer.if_contains("error");
    std::string message;
    if (error && error->is_string()) {
      message = error->get_string();
    } else if (error && !error->is_null()) {
      message = json::to_text(*error);
    }
    throw SigningError(message.empty() ? kUnacknowledged : message, SigningCode::server_error);
  }
  return text_or_empty(answer.if_contains("message"));
}

struct CachedSignature {
  std::string sha256;
  std::string signature;
};

// The cache's entry for a job; a damaged entry counts as none (the job is signed again).
std::optional<CachedSignature> cached_entry(const boost::json::object& cache,
                                            std::string_view job_id) {
  const auto* entry = cache.if_contains(job_id);
  if (!entry || !entry->is_object()) return std::nullopt;
  const auto* sha256 = text_member(entry->get_object(), "sha256");
  const auto* signature = text_member(entry->get_object(), "signature");
  if (!sha256 || !signature) return std::nullopt;
  return CachedSignature{std::string(*sha256), std::string(*signature)};
}

constexpr char kConnectionUnavailable[] = "Подключение временно недоступно. Повторим проверку";

// Codes after which the service stops signing until the owner approves again.
bool suspends(SigningCode code) {
  return code == SigningCode::invalid_job || code == SigningCode::pin_required ||
         code == SigningCode::access_revoked || code == SigningCode::invalid_control;
}

// 5 s after a success, doubling with each failure up to 300 s.
std::chrono::milliseconds backoff(unsigned failures) {
  // Failures 0, 1, 2 give 5, 10, 20 s; 5 gives 160 s; 6 gives 320, cut to 300. Capping the shift
  // at 6 keeps it valid however long the failures go on.
  const auto seconds = std::min<long long>(300, 5LL << std::min(failures, 6U));
  return std::chrono::seconds(seconds);
}

// Rethrows to reach the exception's text, since the catch-all handler in run() has no typed object
// to ask.
std::string failure_reason(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Must run on the loop's own thread, because the macOS call can name only the calling thread.
void name_this_thread() {
#if defined(__linux__)
  // Linux keeps at most 15 characters of a thread's name and refuses longer ones outright.
  const std::string name = std::string(LOOP_THREAD_NAME).substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
#elif defined(__APPLE__)
  pthread_setname_np(LOOP_THREAD_NAME);
#endif
}

}  // namespace

SigningLoop::SigningLoop(SigningCore& core) : core_(core) {}

SigningLoop::~SigningLoop() {
  // The stop has to precede the join: run() returns only once it sees the stop, and the thread
  // uses this object until then.
  stop();
  std::lock_guard guard(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

void SigningLoop::start() {
  std::lock_guard guard(thread_mutex_);
  // A thread that has finished stays joinable until it is joined, so start() after stop() does not
  // start the loop again.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    name_this_thread();
    run();
  });
}

void SigningLoop::stop() {
  core_.events().stop();
}

void SigningLoop::run() {
  LoopEvents& events = core_.events();
  unsigned failures = 0;
  std::uint64_t seen_resume = 0;
  for (;;) {
    // Cleared before the state is read, so a wake raised during the tick is still there for the
    // wait at the end of the pass.
    events.clear_wake();
    if (events.stopped()) return;
    Generation generation = 0;
    {
      auto state = core_.state();
      generation = state->generation;
      // After a wake-up from sleep the earlier failures say little about the connection, so the
      // wait drops back to its shortest.
      if (state->resume_revision != seen_resume) {
        seen_resume = state->resume_revision;
        failures = 0;
      }
    }
    try {
      // tick() updates generation when it takes over a new approval, so a later failure in the
      // same pass still matches the state in the handlers below.
      tick(generation);
      failures = 0;
    } catch (const SigningError& error) {
      // Unwinding has released the locks tick() held, so they can be taken afresh here, files
      // before state. The files lock stays held until the suspension is written, so no other
      // configuration write can slip between memory and file.
      const auto files = core_.lock_files();
      std::optional<SigningConfig> suspended_config;
      {
        auto state = core_.state();
        // If the generation has moved on, the error belongs to voided work: it neither counts as a
        // failure nor overwrites the newer status.
        if (state->generation == generation) {
          ++failures;
          if (suspends(error.code())) {
            // Signing stops until the owner approves again; the status keeps the reason.
            state->config.enabled = false;
            state->config.suspended = true;
            // Voids any other work begun under the old number, which would otherwise go on to
            // store or send a signature.
            ++state->generation;
            suspended_config = state->config;
          }
          state->set_status(error.what(), error.code());
        }
      }
      if (suspended_config) {
        try {
          core_.write_config(*suspended_config);
        } catch (const std::exception& failure) {
          // Signing stays off in memory; the file catches up with the next successful write.
          log::error("OSTRIVEL could not store the suspension", failure.what());
        }
      }
    } catch (...) {
      // Transport, unreadable answers, files: the loop must outlive them all.
      {
        auto state = core_.state();
        if (state->generation == generation) {
          state->set_status(kConnectionUnavailable, SigningCode::connection_unavailable);
          ++failures;
        }
      }
      log::write(log::Level::warning, "OSTRIVEL background signing connection unavailable",
                 failure_reason(std::current_exception()));
    }
    core_.waiter().wait(events, backoff(failures));
  }
}

// One pass for a caller that has no use for the generation. Errors go straight to that caller; the
// suspension and the failure status are handled only in run().
void SigningLoop::tick() {
  Generation generation = 0;
  tick(generation);
}

// Polls once, takes over the owner's decision, then signs the offered job, if any. The generation
// read at the start is compared again after the request, and a mismatch drops the answer. On
// return, generation holds the number this pass worked under, including an increase it made
// itself.
void SigningLoop::tick(Generation& generation) {
  SigningConfig config;
  {
    auto state = core_.state();
    config = state->config;
    generation = state->generation;
    // An ordinary return, not an error, so an unpaired service polls again at the shortest
    // interval. An owner control exchange under way has precedence over the poll.
    if (!config.paired() || state->control_in_flight) return;
  }
  const auto token = core_.device_token();
  const auto answer = core_.request(config.origin.value_or(""), poll_request(), token);

  PollAnswer poll;
  {
    // Held from the decision through both writes, and released before sign_job(), which takes the
    // sign lock first and the files lock after it.
    const auto files = core_.lock_files();
    std::optional<boost::json::object> cleared_cache;
    bool signing = false;
    {
      auto state = core_.state();
      if (state->generation != generation || state->control_in_flight) return;
      const auto stored = state->config.control_revision();
      poll = read_poll_answer(answer, stored);
      // Settings may differ only together with a higher revision. With revision 4 stored, an
      // answer of 4 with other settings is refused, and its code suspends the service.
      if (poll.settings && poll.revision == stored && *poll.settings != state->config.settings()) {
        throw SigningError(kUnapprovedChange, SigningCode::invalid_control);
      }
      if (poll.revision > stored) {
        // The owner approved something new: a suspension ends and old signatures are void.
        state->config.suspended = false;
        // A new revision without settings keeps the stored ones.
        if (poll.settings) state->config.apply(*poll.settings);
        state->cache.clear();
        cleared_cache = state->cache;
        // Raises the shared number and this pass's copy together: from 7 both become 8, so work
        // begun under 7 is dropped while this pass carries on.
        generation = ++state->generation;
      }
      state->config.signingEnabled = poll.signing_enabled;
      state->config.controlRevision = poll.revision;
      const bool is_suspended = state->config.is_suspended();
      // The portal's permission alone does not end a suspension: at an unchanged revision signing
      // stays off even when signingEnabled is true.
      state->config.enabled = poll.signing_enabled && !is_suspended;
      config = state->config;

      if (!config.is_enabled()) {
        // A suspended service keeps the status of the error that suspended it.
        if (!is_suspended) {
          if (config.settings().any_function()) {
            state->set_status("Функции агента выключены. Требуется УКЭП владельца",
                              SigningCode::owner_approval_required);
          } else {
            state->set_status("Функции агента выключены владельцем", SigningCode::paused);
          }
        }
      } else if (!poll.job) {
        state->set_status(poll.message.empty() ? "Подключено. Ожидаем документы" : poll.message,
                          SigningCode::ready);
      } else {
        signing = true;
      }
    }
    if (cleared_cache) core_.write_cache(*cleared_cache);
    // Written on each poll that gets this far, after the state lock is released, which also stores
    // a suspension whose own write failed earlier.
    core_.write_config(config);
    if (!signing) return;
  }

  if (!poll.job->is_object()) throw SigningError(kBadJob, SigningCode::invalid_job);
  const auto& job = poll.job->get_object();
  // An absent or unreadable revision is an empty optional, which never equals the stored number,
  // so such a job is refused too.
  if (integer_of(job.if_contains("controlRevision")) != config.control_revision()) {
    throw SigningError(kJobPermissionChanged, SigningCode::invalid_job);
  }
  const auto signable = validate_job(job, config, core_.now());
  // The id becomes the cache key, so only one spelling is accepted; upper-case digits would make
  // the same UUID a different key.
  const auto* id = text_member(job, "id");
  if (!id || !is_uuid_text(*id, HexCase::lower)) {
    throw SigningError(kBadJobId, SigningCode::invalid_job);
  }
  sign_job(job, signable, config, token, generation);
}

// Signs a job, or reuses its cached signature, then reports it and forgets the entry once the
// portal confirms. The job must already have passed the checks in tick(). The state is compared
// with generation and enabled after each long step, so a decision made meanwhile stops the work
// quietly.
void SigningLoop::sign_job(const boost::json::object& job, const SignableJob& signable,
                           const SigningConfig& config, const std::string& token,
                           Generation generation) {
  const std::string job_id(job.at("id").get_string());
  const std::string sha256(job.at("sha256").get_string());
  std::string signature;
  {
    std::lock_guard sign(core_.sign_lock());
    std::optional<CachedSignature> cached;
    {
      auto state = core_.state();
      // Waiting for the sign lock can take as long as another signing run, so the permission is
      // checked again once it is held.
      if (state->generation != generation || !state->config.is_enabled()) return;
      cached = cached_entry(state->cache, job_id);
      // A cached signature covers the content with its own hash, so it must not be sent for
      // another. The error suspends the service.
      if (cached && cached->sha256 != sha256) {
        throw SigningError(kJobIdReused, SigningCode::invalid_job);
      }
      if (!cached) {
        state->set_status(signable.detached == Detached::yes ? "Подписываем документ"
                                                             : "Восстанавливаем авторизацию",
                          SigningCode::signing);
      }
    }
    if (cached) {
      // Made before and never acknowledged: the portal gets the same signature again.
      signature = cached->signature;
    } else {
      // Runs under the sign lock only, so status() can still answer while the signer works.
      signature = core_.signer().sign(signable.bytes, config.certificateThumbprint.value_or(""),
                                      signable.detached);
      const auto files = core_.lock_files();
      boost::json::object cache;
      {
        auto state = core_.state();
        // If the owner's decision changed during signing, the new signature is neither cached nor
        // sent.
        if (state->generation != generation || !state->config.is_enabled()) return;
        boost::json::object entry;
        entry["sha256"] = sha256;
        entry["signature"] = signature;
        // Leaves this job's entry as the only one; an earlier unacknowledged job would be signed
        // again if offered.
        state->cache.clear();
        state->cache[job_id] = std::move(entry);
        cache = state->cache;
      }
      // Stored before the portal hears of it, so a restart after this point resends the same
      // signature. If the write throws, nothing is sent, but the entry in memory serves the next
      // attempt.
      core_.write_cache(cache);
    }
  }
  {
    auto state = core_.state();
    // Last check before the signature leaves; no lock is held during the request that follows.
    if (state->generation != generation || !state->config.is_enabled()) return;
  }

  const auto answer =
      core_.request(config.origin.value_or(""),
                    complete_request(job_id, sha256, signature, config.control_revision()), token);
  // A failed request or a refused acknowledgement throws past the erase below, so the entry
  // remains for a retry.
  const auto message = read_acknowledgement(answer);

  const auto files = core_.lock_files();
  boost::json::object cache;
  {
    auto state = core_.state();
    // A generation that changed during the request leaves the cache and the status to whoever
    // changed it, even though the portal has confirmed the job.
    if (state->generation != generation) return;
    state->cache.erase(job_id);
    cache = state->cache;
    state->set_status(message.empty() ? "Документ обработан" : message, SigningCode::ready);
  }
  core_.write_cache(cache);
}

}  // namespace lumivexora::signing
