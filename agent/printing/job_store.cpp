#include "agent/printing/job_store.hpp"

#include <utility>

#include "common/json.hpp"
#include "common/private_file.hpp"
#include "common/text.hpp"

namespace lumivexora::printing {
namespace {

boost::json::object load(const std::filesystem::path& path) {
  boost::json::object jobs;
  const std::optional<std::string> text = files::read_all(path);
  if (!text || !text::is_valid_utf8(*text)) return jobs;
  for (auto& member : json::parse_object_or_empty(*text)) {
    if (member.value().is_object()) jobs.emplace(member.key(), std::move(member.value()));
  }
  return jobs;
}

}  // namespace

JobStore::JobStore(std::filesystem::path path) : path_(std::move(path)), jobs_(load(path_)) {}

std::optional<boost::json::object> JobStore::get(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  return it->value().get_object();
}

boost::json::object JobStore::put(const std::string& job_id, const boost::json::object& job) {
  std::lock_guard lock(mutex_);
  // Assignment through the existing slot keeps the id at the place where it was first stored.
  jobs_[job_id] = job;
  save();
  return job;
}

std::optional<boost::json::object> JobStore::update(const std::string& job_id,
                                                    const boost::json::object& changes) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  boost::json::object& record = it->value().get_object();
  for (const auto& change : changes) record[change.key()] = change.value();
  save();
  return record;
}

std::size_t JobStore::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void JobStore::save() {
  files::write_atomically(path_, json::to_text(jobs_), "jobs-", ".json");
}

}  // namespace lumivexora::printing
