#pragma once

#include <memory>
#include <string_view>
#include <thread>

#include "agent/agent_server.hpp"
#include "agent/printing/print_service.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/scratch.hpp"

namespace lumivexora::test {

// The agent in process on an ephemeral loopback port, serving on its own thread, with its data
// folder in a scratch folder and a print backend of the test's choosing.
class AgentUnderTest {
 public:
  // Options default to 127.0.0.1, port 0, the default origins and no app secret. A null backend
  // means an in-memory fake with one printer "Label".
  explicit AgentUnderTest(agent::AgentServerOptions options = test_options(),
                          std::unique_ptr<printing::PrintBackend> backend = nullptr,
                          std::shared_ptr<signing::SigningService> signing = nullptr,
                          printing::PrintServiceOptions service_options = {});
  ~AgentUnderTest();

  static agent::AgentServerOptions test_options();

  std::uint16_t port() const { return server_->server_port(); }
  agent::AgentServer& server() { return *server_; }
  printing::PrintService& service() { return *service_; }
  const std::filesystem::path& data_dir() const { return scratch_.path(); }

  HttpReply request(std::string_view method, std::string_view target,
                    const HeaderList& headers = {}, std::string_view body = {}) const {
    return http_request(port(), method, target, headers, body);
  }

 private:
  ScratchDir scratch_;
  std::unique_ptr<printing::PrintService> service_;
  std::unique_ptr<agent::AgentServer> server_;
  std::thread serving_;
};

}  // namespace lumivexora::test
