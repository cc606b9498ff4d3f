/*
 * Runs a Node scenario, handed a Chromium path, against an agent set up by this test, and judges
 * the run by the scenario's exit status. The test checks its outside tools first, then prepares a
 * scratch folder with a certificate tool and its listing, a portal serving one page, and a signing
 * service on fake storage, transport, clock and waiter. The portal must exist before the agent,
 * since its origin goes into both the agent's options and the signing dependencies. Origins and
 * expected certificate values reach the scenario through environment variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "agent/signing/cryptopro_signer.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/process.hpp"
#include "tests/support/agent_under_test.hpp"
#include "tests/support/fake_credential_store.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/fake_transport.hpp"
#include "tests/support/manual_waiter.hpp"
#include "tests/support/test_portal.hpp"

namespace lumivexora {
namespace {

namespace fs = std::filesystem;

const fs::path kBrowserDir = LUMIVEXORA_BROWSER_DIR;
const fs::path kCryptoProFixtures = fs::path(LUMIVEXORA_FIXTURES_DIR) / "cryptopro";
const fs::path kChromium = "/usr/bin/chromium";

// The first executable called `name` in a folder of PATH; empty when there is none.
fs::path on_path(const std::string& name) {
  // getenv returns null when PATH is unset, and a string cannot be built from a null pointer, so
  // an unset PATH is searched as an empty one.
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    // Folders are tried in PATH order, so with "/a:/b" an executable /a/node wins over /b/node. An
    // empty entry, as in "/a::/b", is skipped rather than joined into a relative path.
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The portal page, served at the portal origin; anything else is not there.
test::PortalAnswer serve_page(const test::PortalRequest& request) {
  // Without a query, find returns npos and substr keeps the whole target, so "/portal.html" and
  // "/portal.html?x=1" both give "/portal.html".
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path != "/portal.html") {
    return test::PortalAnswer{404, {{"Content-Type", "text/plain"}}, "not here"};
  }
  // The leading slash has to go: joining a folder with an absolute path discards the folder, and
  // the read would then look for /portal.html at the file system root.
  return test::PortalAnswer{200,
                            {{"Content-Type", "text/html; charset=utf-8"}},
                            test::read_file(kBrowserDir / path.substr(1))};
}

TEST(RelayBrowser, PortalPage_TalksToTheAgentThroughTheRelayWindow) {
  const fs::path node = on_path("node");
  ASSERT_FALSE(node.empty()) << "node is not on the PATH (scripts/setup.sh test installs it)";
  ASSERT_TRUE(fs::exists(kChromium)) << "no Debian chromium (scripts/setup.sh test installs it)";
  ASSERT_TRUE(fs::exists(kBrowserDir / "node_modules/playwright-core"))
      << "playwright-core missing next to the scenario: run scripts/setup.sh test";
  // CryptoPro's certmgr stand-in, listing three certificates.
  test::ScratchDir tools;
  fs::copy_file(kCryptoProFixtures / "certmgr", tools / "certmgr");
  const std::string listing =
      test::read_file(kCryptoProFixtures / "listing-three-certificates.txt");
  test::write_file(tools / "certmgr.listing", listing);
  // The expected count and first thumbprint are parsed from the same text that was written beside
  // the tool, so changing the fixture needs no change here. The check below guards the later
  // front() call.
  const auto certificates = signing::parse_certificates(listing);
  ASSERT_FALSE(certificates.empty());
  signing::CryptoProSigner::Options signer_options;
  signer_options.tool_folders = {tools.path()};
  signer_options.work_root = tools.path();
  test::TestPortal portal(serve_page);
  signing::SigningDependencies dependencies;
  dependencies.signer = std::make_shared<signing::CryptoProSigner>(signer_options);
  dependencies.credentials = std::make_shared<test::FakeCredentialStore>();
  dependencies.transport = std::make_shared<test::FakePortalTransport>();
  dependencies.clock = std::make_shared<test::ManualClock>();
  dependencies.waiter = std::make_shared<test::ManualWaiter>();
  dependencies.signing_origin = portal.origin();
  test::ScratchDir signing_data;
  auto options = test::AgentUnderTest::test_options();
  options.origins = {portal.origin()};
  options.signing_origin = portal.origin();
  test::AgentUnderTest agent(options, nullptr,
                             std::make_shared<signing::SigningService>(
                                 signing_data.path(), "browser-test-device", dependencies));

  // A scenario still running after 90 seconds makes run_command throw CommandTimeout, which fails
  // the test. RELAY_OTHER_ORIGIN uses the portal's own port with localhost as the host name.
  const CommandResult result = run_command(
      {node.string(), (kBrowserDir / "relay_scenario.mjs").string()}, std::chrono::seconds(90),
      {{"RELAY_AGENT_ORIGIN", "http://127.0.0.1:" + std::to_string(agent.port())},
       {"RELAY_PORTAL_ORIGIN", portal.origin()},
       {"RELAY_OTHER_ORIGIN", "https://localhost:" + std::to_string(portal.port())},
       {"RELAY_PORTAL_SPKI", portal.spki_sha256_base64()},
       {"RELAY_CERTIFICATE_COUNT", std::to_string(certificates.size())},
       {"RELAY_FIRST_THUMBPRINT", certificates.front().thumbprint},
       {"RELAY_CHROMIUM", kChromium.string()}});

  // Both output streams are attached because the exit status alone does not say which step of the
  // scenario failed.
  EXPECT_EQ(result.returncode, 0) << result.stdout_text << result.stderr_text;
}

}  // namespace
}  // namespace lumivexora
