// The signing chain in process: the agent's HTTP server, the signing service with its loop, the
// libcurl portal client against the loopback HTTPS test portal, and the CryptoPro signer against
// the scripted command-line tools. Only the credential store, the clock and the loop's waits
// are fakes.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "agent/signing/cryptopro_signer.hpp"
#include "agent/signing/portal/portal_client.hpp"
#include "agent/signing/signing_files.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"
#include "tests/support/agent_under_test.hpp"
#include "tests/support/app_pairing_answers.hpp"
#include "tests/support/fake_credential_store.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/manual_waiter.hpp"
#include "tests/support/test_portal.hpp"

namespace lumivexora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PortalAnswer;
using test::PortalRequest;

const fs::path kTools = fs::path(LUMIVEXORA_FIXTURES_DIR) / "cryptopro";
constexpr char kSecret[] = "host-secret";
constexpr char kDeviceId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Listed by the fixture's certmgr: the company's certificate with a key, and an entrepreneur's.
constexpr char kCompanyThumbprint[] = "4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718";
constexpr char kOwnerThumbprint[] = "0123456789ABCDEF0123456789ABCDEF01234567";
// Both tokens are 64 characters long, 62 of one letter plus "-" and "_", the two characters that
// set URL-safe base64 apart from the plain alphabet. The different letter and ending let an
// assertion tell a device token from a pairing token.
const std::string kDeviceToken = std::string(62, 'D') + "_-";
const std::string kPairingToken = std::string(62, 'P') + "-_";
// 2025-11-01 09:00 UTC: both certificates are valid, and it is 2025-11-01 at UTC+3 as well.
constexpr double kNow = 1'761'987'600.0;
// Three hours after kNow, so nothing that expires at this time has run out on the test's clock.
constexpr char kLater[] = "2025-11-01T12:00:00Z";
// The signature file the fake csptest writes: 2000 bytes of "S".
const std::string kSignature = crypto::base64_encode(std::string(2000, 'S'));

// Each portal request names its operation in the JSON body, not in the path, so the script and the
// assertions sort requests by this field. A body without a string "action" throws.
std::string action_of(const PortalRequest& request) {
  return std::string(json::parse(request.body).as_object().at("action").as_string());
}

