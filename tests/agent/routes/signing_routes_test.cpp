/*
 * Exercises the agent's signing, host-app and browser relay routes by sending requests to a whole
 * agent and comparing status codes, bodies and headers. The SigningRoutes fixture gives that agent
 * a fake signer, portal, clock and credential store, so a test can script a portal refusal
 * beforehand and afterwards read which calls got through. Tables of Case rows go through check(),
 * which sends them in order to the same agent. Relay tests first open a window with GET
 * /v1/browser, take the capability out of its page and present it with the relayed requests. The
 * last test calls the relay dispatcher directly.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <regex>

#include "agent/errors.hpp"
#include "agent/routes/health.hpp"
#include "agent/routes/relay_routes.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_service.hpp"
#include "tests/support/agent_under_test.hpp"
#include "tests/support/fake_credential_store.hpp"
#include "tests/support/fake_signer.hpp"
#include "tests/support/fake_transport.hpp"
#include "tests/support/manual_waiter.hpp"
#include "tests/support/signing_harness.hpp"

namespace lumivexora {
namespace {

const std::string kPortal = "https://cabinet.example";
// Allowed by the agent in general but not for signing, so the tests can tell the two origin checks
// apart by their different refusals.
const std::string kSite = "https://lumivexora.ru";
const std::string kSecret = "app-secret-for-the-tests";
// 24 characters, which the browser route accepts; the query test below shows 19 being refused and
// 100 accepted.
const std::string kNonce = "portal-window-nonce-0001";

// One request and what must come back: the exact body, or (when `body` is empty) the status
// and the error code.
struct Case {
  std::string name;
  std::string method;
  std::string target;
  test::HeaderList headers;
  // nullopt sends the request with no body argument at all, while an empty string sends an
  // explicit empty body; check() tells the two apart.
  std::optional<std::string> body;
  unsigned status;
  std::string expected_body;
  // Read by check() only when expected_body is empty, so rows that give an exact body can leave it
  // out.
  std::string expected_code = {};
};

// The shape of origin refusals, which carry no "code" member. The message is pasted in unescaped,
// so it must not contain quotes or backslashes.
std::string refusal(const std::string& message) {
  return R"({"ok":false,"error":")" + message + "\"}";
}

// Bodies are compared as text, so the member order ok, code, error is part of what the tests
// demand, not just the values.
std::string error_body(const std::string& code, const std::string& message) {
  return R"({"ok":false,"code":")" + code + R"(","error":")" + message + "\"}";
}

// The agent with the portal as its signing origin, the product site as another allowed origin,
// an app secret, and a signing service whose signer, portal and credential store are fakes.
class SigningRoutes : public ::testing::Test {
 protected:
  // signing_service() reads signing_data_, signer_ and portal_, so it may run only once those are
  // built. Members are initialised in declaration order, which puts agent_ last.
  SigningRoutes()
      : signer_(std::make_shared<test::FakeSigner>(
            std::vector<signing::Certificate>{test::test_certificate(test::kSigningThumbprint)})),
        portal_(std::make_shared<test::FakePortalTransport>()),
        agent_(options(), nullptr, signing_service()) {}

  agent::AgentServerOptions options() const {
    auto options = test::AgentUnderTest::test_options();
    // Both origins pass the agent's general check; the signing origin set next is what separates
    // the portal from the site.
    options.origins = {kPortal, kSite};
    options.signing_origin = kPortal;
    options.app_secret = kSecret;
    return options;
  }

  // The signer and the portal are shared with the fixture, so a test scripts and inspects the very
  // objects the service uses. The other fakes belong to the service alone.
  std::shared_ptr<signing::SigningService> signing_service() {
    signing::SigningDependencies dependencies;
    dependencies.signer = signer_;
    dependencies.credentials = std::make_shared<test::FakeCredentialStore>();
    dependencies.transport = portal_;
    dependencies.clock = std::make_shared<test::ManualClock>();
    dependencies.waiter = std::make_shared<test::ManualWaiter>();
    // The signing origin is given twice, here to the service and in options() to the server; the
    // two must name the same portal.
    dependencies.signing_origin = kPortal;
    return std::make_shared<signing::SigningService>(signing_data_.path(), test::kDeviceId,
                                                     std::move(dependencies));
  }

  // Headers are taken by value, so adding the content type does not change the caller's list.
  // Callers must not pass a Content-Type of their own, or the request would carry two.
  test::HttpReply post_json(const std::string& target, test::HeaderList headers,
                            std::string_view body) {
    headers.emplace_back("Content-Type", "application/json");
    return agent_.request("POST", target, headers, body);
  }

  // Opens a relay window as the portal would and returns the capability its page carries.
  std::string open_window() {
    // The portal address goes into the query without percent-encoding; the query test shows that
    // the encoded form is accepted as well.
    const auto page = agent_.request("GET", "/v1/browser?origin=" + kPortal + "&nonce=" + kNonce);
    EXPECT_EQ(page.status, 200) << page.body;
    std::smatch match;
    // The match points into page.body, so page has to stay alive until match[1] is copied into the
    // returned string. A failed search does not stop the test here: the result is then an empty
    // capability, and later relay calls fail too.
    EXPECT_TRUE(std::regex_search(page.body, match, std::regex(R"re("capability":"([^"]+)")re")));
    return match[1];
  }

  // The request JSON is built by concatenation. The body argument is inserted as raw JSON, so
  // {"enabled":"no"} arrives as an object and not as a string, and the id must be new for each
  // call that is meant to succeed.
  test::HttpReply relay(const std::string& capability, const std::string& id,
                        const std::string& operation, const std::string& body = "{}") {
    return post_json(
        "/v1/browser/request", {{"X-Ostrivel-Bridge", capability}},
        R"({"id":")" + id + R"(","operation":")" + operation + R"(","body":)" + body + "}");
  }

  // Rows share one agent, so state left by a row is seen by the rows after it. The expectations do
  // not abort, and the case name in each message tells which row failed.
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      const auto reply = c.body ? agent_.request(c.method, c.target, c.headers, *c.body)
                                : agent_.request(c.method, c.target, c.headers);
      EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
      // An empty expected_body means that the wording is not pinned and only the error code is
      // compared. A reply without a "code" member makes at() throw, which fails the test.
      if (!c.expected_body.empty()) {
        EXPECT_EQ(reply.body, c.expected_body) << c.name;
      } else {
        EXPECT_EQ(reply.json().at("code"), c.expected_code.c_str()) << c.name << ": " << reply.body;
      }
    }
  }

  // Declared before agent_ because the signing service is given its path during construction.
  // Members are destroyed in reverse order, so the agent goes before the directory and the fakes.
  test::ScratchDir signing_data_;
  std::shared_ptr<test::FakeSigner> signer_;
  std::shared_ptr<test::FakePortalTransport> portal_;
  test::AgentUnderTest agent_;
};

// Has no Origin header, which is how a caller that is not a web page looks to the routes.
const test::HeaderList kJson = {{"Content-Type", "application/json"}};

test::HeaderList json_from(const std::string& origin) {
  return {{"Content-Type", "application/json"}, {"Origin", origin}};
}

// The default is the configured secret, so a case passes an argument just to present a wrong one.
test::HeaderList from_app(std::string secret = kSecret) {
  return {{"Content-Type", "application/json"}, {"X-Ostrivel-App", std::move(secret)}};
}

// Reading the signing state is open to the portal and to callers without an Origin. The product
// site passes the general origin check and is stopped by the signing one, while an unknown site is
// stopped earlier with a different message.
TEST_F(SigningRoutes, GetSigning_ByOrigin_PortalOrNoneAnswered) {
  const std::string only_cabinet = refusal("Подпись доступна только из кабинета OSTRIVEL");

  const auto status = agent_.request("GET", "/v1/signing/status");
  // The trailing slash must not matter: the request sends the portal address with "/", and the
  // CORS header checked below holds the address without it.
  const auto status_portal =
      agent_.request("GET", "/v1/signing/status", {{"Origin", kPortal + "/"}});
  const auto certificates = agent_.request("GET", "/v1/signing/certificates");
  const auto status_site = agent_.request("GET", "/v1/signing/status", {{"Origin", kSite}});
  const auto certificates_site =
      agent_.request("GET", "/v1/signing/certificates", {{"Origin", kSite}});
  const auto foreign =
      agent_.request("GET", "/v1/signing/status", {{"Origin", "https://evil.example"}});

  ASSERT_EQ(status.status, 200);
  const auto doc = status.json().as_object();
  EXPECT_EQ(doc.at("ok"), true);
  EXPECT_EQ(doc.at("status").as_object().at("code"), "not_configured");
  // Boost.JSON objects keep insertion order, so this pins "ok" as the first member of the
  // serialised reply.
  EXPECT_EQ(doc.begin()->key(), "ok");
  EXPECT_EQ(status_portal.status, 200);
  EXPECT_EQ(*status_portal.header("Access-Control-Allow-Origin"), kPortal);
  ASSERT_EQ(certificates.status, 200);
  // The parentheses around the expected value are needed because the preprocessor would otherwise
  // split the macro argument at the commas inside the braces.
  EXPECT_EQ(certificates.json(),
            (boost::json::value{
                {"ok", true},
                {"certificates",
                 boost::json::array{test::test_certificate(test::kSigningThumbprint).to_json()}}}));
  EXPECT_EQ(status_site.status, 403);
  EXPECT_EQ(status_site.body, only_cabinet);
  // The refusal still carries the CORS header for the site; without it a browser would hide the
  // reply from the page and the message could not be shown.
  EXPECT_EQ(*status_site.header("Access-Control-Allow-Origin"), kSite);
  EXPECT_EQ(certificates_site.body, only_cabinet);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, refusal("Недоверенный сайт"));
  // Two certificate requests were sent but the signer was asked once, so the site was refused
  // before the certificates were listed. The status requests do not list them either.
  EXPECT_EQ(signer_->listing_calls(), 1u);
}

// Covers the order of the checks on the writing routes: the origin first, then whether the body
// can be read, then its members. Pairing demands an Origin, while pause and settings also accept a
// request without one.
TEST_F(SigningRoutes, PostSigning_OriginsAndBodies_RefusedOrPassedOn) {
  const std::string untrusted = refusal("Недоверенный сайт для подписи");
  const std::string bad_body =
      error_body("invalid_request", "Некорректный запрос настройки подписи");
  const std::string no_state = error_body("invalid_request", "Укажите состояние автоподписи");
  // Valid JSON with a proper "enabled" value, so its size is what gets it refused: 24 bytes before
  // the padding, 16384 of padding and 2 after it make 16410.
  const std::string big = R"({"enabled":false,"pad":")" + std::string(16384, 'x') + "\"}";

  // Rows from the site send bodies that could fail later checks too, yet get the origin refusal. A
  // missing, null or text "enabled" gives one message, and a body that is empty, broken, too large
  // or not declared as JSON is reported as a bad request.
  check({
      {"pair without origin", "POST", "/v1/signing/pair", kJson, "{}", 403, untrusted},
      {"pair from the site", "POST", "/v1/signing/pair", json_from(kSite), "{}", 403, untrusted},
      {"settings from the site", "POST", "/v1/signing/settings", json_from(kSite), "{}", 403,
       untrusted},
      {"pause from the site", "POST", "/v1/signing/pause", json_from(kSite), R"({"enabled":false})",
       403, untrusted},
      {"pause, enabled as text", "POST", "/v1/signing/pause", json_from(kPortal),
       R"({"enabled":"no"})", 400, no_state},
      {"pause, enabled missing", "POST", "/v1/signing/pause", kJson, "{}", 400, no_state},
      {"pause, enabled null", "POST", "/v1/signing/pause", kJson, R"({"enabled":null})", 400,
       no_state},
      {"settings, a list", "POST", "/v1/signing/settings", json_from(kPortal), "[]", 400,
       error_body("invalid_request", "Ожидается объект настройки")},
      {"pause, text body",
       "POST",
       "/v1/signing/pause",
       {{"Content-Type", "text/plain"}, {"Origin", kPortal}},
       R"({"enabled":false})",
       400,
       bad_body},
      {"pause, empty body", "POST", "/v1/signing/pause", json_from(kPortal), "", 400, bad_body},
      {"pause, 16385 bytes", "POST", "/v1/signing/pause", json_from(kPortal), big, 400, bad_body},
      {"pause, broken JSON", "POST", "/v1/signing/pause", json_from(kPortal), R"({"enabled":)", 400,
       "", "invalid_request"},
      // Past every route rule: the owner control refuses a missing owner thumbprint itself.
      {"pause without origin", "POST", "/v1/signing/pause", kJson, R"({"enabled":false})", 409,
       error_body("owner_approval_required", "Для переключения выберите УКЭП владельца кабинета")},
      {"settings without origin", "POST", "/v1/signing/settings", kJson, "{}", 409, "",
       "invalid_control"},
  });
  // Holds for the two 409 rows as well: the service turned them down by itself without asking the
  // portal.
  EXPECT_TRUE(portal_->calls().empty());
}

// The portal is scripted to refuse, which serves two checks at once: its message and code must
// reach the caller as a 409, and the recorded call shows what the agent sent.
TEST_F(SigningRoutes, PostPair_FromPortal_PassesOriginTokenAndThumbprint) {
  portal_->refuse("claim", "Ссылка подключения устарела", signing::SigningCode::invalid_pairing);
  const std::string body = R"({"pairingToken":")" + test::kPairingToken +
                           R"(","certificateThumbprint":")" + test::kSigningThumbprint + "\"}";

  const auto reply = post_json("/v1/signing/pair", {{"Origin", kPortal}}, body);

  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, error_body("invalid_pairing", "Ссылка подключения устарела"));
  // The fake records a call even when it refuses it, so exactly one claim also means that the
  // refusal was not retried.
  const auto claims = portal_->calls("claim");
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].origin, kPortal);
  EXPECT_EQ(claims[0].request.at("pairingToken"), test::kPairingToken.c_str());
  EXPECT_EQ(claims[0].request.at("certificateThumbprint"), test::kSigningThumbprint);
}

// App routes need the right secret, no Origin header and a local Host, all together. Admission is
// tested with otherwise acceptable bodies, and bodies are tested with full admission, so each row
// breaks one rule.
TEST_F(SigningRoutes, HostApp_AdmissionAndBodies_RefusedOrPassedOn) {
  const std::string forbidden =
      error_body("bridge_forbidden", "Действие доступно только из приложения");
  const std::string bad_connect = error_body("invalid_request", "Некорректный запрос подключения");
  const std::string bad_access = error_body("invalid_request", "Некорректный запрос доступа");
  // Adds headers to a correct app request, so the added header alone is the reason for the
  // refusal.
  auto app_from = [](test::HeaderList extra) {
    auto headers = from_app();
    headers.insert(headers.end(), extra.begin(), extra.end());
    return headers;
  };

  // The wrong secret has the right length and differs in its last character, which a prefix or
  // length comparison would miss. Resume and unlock answer a readable body other than {} with the
  // access message, but an unreadable one with the connection message. The 1025-byte body is "{",
  // 1023 spaces and "}", an empty object refused for its size.
  check({
      {"wrong secret", "POST", "/v1/app/resume", from_app("app-secret-for-the-testz"), "{}", 403,
       forbidden},
      {"no secret", "POST", "/v1/app/resume", kJson, "{}", 403, forbidden},
      {"secret and an origin", "POST", "/v1/app/unlock-credentials",
       app_from({{"Origin", kPortal}}), "{}", 403, forbidden},
      {"secret from the network", "POST", "/v1/app/resume",
       app_from({{"Host", "192.168.1.5:43127"}}), "{}", 403, forbidden},
      {"resume with a member", "POST", "/v1/app/resume", from_app(), R"({"a":1})", 400, bad_access},
      {"unlock with a list", "POST", "/v1/app/unlock-credentials", from_app(), "[]", 400,
       bad_access},
      {"resume, empty body", "POST", "/v1/app/resume", from_app(), "", 400, bad_connect},
      {"resume, text body",
       "POST",
       "/v1/app/resume",
       {{"Content-Type", "text/plain"}, {"X-Ostrivel-App", kSecret}},
       "{}",
       400,
       bad_connect},
      {"resume, 1025 bytes", "POST", "/v1/app/resume", from_app(),
       "{" + std::string(1023, ' ') + "}", 400, bad_connect},
      {"preview with an extra member", "POST", "/v1/app/pairing-preview", from_app(),
       R"({"pairingToken":"x","extra":1})", 400, bad_connect},
      {"preview without the token", "POST", "/v1/app/pairing-preview", from_app(), "{}", 400,
       bad_connect},
      {"confirm with a list", "POST", "/v1/app/pairing-confirm", from_app(), "[]", 400,
       bad_connect},
      // Past every route rule: the service itself refuses.
      {"unlock while unpaired", "POST", "/v1/app/unlock-credentials", from_app(), "{}", 409,
       error_body("not_configured", "Сначала подключите агент в кабинете")},
      {"preview of a malformed token", "POST", "/v1/app/pairing-preview", from_app(),
       R"({"pairingToken":"x"})", 409, "", "invalid_pairing"},
  });
}

// Unlike GET /v1/signing/status, the app gets the status members at the top level, with no "ok"
// and no "status" wrapper.
TEST_F(SigningRoutes, HostApp_Resume_AnswersTheBareStatusObject) {
  const auto reply = post_json("/v1/app/resume", {{"X-Ostrivel-App", kSecret}}, "{}");

  ASSERT_EQ(reply.status, 200);
  const auto doc = reply.json().as_object();
  EXPECT_EQ(doc.begin()->key(), "supported");
  // Pins the size of the status object, so adding or removing a member in it has to be matched
  // here.
  EXPECT_EQ(doc.size(), 18u);
  EXPECT_EQ(doc.at("code"), "not_configured");
}

// Uses a well-formed token, unlike the "x" in the table above, so the request gets past the
// service's own check and the refusal comes from the portal.
TEST_F(SigningRoutes, HostApp_PairingPreview_TokenReachesThePortal) {
  portal_->refuse("pairing_preview", "Ссылка подключения устарела",
                  signing::SigningCode::invalid_pairing);

  const auto reply = post_json("/v1/app/pairing-preview", {{"X-Ostrivel-App", kSecret}},
                               R"({"pairingToken":")" + test::kPairingToken + "\"}");

  EXPECT_EQ(reply.body, error_body("invalid_pairing", "Ссылка подключения устарела"));
  // Taken without a filter, so the size check also rules out portal calls of other kinds during a
  // preview.
  const auto calls = portal_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.at("pairingToken"), test::kPairingToken.c_str());
}

// A plain TEST, because the SigningRoutes fixture configures a secret. An agent that has none must
// refuse the app routes and not take a header as matching the missing value.
TEST(SigningRoutesWithoutSecret, HostApp_EmptySecretHeader_Refused) {
  test::AgentUnderTest agent;  // no app secret configured

  const auto reply =
      agent.request("POST", "/v1/app/resume",
                    {{"Content-Type", "application/json"}, {"X-Ostrivel-App", ""}}, "{}");

  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.json().at("code"), "bridge_forbidden");
}

// Compares the whole list of header names, so an Access-Control header, or a reordered or extra
// one, fails the test.
TEST_F(SigningRoutes, GetBrowser_Page_HeadersInOrderWithoutCors) {
  const auto reply = agent_.request("GET", "/v1/browser?origin=" + kPortal + "&nonce=" + kNonce);

  ASSERT_EQ(reply.status, 200);
  std::vector<std::string> names;
  for (const auto& name : reply.header_names()) {
    // These two are left out, so neither their presence nor their place among the others is pinned
    // here.
    if (name != "Date" && name != "Server") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Content-Length", "Cache-Control",
                                             "Content-Security-Policy",
                                             "Cross-Origin-Opener-Policy", "Referrer-Policy",
                                             "X-Content-Type-Options", "X-Frame-Options"}));
  EXPECT_EQ(*reply.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(*reply.header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(*reply.header("Cache-Control"), "no-store");
  // regex_match must cover the whole value, so an added directive fails. The script and style
  // nonces are matched separately: each must be 32 characters of the URL-safe alphabet, but they
  // are not compared with each other.
  EXPECT_TRUE(std::regex_match(*reply.header("Content-Security-Policy"),
                               std::regex("default-src 'none'; base-uri 'none'; script-src "
                                          "'nonce-[A-Za-z0-9_-]{32}'; style-src "
                                          "'nonce-[A-Za-z0-9_-]{32}'; connect-src 'self'; "
                                          "frame-ancestors 'none'; form-action 'none'")));
  EXPECT_EQ(*reply.header("Cross-Origin-Opener-Policy"), "unsafe-none");
  EXPECT_EQ(*reply.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(*reply.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(*reply.header("X-Frame-Options"), "DENY");
  // The page must carry the origin and nonce from the query next to each other. The searched text
  // stops right after the nonce, so what follows is not pinned.
  EXPECT_NE(reply.body.find(R"("origin":"https://cabinet.example","nonce":")" + kNonce),
            std::string::npos);
}

// Separates two refusals: a query of the wrong form gets the address message, and a well-formed
// query with an unacceptable origin or nonce gets the portal message.
TEST_F(SigningRoutes, GetBrowser_Queries_ExactlyOriginAndNonceOnce) {
  const std::string bad_address = error_body("invalid_request", "Некорректный адрес связи");
  const std::string untrusted =
      error_body("invalid_request", "Недоверенный кабинет для связи с агентом");
  const std::string origin = "origin=" + kPortal;
  const std::string nonce = "nonce=" + kNonce;
  // The query also serves as the case name, so a failure prints the exact input.
  const auto get = [](std::string query, unsigned status, std::string body) {
    return Case{query, "GET", "/v1/browser" + query, {}, std::nullopt, status, std::move(body)};
  };

  // Missing, repeated, extra or differently cased names are errors of form, and so is the broken
  // escape %zz. A nonce that is present but empty, with or without "=", counts as a bad value. The
  // site fails here although it is an allowed origin, since a window belongs to the signing
  // origin.
  std::vector<Case> refused = {
      get("", 400, bad_address),
      get("?" + origin, 400, bad_address),
      get("?" + origin + "&" + nonce + "&x=1", 400, bad_address),
      get("?" + origin + "&" + origin + "&" + nonce, 400, bad_address),
      get("?" + origin + "&" + nonce + "&" + nonce, 400, bad_address),
      get("?Origin=" + kPortal + "&" + nonce, 400, bad_address),
      get("?" + origin + "&nonce=abc%zz", 400, bad_address),
      get("?" + origin + "&nonce=", 400, untrusted),
      get("?" + origin + "&nonce", 400, untrusted),
      get("?origin=" + kSite + "&" + nonce, 400, untrusted),
      get("?" + origin + "&nonce=" + std::string(19, 'n'), 400, untrusted),
  };
  check(refused);
  // The order of the two parameters, percent-encoding of the origin and a trailing "&" make no
  // difference.
  for (const std::string& query :
       {"?" + nonce + "&" + origin, "?origin=https%3A%2F%2Fcabinet.example&" + nonce,
        "?" + origin + "&" + nonce + "&", "?" + origin + "&nonce=" + std::string(100, 'n')}) {
    EXPECT_EQ(agent_.request("GET", "/v1/browser" + query).status, 200) << query;
  }
}

// A browser opening a window by plain navigation sends no Origin on a GET, while a script's
// cross-origin fetch does. An Origin header is therefore refused here even when it names the
// portal.
TEST_F(SigningRoutes, GetBrowser_WithAnOrigin_Refused) {
  const std::string target = "/v1/browser?origin=" + kPortal + "&nonce=" + kNonce;

  const auto from_portal = agent_.request("GET", target, {{"Origin", kPortal}});
  const auto foreign = agent_.request("GET", target, {{"Origin", "https://evil.example"}});

  EXPECT_EQ(from_portal.status, 403);
  EXPECT_EQ(from_portal.body, error_body("bridge_forbidden", "Откройте окно связи из кабинета"));
  EXPECT_EQ(foreign.body, refusal("Недоверенный сайт"));
}

// One window serves several operations, each under its own identifier. A refusal by an operation,
// such as the pause here, comes back with the same status and body as from the direct route.
TEST_F(SigningRoutes, Relay_OpenWindow_OperationsAnswered) {
  const std::string capability = open_window();

  const auto health = relay(capability, "request-identifier-01", "health");
  const auto certificates = relay(capability, "request-identifier-02", "certificates");
  const auto pause = relay(capability, "request-identifier-03", "pause", R"({"enabled":"no"})");
  // Same identifier as the first request, which was accepted. It has to be sent after that one,
  // since the repetition is what gets it refused.
  const auto repeated = relay(capability, "request-identifier-01", "health");

  ASSERT_EQ(health.status, 200);
  // The relayed reply must equal the document built straight from the server's parts, with no
  // wrapper added by the relay.
  EXPECT_EQ(health.json(), boost::json::value(agent::health_document(agent_.server().parts())));
  EXPECT_EQ(certificates.status, 200);
  EXPECT_EQ(certificates.json().at("certificates").as_array().size(), 1u);
  EXPECT_EQ(pause.status, 400);
  EXPECT_EQ(pause.body, error_body("invalid_request", "Укажите состояние автоподписи"));
  EXPECT_EQ(repeated.body, error_body("invalid_request", "Повторный запрос связи отклонён"));
}

// Each row breaks one rule of the relay request while the window stays open. The rows use one
// identifier, so that the accepted request at the end can show it is still unused.
TEST_F(SigningRoutes, Relay_AdmissionAndBodies_Refused) {
  const std::string capability = open_window();
  const std::string window_only =
      error_body("bridge_forbidden", "Запрос связи доступен только из локального окна агента");
  const std::string bad_request = error_body("invalid_request", "Некорректный запрос связи");
  const std::string stale =
      error_body("bridge_forbidden", "Окно связи устарело. Подключитесь к агенту заново");
  const std::string own_origin = "http://127.0.0.1:" + std::to_string(agent_.port());
  const std::string health = R"({"id":"request-identifier-01","operation":"health","body":{}})";
  // The health request with a body padded to `size` bytes.
  const auto padded = [](size_t size) {
    const std::string head = R"({"id":"request-identifier-01","operation":"health","body":{"p":")";
    // The last 3 bytes are the closing quote and two braces. With a head of 64 bytes, a size of
    // 16385 gives 64 + 16318 + 3. The size must be at least 67, or the unsigned subtraction wraps
    // round.
    return head + std::string(size - head.size() - 3, 'x') + "\"}}";
  };
  // Starts from a request with a valid capability, so whatever a row adds is the cause of its
  // refusal.
  const auto with = [&](test::HeaderList extra) {
    test::HeaderList headers = {{"Content-Type", "application/json"},
                                {"X-Ostrivel-Bridge", capability}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return headers;
  };

  // The first three rows carry a valid capability and are still refused, so holding it does not
  // replace the origin and host checks. Without a capability the reply says that the window is out
  // of date.
  check({
      {"the portal's origin", "POST", "/v1/browser/request", with({{"Origin", kPortal}}), health,
       403, window_only},
      {"localhost window", "POST", "/v1/browser/request",
       with({{"Origin", "http://localhost:" + std::to_string(agent_.port())}}), health, 403,
       window_only},
      {"network host", "POST", "/v1/browser/request", with({{"Host", "10.0.0.2"}}), health, 403,
       window_only},
      {"text body",
       "POST",
       "/v1/browser/request",
       {{"Content-Type", "text/plain"}, {"X-Ostrivel-Bridge", capability}},
       health,
       400,
       bad_request},
      {"empty body", "POST", "/v1/browser/request", with({}), "", 400, bad_request},
      {"16385 bytes", "POST", "/v1/browser/request", with({}), padded(16385), 400, bad_request},
      {"no capability", "POST", "/v1/browser/request", kJson, health, 403, stale},
      {"fourth member", "POST", "/v1/browser/request", with({}),
       R"({"id":"request-identifier-01","operation":"health","body":{},"x":1})", 400, bad_request},
  });
  // None of the refusals used up the identifier.
  const auto accepted =
      agent_.request("POST", "/v1/browser/request", with({{"Origin", own_origin}}), health);
  // Sends the same identifier and capability as the table. Had a refused row recorded the
  // identifier, this request would be turned down as a repeat.
  EXPECT_EQ(accepted.status, 200) << accepted.body;
}

// Calls the dispatcher directly because the HTTP route would not open a window for the site, so
// this inner origin check could not be reached through a relay request.
TEST_F(SigningRoutes, BrowserRequest_ForeignOrigin_Forbidden) {
  try {
    agent::relay_dispatch(agent_.server().parts(), "health", {}, kSite);
    // Reached when nothing was thrown. An exception of another type is not caught here and fails
    // the test through gtest.
    FAIL() << "no error";
  } catch (const agent::PermissionDenied& error) {
    EXPECT_STREQ(error.what(), "Недоверенный кабинет для подписи");
  }
}

}  // namespace
}  // namespace lumivexora
