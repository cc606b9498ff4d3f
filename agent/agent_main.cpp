#include "agent/agent_main.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "agent/agent_config.hpp"
#include "agent/agent_server.hpp"
#include "agent/printing/print_service.hpp"
#include "common/log.hpp"

namespace lumivexora::agent {
namespace {

std::atomic<bool> interrupted{false};

void on_interrupt(int) {
  interrupted = true;
}

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  // A client that goes away mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int run_agent() {
  AgentServerOptions options;
  options.host = environment("LUMIVEXORA_PRINT_HOST").value_or(DEFAULT_HOST);
  if (const auto port_text = environment("LUMIVEXORA_PRINT_PORT")) {
    const auto port = parse_port(*port_text);
    if (!port) {
      log::error("Agent start-up failed",
                 "LUMIVEXORA_PRINT_PORT must be a decimal port number from 0 to 65535, got '" +
                     *port_text + "'");
      return 2;
    }
    options.port = *port;
  }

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
  options.app_secret = environment("OSTRIVEL_APP_SECRET").value_or("");
  std::unique_ptr<AgentServer> server;
  try {
    server = std::make_unique<AgentServer>(options, *service);
  } catch (const std::exception& error) {
    log::error("Agent start-up failed", std::string("cannot listen: ") + error.what());
    return 1;
  }

  log::info("OSTRIVEL agent " + agent_version() + " started on http://" + options.host + ":" +
            std::to_string(server->server_port()) + " (" + service->device_id() + ")");
  install_interrupt_handler();
  server->serve_forever(&interrupted);
  server->server_close();
  // Request threads and the signing thread never keep the process alive: leave without
  // waiting for them.
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace lumivexora::agent