// The portal's scripted answers per action; the test changes them between polls.
class PortalScript {
 public:
  // An answer stays in force until the next set() for the same action, so repeated polls get the
  // same reply and a job left in the script is offered again.
  void set(const std::string& action, PortalAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[action] = std::move(answer);
  }
  // The next request of `action` is held until release(); blocked() reports when it arrived.
  void hold(const std::string& action) {
    // Clearing blocked_ keeps an arrival from an earlier hold from satisfying the next
    // await_blocked(). Call this before the request can be sent, or the request may pass unheld.
    std::lock_guard lock(mutex_);
    held_action_ = action;
    blocked_ = false;
  }
  bool await_blocked() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a request that arrived before this call. After ten seconds without
    // one the result is false, so the test fails instead of hanging.
    return changed_.wait_for(lock, 10s, [this] { return blocked_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // The held request waits for this string to become empty, so the notification alone would not
    // let it go.
    held_action_.clear();
    changed_.notify_all();
  }

  // A held request sleeps on the condition variable, which gives up the mutex, so the test can
  // still call set() and release(). The answer is looked up after the wait, so one set during the
  // hold is the one sent.
  PortalAnswer answer(const PortalRequest& request) {
    std::unique_lock lock(mutex_);
    const auto action = action_of(request);
    if (action == held_action_) {
      blocked_ = true;
      changed_.notify_all();
      // There is no time limit here: a hold needs a matching release(), or this request stays
      // open.
      changed_.wait(lock, [this] { return held_action_.empty(); });
    }
    const auto found = answers_.find(action);
    // An action the test has not scripted gets a 500, so an unexpected call shows up as a portal
    // failure rather than as an empty success.
    return found != answers_.end() ? found->second : PortalAnswer::json("{}", 500);
  }

 private:
  // Guards the three data fields below, which the test changes while portal requests read them.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, PortalAnswer> answers_;
  std::string held_action_;
  bool blocked_ = false;
};

// Builds a job that agrees with the pairing in the first test: organization 42, sandbox and the
// company's thumbprint. A test then varies just the kind, encoding, content and revision.
std::string job_text(std::string_view id, std::string_view kind, std::string_view encoding,
                     const std::string& content, int revision) {
  boost::json::object job;
  job["id"] = id;
  job["kind"] = kind;
  job["encoding"] = encoding;
  job["content"] = content;
  // The hash covers the content as the text stands here, before any re-encoding. For a "utf16le"
  // job with "AB" it is the hash of those two bytes, not of the four that get signed.
  job["sha256"] = crypto::sha256_hex(content);
  job["expiresAt"] = kLater;
  job["organizationId"] = 42;
  job["environment"] = "sandbox";
  job["certificateThumbprint"] = kCompanyThumbprint;
  job["controlRevision"] = revision;
  return boost::json::serialize(job);
}

// The number of products is the one thing that varies, which lets the same document be acceptable
// with 2 and refused with 101. The tax number matches the paired organization and the date is the
// day of kNow.
std::string fbs_document(int products) {
  boost::json::array list;
  for (int i = 0; i < products; ++i) {
    // Boost.JSON turns a braced list of key and value pairs into an object. Counting from 1000
    // keeps the codes distinct and equally long here: 101 products run from cis-1000 to cis-1100.
    list.push_back(
        {{"cis", "010460000000000021cis-" + std::to_string(1000 + i)}, {"product_cost", 2500}});
  }
  return json::to_text(boost::json::object{{"inn", "7701234567"},
                                           {"action", "DISTANCE"},
                                           {"fias_id", "a1b2c3d4-0000-4000-8000-000000000001"},
                                           {"action_date", "2025-11-01"},
                                           {"products", std::move(list)}});
}

// The job is spliced in as raw JSON, so it must already be serialized, as job_text() returns it.
// The revision is fixed at 1, and a job meant to match has to carry the same number.
PortalAnswer poll_with(const std::string& job) {
  return PortalAnswer::json(R"({"controlRevision": 1, "signingEnabled": true, "job": )" + job +
                            "}");
}

// Each test gets its own data folder, tool folder and portal. These outlive start_agent(), so a
// restarted agent meets the files and the request history its predecessor left.
class SigningEndToEnd : public ::testing::Test {
 protected:
  SigningEndToEnd() : portal_([this](const PortalRequest& r) { return script_.answer(r); }) {
    fs::create_directories(tools_ / "tmp");
    // The links bring the shared tools into a folder of this test's own, where their listing and
    // signature size are written and their recorded arguments are read back, so the fixtures
    // folder stays untouched.
    fs::create_symlink(kTools / "certmgr", tools_ / "certmgr");
    fs::create_symlink(kTools / "csptest", tools_ / "csptest");
    test::write_file(tools_ / "certmgr.listing",
                     test::read_file(kTools / "listing-three-certificates.txt"));
    // Must agree with the 2000 bytes that kSignature encodes.
    test::write_file(tools_ / "csptest.signature-size", "2000");

    start_agent();
  }

  // A fresh signing service over the data folder, and the agent serving it.
  void start_agent() {
    // The old pair goes before a new one opens the same data folder, the agent first because it
    // serves the service. On the first call both pointers are null and nothing happens.
    agent_.reset();
    service_.reset();
    signing::CryptoProSigner::Options signer;
    signer.tool_folders = {tools_};
    signer.work_root = tools_ / "tmp";
    signing::SigningDependencies dependencies;
    dependencies.signer = std::make_shared<signing::CryptoProSigner>(signer);
    // Read at this moment: a test that wants another credential store must assign store_ before
    // calling start_agent().
    dependencies.credentials = store_;
    dependencies.transport =
        std::make_shared<signing::PortalClient>(portal_.origin(), portal_.ca_file().string(), 10s);
    dependencies.clock = std::make_shared<test::ManualClock>(kNow);
    // The waiter is kept over a restart, so its count of waits goes on from the earlier service.
    dependencies.waiter = waiter_;
    dependencies.signing_origin = portal_.origin();
    service_ =
        std::make_shared<signing::SigningService>(data_.path(), kDeviceId, std::move(dependencies));

    auto options = test::AgentUnderTest::test_options();
    // The portal's origin is known only once it is running. The same value goes to the service and
    // to the agent, and from_portal() sends it as the Origin header.
    options.origins = {portal_.origin()};
    options.signing_origin = portal_.origin();
    options.app_secret = kSecret;
    agent_ = std::make_unique<test::AgentUnderTest>(options, nullptr, service_);
  }

