#pragma once

#include <boost/json/object.hpp>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "agent/printing/print_backend.hpp"

namespace lumivexora::printing {

class JobStore;

// The agent's printing core: validates, records and submits label jobs so that one job id prints
// at most once, and reports and cancels them. Job operations are serialised by the store's lock.
class PrintService {
 public:
  // Creates data_dir (with parents), takes `backend` or the system's, opens the job store and
  // reads or creates the device id. Throws std::system_error when the folder or the device-id
  // file cannot be made.
  explicit PrintService(std::filesystem::path data_dir,
                        std::unique_ptr<PrintBackend> backend = nullptr);
  ~PrintService();
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::string& device_id() const { return device_id_; }
  PrintBackend& backend() { return *backend_; }

  // {"ok": true, "printers": [{name, isDefault, makeAndModel, dpi}, ...]}; backend errors pass.
  boost::json::object printers();
  // The job record. Throws InvalidInput, PreSubmissionError, ConflictError or backend errors.
  boost::json::object submit(const std::string& job_id, const std::string& run_id,
                             const std::string& printer, const std::string& title,
                             std::span<const std::byte> payload, std::string_view media_type);
  // The job record brought up to date. Throws NotFoundError for an unknown id.
  boost::json::object refresh(const std::string& job_id);
  // The record after cancellation. Throws ConflictError when the job cannot be cancelled.
  boost::json::object cancel(const std::string& job_id);

 private:
  std::filesystem::path data_dir_;
  std::unique_ptr<PrintBackend> backend_;
  std::unique_ptr<JobStore> store_;
  std::string device_id_;
};

}  // namespace lumivexora::printing
