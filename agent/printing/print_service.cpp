#include "agent/printing/print_service.hpp"

#include <stdexcept>

#include "agent/printing/device_id.hpp"

// Interim: only the data folder and the device identity; job handling follows.
namespace lumivexora::printing {

class JobStore {};

PrintService::PrintService(std::filesystem::path data_dir, std::unique_ptr<PrintBackend> backend)
    : data_dir_(std::move(data_dir)), backend_(std::move(backend)) {
  std::filesystem::create_directories(data_dir_);
  device_id_ = read_or_create_device_id(data_dir_ / "device-id");
}

PrintService::~PrintService() = default;

boost::json::object PrintService::printers() { throw std::logic_error("printing not built yet"); }
boost::json::object PrintService::submit(const std::string&, const std::string&,
                                         const std::string&, const std::string&,
                                         std::span<const std::byte>, std::string_view) {
  throw std::logic_error("printing not built yet");
}
boost::json::object PrintService::refresh(const std::string&) {
  throw std::logic_error("printing not built yet");
}
boost::json::object PrintService::cancel(const std::string&) {
  throw std::logic_error("printing not built yet");
}

}  // namespace lumivexora::printing