  // The headers are taken by value because the content type is added to them.
  test::HttpReply post(const std::string& target, test::HeaderList headers,
                       const std::string& body) {
    headers.emplace_back("Content-Type", "application/json");
    return agent_->request("POST", target, headers, body);
  }
  // Speaks as the portal's page in a browser, recognised by its Origin header.
  test::HttpReply from_portal(const std::string& target, const std::string& body) {
    return post(target, {{"Origin", portal_.origin()}}, body);
  }
  // Speaks as the desktop app, which sends no Origin but the secret given to the agent in
  // start_agent().
  test::HttpReply from_app(const std::string& target, const std::string& body) {
    return post(target, {{"X-Ostrivel-App", kSecret}}, body);
  }
  boost::json::object status() {
    return agent_->request("GET", "/v1/signing/status").json().at("status").as_object();
  }
  // Lets the loop poll once more and waits until it rests again.
  void poll_once() {
    // The count is taken before elapse(): read afterwards, it might already include the new wait,
    // and the test would then expect one too many. The loop must be resting when this is called. A
    // failed ASSERT leaves this helper, not the calling test.
    const auto waits = waiter_->waits().size();
    waiter_->elapse();
    ASSERT_TRUE(waiter_->await_waits(waits + 1));
  }
  // Filters the portal's whole history, including requests sent before a restart, and keeps its
  // order.
  std::vector<PortalRequest> requests(const std::string& action) const {
    std::vector<PortalRequest> out;
    for (const auto& request : portal_.requests()) {
      if (action_of(request) == action) out.push_back(request);
    }
    return out;
  }
  // The argument lists of the fake csptest's signing runs.
  std::vector<std::vector<std::string>> signing_runs() const {
    // The file holds one argument per line, with a "--- call" line before each run. The lines "---
    // call", "-sign", "-detached" therefore give one run of two arguments. If the file does not
    // exist yet, the result is empty.
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(tools_ / "csptest.args");
    for (std::string line; std::getline(in, line);) {
      if (line == "--- call") {
        runs.emplace_back();
      } else if (!runs.empty()) {
        runs.back().push_back(line);
      }
    }
    // Runs of the tool for other purposes are dropped, so the size of the result counts signatures
    // made.
    std::erase_if(runs, [](const auto& run) {
      return std::find(run.begin(), run.end(), "-sign") == run.end();
    });
    return runs;
  }
  static bool detached(const std::vector<std::string>& run) {
    return std::find(run.begin(), run.end(), "-detached") != run.end();
  }

