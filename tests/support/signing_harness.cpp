/*
 * Builds the JSON a portal would send (configuration, jobs, pairing answers) and runs a signing
 * service against fakes in a scratch folder. The builders share their values: a job repeats the
 * organisation, environment, certificate and revision of paired_config(), and the pairing answers
 * name the second certificate the fake signer holds. The harness constructor puts files and
 * credentials in place, and service() then builds the service from whatever the folder and the
 * public members hold at that moment. Changes to a shared pointer member therefore have to come
 * before the first service() call or before restart().
 */
#include "tests/support/signing_harness.hpp"

#include <boost/json/serialize.hpp>

#include "agent/signing/signing_files.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"

namespace lumivexora::test {

// The thumbprint is kSigningThumbprint written out, and job_around() repeats the scope values, so
// a change here has to be made there too.
boost::json::object paired_config() {
  return json::parse(R"({"organizationId":42,"organizationName":"ООО \"Ромашка\"",)"
                     R"("actorName":"Иванов И. И.","inn":"7701234567","environment":"sandbox",)"
                     R"("certificateThumbprint":"4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718",)"
                     R"("autoSign":true,"renewTrueApi":true,"renewSuz":true,)"
                     R"("autoPrepareFbs":false,"fiasId":null,"kpp":null,"controlRevision":3,)"
                     R"("signingEnabled":true,"origin":"https://portal.test","enabled":true,)"
                     R"("suspended":false})")
      .as_object();
}

// `extra` is pasted in before the closing brace and so has to begin with a comma, as job_member()
// does: revision 3, enabled, with a job gives {"controlRevision": 3, "signingEnabled": true,
// "job": {...}}.
std::string poll_answer(std::int64_t revision, bool enabled, std::string_view extra) {
  return "{\"controlRevision\": " + std::to_string(revision) +
         ", \"signingEnabled\": " + (enabled ? "true" : "false") + std::string(extra) + "}";
}

namespace {

boost::json::object job_around(std::string_view id, std::string_view kind,
                               std::string_view encoding, const std::string& content) {
  boost::json::object job;
  job["id"] = id;
  job["kind"] = kind;
  job["encoding"] = encoding;
  job["content"] = content;
  // The digest covers the UTF-8 bytes of `content` as they stand here, also when `encoding` says
  // "utf16le".
  job["sha256"] = crypto::sha256_hex(content);
  job["expiresAt"] = kLater;
  job["organizationId"] = 42;
  job["environment"] = "sandbox";
  job["certificateThumbprint"] = kSigningThumbprint;
  job["controlRevision"] = 3;
  return job;
}

}  // namespace

boost::json::object fbs_job(std::string_view id, int products) {
  boost::json::array list;
  // The running number keeps the codes distinct and equally long: the first ends in cis1000, the
  // second in cis1001, and the suffix stays at four digits up to 9000 products.
  for (int i = 0; i < products; ++i) {
    list.push_back(
        {{"cis", "0104600000000000215cis" + std::to_string(1000 + i)}, {"product_cost", 1500}});
  }
  boost::json::object document;
  document["inn"] = "7701234567";
  document["action"] = "DISTANCE";
  document["fias_id"] = "a1b2c3d4-0000-4000-8000-000000000001";
  // The harness clock stands at 22:13:20 UTC on the 14th, which is 01:13:20 on the 15th at UTC+3.
  document["action_date"] = kToday;
  document["products"] = std::move(list);
  // The document travels as text inside the job, so the digest is taken over exactly this
  // serialisation.
  return job_around(id, "fbs_withdrawal", "utf8", json::to_text(document));
}

boost::json::object auth_job(std::string_view id, std::string_view kind) {
  // The identifier at the end gives each job its own content and digest, and the Cyrillic word
  // makes the text more than plain ASCII.
  return job_around(id, kind, "utf16le", "challenge-Проверка-" + std::string(id));
}

std::string job_member(const boost::json::object& job) {
  return ", \"job\": " + boost::json::serialize(job);
}

// The switches sit under "settings" here, while app_completion() has them at the top level of its
// configuration. "fiasId" is two spaces, not null.
boost::json::object app_preview() {
  return json::parse(R"({"id":"8c0e3f7a-1b2c-4d5e-9F60-718293a4b5c6","organizationId":42,)"
                     R"("organizationName":"ООО \"Ромашка\"","inn":"7701234567",)"
                     R"("environment":"sandbox",)"
                     R"("certificateThumbprint":"0123456789ABCDEF0123456789ABCDEF01234567",)"
                     R"("settings":{"autoSign":true,"renewTrueApi":false,"renewSuz":false,)"
                     R"("autoPrepareFbs":false,"fiasId":"  ","kpp":null},)"
                     R"("expiresAt":"2023-11-15T12:00:00Z"})")
      .as_object();
}

