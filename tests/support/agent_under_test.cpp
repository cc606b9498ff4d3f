/*
 * Wires a print service on the scratch folder to an agent server and runs the server on a thread
 * of its own until destruction.
 */
#include "tests/support/agent_under_test.hpp"

#include "tests/support/fake_print_backend.hpp"

namespace lumivexora::test {

agent::AgentServerOptions AgentUnderTest::test_options() {
  agent::AgentServerOptions options;
  options.host = "127.0.0.1";
  // Port 0 lets the system choose a free one; port() tells which.
  options.port = 0;
  return options;
}

AgentUnderTest::AgentUnderTest(agent::AgentServerOptions options,
                               std::unique_ptr<printing::PrintBackend> backend,
                               std::shared_ptr<signing::SigningService> signing,
                               printing::PrintServiceOptions service_options) {
  if (!backend) backend = std::make_unique<FakePrintBackend>();
  service_ = std::make_unique<printing::PrintService>(scratch_.path(), std::move(backend),
                                                      std::move(service_options));
  server_ = std::make_unique<agent::AgentServer>(std::move(options), *service_, std::move(signing));
  serving_ = std::thread([this] { server_->serve_forever(); });
}

AgentUnderTest::~AgentUnderTest() {
  // The order matters: closing lets serve_forever return, join waits for that, and only then may
  // the server the thread was using be destroyed.
  server_->server_close();
  serving_.join();
  server_.reset();
}

}  // namespace lumivexora::test