  test::ScratchDir data_;
  test::ScratchDir scratch_;
  fs::path tools_ = scratch_ / "tools";
  // Declared before portal_, whose handler calls it: the script exists before the first request
  // can arrive and is destroyed after the portal.
  PortalScript script_;
  test::TestPortal portal_;
  std::shared_ptr<test::FakeCredentialStore> store_ = std::make_shared<test::FakeCredentialStore>();
  std::shared_ptr<test::ManualWaiter> waiter_ = std::make_shared<test::ManualWaiter>();
  std::shared_ptr<signing::SigningService> service_;
  // Declared last and so destroyed first, while the service, the portal and the folders it works
  // with still exist.
  std::unique_ptr<test::AgentUnderTest> agent_;
};

// The acts build on one another, and the counts of waits, signatures and completions run through
// the whole test. The loop rests once at the start, a second time after pairing, and once more per
// act, which makes the sixth wait the end of Act 5.
TEST_F(SigningEndToEnd, BrowserPairing_SignsPermittedJobsAndSuspendsOnAForeignOne) {
  // Arrange: the agent is up and idle; the portal grants a pairing with signing still off.
  ASSERT_TRUE(waiter_->await_waits(1));
  script_.set(
      "claim",
      PortalAnswer::json(R"({"token": ")" + kDeviceToken +
                         R"(", "config": {"organizationId": 42, "organizationName": "ООО Ромашка",)"
                         R"( "actorName": "Иванов", "inn": "7701234567", "environment": "sandbox",)"
                         R"( "certificateThumbprint": ")" +
                         kCompanyThumbprint +
                         R"(", "autoSign": true, "renewTrueApi": true, "renewSuz": false,)"
                         R"( "autoPrepareFbs": false, "fiasId": null, "kpp": null,)"
                         R"( "controlRevision": 0, "signingEnabled": false}})"));
  // Scripted before pairing, since the loop may poll as soon as it has a token and would otherwise
  // get the 500 for unknown actions.
  script_.set("poll", PortalAnswer::json(R"({"controlRevision": 0, "signingEnabled": false})"));
  script_.set("complete", PortalAnswer::json(R"({"ok": true})"));

  // Act 1: the portal page pairs the agent.
  const auto paired = from_portal("/v1/signing/pair", R"({"pairingToken":")" + kPairingToken +
                                                          R"(","certificateThumbprint":")" +
                                                          kCompanyThumbprint + R"("})");
  // No elapse() comes before this: pairing itself has to wake the loop and bring it to its second
  // wait.
  ASSERT_TRUE(waiter_->await_waits(2));

  // Assert 1
  ASSERT_EQ(paired.status, 200u) << paired.body;
  EXPECT_EQ(paired.json().at("status").at("code"), "owner_approval_required");
  EXPECT_EQ(store_->token(), kDeviceToken);
  const auto claim = json::parse(requests("claim").at(0).body).as_object();
  // The page sent just a token and a thumbprint, so the agent has to find this number itself.
  EXPECT_EQ(claim.at("certificateRegistrationNumber"), "1027700132195");
  // The claim is what obtains the device token, so it goes out without one; later polls carry it
  // as a bearer token.
  EXPECT_EQ(requests("claim").at(0).header("Authorization"), "");
  EXPECT_EQ(status().at("code"), "owner_approval_required");

  // Act 2: the owner switches signing on in the portal; the next poll sees it.
  script_.set("poll", PortalAnswer::json(R"({"controlRevision": 1, "signingEnabled": true})"));
  poll_once();

  // Assert 2
  EXPECT_EQ(status().at("code"), "ready");
  EXPECT_EQ(status().at("enabled"), true);
  EXPECT_EQ(requests("poll").back().header("Authorization"), "Bearer " + kDeviceToken);

  // Act 3: an FBS document, signed detached and acknowledged.
  const auto document = fbs_document(2);
  script_.set("poll", poll_with(job_text("11111111-2222-4333-8444-555555555555", "fbs_withdrawal",
                                         "utf8", document, 1)));
  poll_once();

  // Assert 3
  ASSERT_EQ(requests("complete").size(), 1u);
  const auto complete = json::parse(requests("complete")[0].body).as_object();
  EXPECT_EQ(complete.at("jobId"), "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(complete.at("sha256"), crypto::sha256_hex(document).c_str());
  EXPECT_EQ(complete.at("signature"), kSignature.c_str());
  EXPECT_EQ(complete.at("controlRevision"), 1);
  ASSERT_EQ(signing_runs().size(), 1u);
  EXPECT_TRUE(detached(signing_runs()[0]));
  // The tool saw the portal's text byte for byte. Parsing the document and writing it out again
  // could change it and break the match with its hash.
  EXPECT_EQ(test::read_file(tools_ / "csptest.seen-content"), document);
  EXPECT_EQ(status().at("message"), "Документ обработан");
  // Once the portal has acknowledged the completion, no signature is left on disk to send again.
  EXPECT_EQ(test::read_file(data_.path() / signing::SIGNATURES_FILE), "{}");

  // Act 4: a True API challenge, signed attached over its UTF-16LE bytes.
  script_.set("poll", poll_with(job_text("66666666-7777-4888-9999-aaaaaaaaaaaa", "true_api_auth",
                                         "utf16le", "AB", 1)));
  poll_once();

  // Assert 4
  ASSERT_EQ(signing_runs().size(), 2u);
  EXPECT_FALSE(detached(signing_runs()[1]));
  // "AB" becomes the bytes 41 00 42 00. The explicit length 4 is needed, because a string built
  // from the literal alone would stop at the first zero.
  EXPECT_EQ(test::read_file(tools_ / "csptest.seen-content"), std::string("A\0B\0", 4));
  EXPECT_EQ(requests("complete").size(), 2u);

  // Act 5: while the portal holds a poll, the agent keeps answering.
  script_.set("poll", PortalAnswer::json(R"({"controlRevision": 1, "signingEnabled": true})"));
  // The hold is set before the loop is woken. poll_once() cannot be used here: it waits for the
  // loop to rest, which it cannot do while its poll is held.
  script_.hold("poll");
  waiter_->elapse();
  ASSERT_TRUE(script_.await_blocked());
  const auto health = agent_->request("GET", "/v1/health");
  const auto held_status = agent_->request("GET", "/v1/signing/status");
  // Both replies were collected before this point, so they prove that a waiting poll does not
  // block the HTTP server.
  script_.release();
  ASSERT_TRUE(waiter_->await_waits(6));

  // Assert 5
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(held_status.status, 200u);

  // Act 6: a document outside the allowed scenario.
  script_.set("poll", poll_with(job_text("bbbbbbbb-cccc-4ddd-8eee-ffffffffffff", "fbs_withdrawal",
                                         "utf8", fbs_document(101), 1)));
  poll_once();

  // Assert 6
  const auto suspended = status();
  EXPECT_EQ(suspended.at("code"), "invalid_job");
  EXPECT_EQ(suspended.at("message"), "Документ выходит за разрешённый сценарий вывода FBS");
  // The portal still reports signing as enabled, so this is the agent's own decision to stop.
  EXPECT_EQ(suspended.at("enabled"), false);
  // Still two: the document was refused before it reached the signing tool.
  EXPECT_EQ(signing_runs().size(), 2u);
  // Read from disk to show that the suspension is stored and not merely held in memory.
  const auto config = signing::read_json_object(data_.path() / signing::SIGNING_CONFIG_FILE);
  EXPECT_EQ(config.at("suspended"), true);
  EXPECT_EQ(config.at("origin"), portal_.origin().c_str());
}

