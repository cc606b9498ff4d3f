// One poll of the signing loop: the owner's current decision, and at most one job to sign.
#include <boost/json/string.hpp>

#include "agent/signing/job_scope.hpp"
#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/portal/portal_transport.hpp"
#include "agent/signing/signer.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/json.hpp"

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
  const boost::json::value* job = nullptr;  // null when absent or JSON null
  std::string message;
};

bool is_text_or_null(const boost::json::value* value) {
  return !value || value->is_null() || value->is_string();
}

std::string text_or_empty(const boost::json::value* value) {
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

PollAnswer read_poll_answer(const boost::json::object& answer, std::int64_t stored_revision) {
  const auto revision = integer_of(answer.if_contains("controlRevision"));
  const auto* enabled = answer.if_contains("signingEnabled");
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

// Absent, null, false, 0 and empty values are false, as the portal means them.
bool truthy(const boost::json::value* value) {
  if (!value) return false;
  switch (value->kind()) {
    case boost::json::kind::null:
      return false;
    case boost::json::kind::bool_:
      return value->get_bool();
    case boost::json::kind::int64:
      return value->get_int64() != 0;
    case boost::json::kind::uint64:
      return value->get_uint64() != 0;
    case boost::json::kind::double_:
      return value->get_double() != 0;
    case boost::json::kind::string:
      return !value->get_string().empty();
    case boost::json::kind::array:
      return !value->get_array().empty();
    case boost::json::kind::object:
      return !value->get_object().empty();
  }
  return false;
}

// The acknowledgement's message; throws "server_error" unless the portal confirmed the job.
std::string read_acknowledgement(const boost::json::object& answer) {
  if (!has_members(answer, {}, {"ok", "message", "error"}) ||
      !is_text_or_null(answer.if_contains("message"))) {
    throw SigningError(kUnacknowledged, SigningCode::server_error);
  }
  if (!truthy(answer.if_contains("ok"))) {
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

bool is_enabled(const boost::json::object& config) {
  const auto* enabled = config.if_contains("enabled");
  return enabled && enabled->is_bool() && enabled->get_bool();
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

}  // namespace

void SigningService::tick() {
  Generation generation = 0;
  tick(generation);
}

void SigningService::tick(Generation& generation) {
  boost::json::object config;
  {
    std::lock_guard lock(lock_);
    config = config_;
    generation = generation_;
    if (!is_paired(config) || control_in_flight_) return;
  }
  const auto token = device_token();
  const std::string origin = text_or_empty(config.if_contains("origin"));
  const auto answer = request(origin, poll_request(), token);

  PollAnswer poll;
  {
    std::lock_guard lock(lock_);
    if (generation_ != generation || control_in_flight_) return;
    const auto stored = control_revision_of(config_);
    poll = read_poll_answer(answer, stored);
    if (poll.settings && poll.revision == stored && *poll.settings != current_settings(config_)) {
      throw SigningError(kUnapprovedChange, SigningCode::invalid_control);
    }
    if (poll.revision > stored) {
      // The owner approved something new: a suspension ends and old signatures are void.
      config_["suspended"] = false;
      if (poll.settings) {
        for (const auto& member : poll.settings->to_json()) config_[member.key()] = member.value();
      }
      clear_cache();
      generation = ++generation_;
    }
    config_["signingEnabled"] = poll.signing_enabled;
    config_["controlRevision"] = poll.revision;
    const auto* suspended = config_.if_contains("suspended");
    const bool is_suspended = suspended && suspended->is_bool() && suspended->get_bool();
    config_["enabled"] = poll.signing_enabled && !is_suspended;
    write_config();
    config = config_;

    if (!is_enabled(config_)) {
      // A suspended service keeps the status of the error that suspended it.
      if (!is_suspended) {
        if (current_settings(config_).any_function()) {
          set_status("Функции агента выключены. Требуется УКЭП владельца",
                     SigningCode::owner_approval_required);
        } else {
          set_status("Функции агента выключены владельцем", SigningCode::paused);
        }
      }
      return;
    }
    if (!poll.job) {
      set_status(poll.message.empty() ? "Подключено. Ожидаем документы" : poll.message,
                 SigningCode::ready);
      return;
    }
  }

  if (!poll.job->is_object()) throw SigningError(kBadJob, SigningCode::invalid_job);
  const auto& job = poll.job->get_object();
  if (integer_of(job.if_contains("controlRevision")) != control_revision_of(config)) {
    throw SigningError(kJobPermissionChanged, SigningCode::invalid_job);
  }
  const auto signable = validate_job(job, config, now());
  const auto* id = text_member(job, "id");
  if (!id || !is_uuid_text(*id, HexCase::lower))
    throw SigningError(kBadJobId, SigningCode::invalid_job);
  sign_job(job, signable, config, token, generation);
}

void SigningService::sign_job(const boost::json::object& job, const SignableJob& signable,
                              const boost::json::object& config, const std::string& token,
                              Generation generation) {
  const std::string job_id(job.at("id").get_string());
  const std::string sha256(job.at("sha256").get_string());
  std::string signature;
  {
    std::lock_guard sign(sign_lock_);
    std::optional<CachedSignature> cached;
    {
      std::lock_guard lock(lock_);
      if (generation_ != generation || !is_enabled(config_)) return;
      cached = cached_entry(cache_, job_id);
      if (cached && cached->sha256 != sha256) {
        throw SigningError(kJobIdReused, SigningCode::invalid_job);
      }
      if (!cached) {
        set_status(signable.detached == Detached::yes ? "Подписываем документ"
                                                      : "Восстанавливаем авторизацию",
                   SigningCode::signing);
      }
    }
    if (cached) {
      // Made before and never acknowledged: the portal gets the same signature again.
      signature = cached->signature;
    } else {
      signature =
          signer().sign(signable.bytes, text_or_empty(config.if_contains("certificateThumbprint")),
                        signable.detached);
      std::lock_guard lock(lock_);
      if (generation_ != generation || !is_enabled(config_)) return;
      boost::json::object entry;
      entry["sha256"] = sha256;
      entry["signature"] = signature;
      cache_.clear();
      cache_[job_id] = std::move(entry);
      atomic_json(cache_path_, cache_);
    }
  }
  {
    std::lock_guard lock(lock_);
    if (generation_ != generation || !is_enabled(config_)) return;
  }

  const auto answer =
      request(text_or_empty(config.if_contains("origin")),
              complete_request(job_id, sha256, signature, control_revision_of(config)), token);
  const auto message = read_acknowledgement(answer);

  std::lock_guard lock(lock_);
  if (generation_ != generation) return;
  cache_.erase(job_id);
  atomic_json(cache_path_, cache_);
  set_status(message.empty() ? "Документ обработан" : message, SigningCode::ready);
}

}  // namespace lumivexora::signing
