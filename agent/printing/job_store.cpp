#include "agent/printing/job_store.hpp"

#include <utility>

#include "common/json.hpp"
#include "common/private_file.hpp"
#include "common/utf8.hpp"

namespace lumivexora::printing {
namespace {

boost::json::object load(const std::filesystem::path& path) {
  boost::json::object jobs;
  const std::optional<std::string> text = files::read_all(path);
  if (!text || !utf8::is_valid(*text)) return jobs;
  for (auto& member : json::parse_object_or_empty(*text)) {
    if (member.value().is_object()) jobs.emplace(member.key(), std::move(member.value()));
  }
  return jobs;
}

// One member of the file's object, `"id":{...}`, exactly as the whole-object writer puts it.
std::string member_text(const std::string& job_id, const boost::json::object& record) {
  std::string text = json::to_text(boost::json::object{{job_id, record}});
  return text.substr(1, text.size() - 2);
}

}  // namespace

JobStore::JobStore(std::filesystem::path path) : path_(std::move(path)), jobs_(load(path_)) {
  for (const auto& member : jobs_) {
    const std::string id(member.key());
    member_text_[id] = member_text(id, member.value().get_object());
  }
}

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
  member_text_[job_id] = member_text(job_id, job);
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
  member_text_[job_id] = member_text(job_id, record);
  save();
  return record;
}

std::size_t JobStore::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void JobStore::save() {
  // Only changed records are written out anew; the file is their texts joined in id order.
  size_t size = 2;
  for (const auto& [id, text] : member_text_) size += text.size() + 1;
  std::string file;
  file.reserve(size);
  file += '{';
  for (const auto& member : jobs_) {
    if (file.size() > 1) file += ',';
    file += member_text_.at(std::string(member.key()));
  }
  file += '}';
  files::write_atomically(path_, file, "jobs-", ".json");
}

}  // namespace lumivexora::printing