// A completion that failed must survive a restart and be repeated unchanged. The portal's history
// and the tool's argument file both span the restart, so a count that stays at 1 proves a step was
// not done twice.
TEST_F(SigningEndToEnd, AppPairing_CompletionFailsOnceThenResentWithoutSigningAgain) {
  // Arrange
  ASSERT_TRUE(waiter_->await_waits(1));
  namespace answers = test::app_pairing;
  script_.set("pairing_preview",
              PortalAnswer::json(answers::preview_answer(kOwnerThumbprint, kLater)));
  script_.set("pairing_challenge",
              PortalAnswer::json(answers::challenge_answer(kOwnerThumbprint, kLater, kDeviceId)));
  script_.set("pairing_complete",
              PortalAnswer::json(R"({"error": "Кабинет временно недоступен"})", 503));
  script_.set("poll", PortalAnswer::json(R"({"controlRevision": 1, "signingEnabled": true})"));
  const std::string token_body = R"({"pairingToken":")" + kPairingToken + R"("})";

  // Act 1: preview and confirmation; the portal fails the completion.
  const auto shown = from_app("/v1/app/pairing-preview", token_body);
  const auto failed = from_app("/v1/app/pairing-confirm", token_body);

  // Assert 1
  ASSERT_EQ(shown.status, 200u) << shown.body;
  EXPECT_EQ(shown.json().at("certificateValidTo"), "10/01/2026  08:00:00 UTC");
  EXPECT_EQ(shown.json().at("organizationName"), "ИП Сидоров");
  // The portal's 503 reaches the app as a 409, with the portal's own error text passed on.
  EXPECT_EQ(failed.status, 409u);
  EXPECT_EQ(failed.body,
            R"({"ok":false,"code":"server_error","error":"Кабинет временно недоступен"})");
  // This file carries the unfinished pairing over to the restarted agent; Act 2 depends on it.
  EXPECT_TRUE(fs::exists(data_.path() / signing::PAIRING_FILE));
  ASSERT_EQ(signing_runs().size(), 1u);
  EXPECT_FALSE(detached(signing_runs()[0]));

  // Act 2: the user opens the same link again after the agent restarted.
  store_ = std::make_shared<test::FakeCredentialStore>();
  script_.set("pairing_complete", PortalAnswer::json(answers::complete_answer(
                                      kDeviceToken, kOwnerThumbprint, kDeviceId)));
  start_agent();
  const auto shown_again = from_app("/v1/app/pairing-preview", token_body);
  const auto confirmed = from_app("/v1/app/pairing-confirm", token_body);

  // Assert 2
  ASSERT_EQ(shown_again.status, 200u) << shown_again.body;
  ASSERT_EQ(confirmed.status, 200u) << confirmed.body;
  EXPECT_EQ(confirmed.json().at("code"), "ready");
  EXPECT_EQ(confirmed.json().at("enabled"), true);
  EXPECT_EQ(store_->token(), kDeviceToken);
  // The second preview was answered without asking the portal again.
  EXPECT_EQ(requests("pairing_preview").size(), 1u);
  EXPECT_EQ(requests("pairing_challenge").size(), 1u);
  EXPECT_EQ(signing_runs().size(), 1u);
  const auto completions = requests("pairing_complete");
  ASSERT_EQ(completions.size(), 2u);
  // The same bytes as before, signature included, so the portal receives a repeat and not a
  // second, different completion.
  EXPECT_EQ(completions[1].body, completions[0].body);
  EXPECT_EQ(json::parse(completions[0].body).at("certificateRegistrationNumber"),
            "304770000123456");
  // The accepted completion ends the pairing, and its file goes with it.
  EXPECT_FALSE(fs::exists(data_.path() / signing::PAIRING_FILE));
}

}  // namespace
}  // namespace lumivexora
