#include "agent/agent_main.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "agent/agent_config.hpp"
#include "agent/agent_server.hpp"
#include "agent/printing/payload_files.hpp"
#include "agent/printing/print_service.hpp"
#include "agent/stop_signals.hpp"
#include "common/log.hpp"
#include "common/platform.hpp"

namespace lumivexora::agent {
namespace {

// How long submissions under way at a stop may take to finish; the host does not wait for the
// agent when it quits, and a logout waits only so long.
constexpr std::chrono::seconds kShutdownGrace{5};

std::atomic<bool> interrupted{false};

// Payload files of an agent that was killed while it handed a job over.
void remove_leftover_payloads() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) {
    log::warning("Could not find the temporary folder to look for leftover payload files: " +
                 ec.message());
    return;
  }
  const size_t removed = printing::remove_leftover_payloads(folder);
  log::info("Removed " + std::to_string(removed) + " leftover payload files from " +
            folder.string());
}

}  // namespace

int run_agent() {
  // Before anything is built: a stop during start-up still takes the closing steps.
  install_stop_handlers(interrupted);
  AgentServerOptions options;
  options.host = environment(contract::HOST_VARIABLE).value_or(DEFAULT_HOST);
  const auto port_text = environment(contract::PORT_VARIABLE);
  const auto port = contract::agent_port(port_text);
  if (!port) {
    log::error("Agent start-up failed",
               std::string(contract::PORT_VARIABLE) +
                   " must be a decimal port number from 0 to 65535, got '" + *port_text + "'");
    return 2;
  }
  options.port = *port;

  std::unique_ptr<printing::PrintService> service;
  const auto data_dir = application_data_dir();
  try {
    service = std::make_unique<printing::PrintService>(data_dir);
  } catch (const std::exception& error) {
    log::error("Agent start-up failed",
               "cannot use the data directory " + data_dir.string() + ": " + error.what());
    return 1;
  }

  options.origins = allowed_origins();
  options.app_secret = environment(contract::APP_SECRET_VARIABLE).value_or("");
  // The tools the agent runs (CUPS, CryptoPro) have no business with the host's secret.
  platform::unset_environment(contract::APP_SECRET_VARIABLE);
  std::unique_ptr<AgentServer> server;
  try {
    server = std::make_unique<AgentServer>(options, *service);
  } catch (const std::exception& error) {
    log::error("Agent start-up failed", std::string("cannot listen: ") + error.what());
    return 1;
  }

  log::info("OSTRIVEL agent " + agent_version() + " started on http://" + options.host + ":" +
            std::to_string(server->server_port()) + " (" + service->device_id() + ")");
  // Files of a running agent are locked and left alone, so this may come after the start.
  remove_leftover_payloads();
  server->serve_forever(&interrupted);
  server->server_close();
  // Submissions under way get a moment to finish; whatever they still hand over then is removed
  // before the process leaves without waiting for any thread.
  const bool finished = server->finish(kShutdownGrace);
  const size_t removed = service->discard_payloads();
  if (!finished) {
    log::warning("Stopped with requests still being answered; removed " + std::to_string(removed) +
                 " payload files of unfinished submissions");
  }
  std::fflush(stderr);
  leave_process(0);
}

}  // namespace lumivexora::agent