boost::json::object app_challenge() {
  // Starting from the preview keeps the two answers equal in all the members they share.
  auto answer = app_preview();
  answer["deviceId"] = kDeviceId;
  answer["encoding"] = "utf16le";
  answer["controlId"] = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
  answer["content"] = kPairingChallengeContent;
  // The view ends before the array's terminating zero, so the digest covers the text alone.
  answer["sha256"] = crypto::sha256_hex(std::string_view(kPairingChallengeContent));
  return answer;
}

boost::json::object app_completion() {
  auto config = json::parse(R"({"id":"8c0e3f7a-1b2c-4d5e-9F60-718293a4b5c6","organizationId":42,)"
                            R"("organizationName":"ООО \"Ромашка\"","inn":"7701234567",)"
                            R"("environment":"sandbox",)"
                            R"("certificateThumbprint":"0123456789ABCDEF0123456789ABCDEF01234567",)"
                            R"("autoSign":true,"renewTrueApi":false,"renewSuz":false,)"
                            R"("autoPrepareFbs":false,"fiasId":null,"kpp":null,)"
                            R"("controlRevision":1,"signingEnabled":true,"enabled":true})")
                    .as_object();
  config["deviceId"] = kDeviceId;
  // The token stands beside the configuration, not in it.
  return boost::json::object{{"token", kDeviceToken}, {"config", config}};
}

boost::json::object cache_with(std::string_view job_id, std::string_view sha256,
                               std::string_view signature) {
  boost::json::object entry{{"sha256", sha256}, {"signature", signature}};
  return boost::json::object{{job_id, entry}};
}

// Takes the object by value, so the caller's copy keeps its old member; a missing member is added.
boost::json::object with_member(boost::json::object object, std::string_view name,
                                boost::json::value value) {
  object[name] = std::move(value);
  return object;
}

SigningHarness::SigningHarness(std::optional<boost::json::object> config)
    : signer(std::make_shared<FakeSigner>(std::vector<signing::Certificate>{
          test_certificate(kSigningThumbprint), test_certificate(kOwnerThumbprint)})),
      store(std::make_shared<FakeCredentialStore>()),
      portal(std::make_shared<FakePortalTransport>()),
      clock(std::make_shared<ManualClock>(1'700'000'000.25)),
      waiter(std::make_shared<ManualWaiter>()) {
  // Both nullopt and an empty object leave the folder without a configuration and the store
  // without a token, as before pairing. Otherwise the store is replaced by one that holds the
  // token, so the two appear together.
  if (config && !config->empty()) {
    signing::atomic_json(scratch / signing::SIGNING_CONFIG_FILE, *config);
    store = std::make_shared<FakeCredentialStore>(kDeviceToken);
  }
}

signing::SigningService& SigningHarness::service() {
  if (!service_) {
    signing::SigningDependencies dependencies;
    dependencies.signer = signer;
    dependencies.credentials = store;
    dependencies.transport = portal;
    dependencies.clock = clock;
    dependencies.waiter = waiter;
    dependencies.signing_origin = kSigningOrigin;
    service_ = std::make_unique<signing::SigningService>(scratch.path(), kDeviceId,
                                                         std::move(dependencies));
  }
  return *service_;
}

signing::SigningService& SigningHarness::restart() {
  // Without the reset, service() would find the old object and hand it back. It also ends the old
  // service before the new one opens the same folder.
  service_.reset();
  return service();
}

// Reads the file anew on each call, so it shows what was saved, not what the service holds in
// memory.
boost::json::object SigningHarness::config_file() const {
  return signing::read_json_object(scratch / signing::SIGNING_CONFIG_FILE);
}

boost::json::object SigningHarness::cache_file() const {
  return signing::read_json_object(scratch / signing::SIGNATURES_FILE);
}

// Goes through service(), so asking for the status creates the service if there is none yet.
std::string SigningHarness::status_code() {
  return std::string(service().status().at("code").as_string());
}

std::string SigningHarness::status_message() {
  return std::string(service().status().at("message").as_string());
}

}  // namespace lumivexora::test
