/*
 * Checks who may talk to the agent, judged by the Host and Origin headers and, for the host app, a
 * shared secret. The site and preflight tests send requests through a running agent and look at
 * status, body and CORS headers. The host app and local window tests call their admission
 * functions directly on a request built in memory, so no routing is involved.
 */
#include "agent/routes/admission.hpp"

#include <gtest/gtest.h>

#include "tests/support/agent_under_test.hpp"

namespace lumivexora {
namespace {

using test::AgentUnderTest;
using test::HeaderList;

// The name becomes the test name suffix, so it may hold only letters, digits and underscores.
struct SiteCase {
  const char* name;
  HeaderList headers;
  unsigned status;
  const char* cors_origin;  // nullptr: no CORS headers expected
};

class SiteAdmission : public ::testing::TestWithParam<SiteCase> {};

TEST_P(SiteAdmission, HealthRequest_AnsweredByHostAndOrigin) {
  // Static, so the rows that run in one process share a single agent rather than starting one
  // each.
  static AgentUnderTest agent;
  const SiteCase& c = GetParam();

  const auto reply = agent.request("GET", "/v1/health", c.headers);

  EXPECT_EQ(reply.status, c.status);
  if (c.status == 403) {
    EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"Недоверенный сайт\"}");
  }
  const std::string* allow = reply.header("Access-Control-Allow-Origin");
  // Checked apart from the status, because a refusal can carry CORS headers too: an allowed site
  // calling through a local network address gets 403 and may still read the reason.
  if (c.cors_origin) {
    ASSERT_NE(allow, nullptr);
    EXPECT_EQ(*allow, c.cors_origin);
  } else {
    EXPECT_EQ(allow, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, SiteAdmission,
    ::testing::Values(
        SiteCase{"NoOrigin", {}, 200, nullptr},
        SiteCase{"LocalhostUpperCaseWithPort", {{"Host", "LOCALHOST:43127"}}, 200, nullptr},
        SiteCase{"BracketedIpv6Loopback", {{"Host", "[::1]:43127"}}, 200, nullptr},
        SiteCase{"PlainLoopbackNoPort", {{"Host", "127.0.0.1"}}, 200, nullptr},
        SiteCase{"LocalNetworkHost",
                 {{"Host", "192.168.1.20:43127"}, {"Origin", "https://lumivexora.ru"}},
                 403,
                 "https://lumivexora.ru"},
        SiteCase{"ForeignHostName", {{"Host", "evil.example:43127"}}, 403, nullptr},
        SiteCase{"LocalhostSuffixTrick", {{"Host", "localhost.evil.example"}}, 403, nullptr},
        SiteCase{"MissingHost", {{"Host", ""}}, 403, nullptr},
        SiteCase{
            "AllowedSite", {{"Origin", "https://lumivexora.ru"}}, 200, "https://lumivexora.ru"},
        SiteCase{"AllowedOriginTrailingSlashes",
                 {{"Origin", "https://www.lumivexora.ru//"}},
                 200,
                 "https://www.lumivexora.ru"},
        SiteCase{
            "DeveloperPortal", {{"Origin", "http://localhost:3000"}}, 200, "http://localhost:3000"},
        SiteCase{"ForeignOrigin", {{"Origin", "https://evil.example"}}, 403, nullptr},
        SiteCase{"OriginDiffersInScheme", {{"Origin", "http://lumivexora.ru"}}, 403, nullptr},
        SiteCase{"EmptyOriginCountsAsNone", {{"Origin", ""}}, 200, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// The whole list is compared, so an added, missing or reordered header fails the test. The
// request's Origin ends in a slash that the comparison must ignore.
TEST(SiteAdmission, AllowedOrigin_GetsFiveCorsHeadersInOrder) {
  AgentUnderTest agent;

  const auto reply = agent.request("GET", "/v1/health", {{"Origin", "https://lumivexora.ru/"}});

  ASSERT_EQ(reply.status, 200);
  const std::vector<std::string> expected = {"Server",
                                             "Date",
                                             "Content-Type",
                                             "Content-Length",
                                             "Cache-Control",
                                             "Access-Control-Allow-Origin",
                                             "Access-Control-Allow-Methods",
                                             "Access-Control-Allow-Headers",
                                             "Access-Control-Allow-Private-Network",
                                             "Vary"};
  EXPECT_EQ(reply.header_names(), expected);
  EXPECT_EQ(*reply.header("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
  EXPECT_EQ(*reply.header("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(*reply.header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(*reply.header("Vary"), "Origin");
  EXPECT_EQ(*reply.header("Cache-Control"), "no-store");
}

// The path plays no part: an unknown route gets 204 for an allowed site, while the existing health
// route gets 403 for a foreign one. Without an Origin the answer is 204 with no CORS header, since
// there is no site to name.
TEST(Preflight, AnyPath_AnsweredByOriginAlone) {
  AgentUnderTest agent;

  const auto allowed =
      agent.request("OPTIONS", "/no/such/route", {{"Origin", "https://lumivexora.ru"}});
  const auto foreign = agent.request("OPTIONS", "/v1/health", {{"Origin", "https://evil.example"}});
  const auto no_origin = agent.request("OPTIONS", "/v1/jobs/x");

  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(*allowed.header("Content-Length"), "0");
  EXPECT_EQ(*allowed.header("Access-Control-Allow-Origin"), "https://lumivexora.ru");
  EXPECT_TRUE(allowed.body.empty());
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "{\"ok\":false,\"error\":\"Недоверенный сайт\"}");
  EXPECT_EQ(no_origin.status, 204);
  EXPECT_EQ(no_origin.header("Access-Control-Allow-Origin"), nullptr);
}

// Keeps the headers in the given order and adds none, so a row's list is exactly what the
// admission function sees.
http::Request request_with(const HeaderList& headers) {
  http::Request r;
  r.method = "POST";
  r.target = "/v1/app/resume";
  for (const auto& [name, value] : headers) r.headers.push_back({name, value});
  return r;
}

// The secret must match in full and in letter case: "s3creT" and the prefix "s3cr" both fail. An
// Origin header rules the request out even with the right secret and an allowed site. An empty
// configured secret admits nobody; otherwise the empty header in the row before last would compare
// equal to it.
TEST(HostAppAdmission, SecretOriginAndHost_Table) {
  struct Case {
    const char* name;
    HeaderList headers;
    // The secret the agent is configured with; what the caller sends is in the headers.
    std::string secret;
    bool allowed;
  } cases[] = {
      {"right secret", {{"Host", "127.0.0.1:43127"}, {"X-Ostrivel-App", "s3cret"}}, "s3cret", true},
      {"wrong secret", {{"Host", "127.0.0.1"}, {"X-Ostrivel-App", "s3creT"}}, "s3cret", false},
      {"prefix of secret", {{"Host", "127.0.0.1"}, {"X-Ostrivel-App", "s3cr"}}, "s3cret", false},
      {"missing header", {{"Host", "127.0.0.1"}}, "s3cret", false},
      {"with an allowed origin",
       {{"Host", "127.0.0.1"}, {"Origin", "https://lumivexora.ru"}, {"X-Ostrivel-App", "s3cret"}},
       "s3cret",
       false},
      {"not local", {{"Host", "10.0.0.2"}, {"X-Ostrivel-App", "s3cret"}}, "s3cret", false},
      {"no secret configured, empty header",
       {{"Host", "127.0.0.1"}, {"X-Ostrivel-App", ""}},
       "",
       false},
      {"no secret configured, no header", {{"Host", "127.0.0.1"}}, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::host_app_allowed(request_with(c.headers), c.secret), c.allowed) << c.name;
  }
}

TEST(LocalWindowAdmission, OwnOriginOnly_Table) {
  struct Case {
    const char* name;
    HeaderList headers;
    bool allowed;
  } cases[] = {
      {"no origin", {{"Host", "127.0.0.1:5000"}}, true},
      {"own origin", {{"Host", "127.0.0.1:5000"}, {"Origin", "http://127.0.0.1:5000"}}, true},
      {"own origin with slash",
       {{"Host", "127.0.0.1"}, {"Origin", "http://127.0.0.1:5000/"}},
       true},
      {"localhost spelling", {{"Host", "127.0.0.1"}, {"Origin", "http://localhost:5000"}}, false},
      {"other port", {{"Host", "127.0.0.1"}, {"Origin", "http://127.0.0.1:5001"}}, false},
      {"portal origin",
       {{"Host", "127.0.0.1"}, {"Origin", "https://cabinet.lumivexora.ru"}},
       false},
      {"not local", {{"Host", "example.com"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::local_window_allowed(request_with(c.headers), 5000), c.allowed) << c.name;
  }
}

}  // namespace
}  // namespace lumivexora
