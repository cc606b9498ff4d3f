/*
 * Sends requests to an in-process agent and checks the health answer, then how unserved requests
 * are refused. A test builds its own agent, so no state passes from one to the next, and reads the
 * status, headers and body of the replies. The health tests fix the order of the members as well
 * as values, so adding, dropping or moving a member fails them. The dispatch tests show that the
 * origin check comes ahead of the path and method lookup.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/support/agent_under_test.hpp"

namespace lumivexora {
namespace {

TEST(Health, FromHost_NineMembersInOrder) {
  test::AgentUnderTest agent;

  const auto reply = agent.request("GET", "/v1/health");

  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(*reply.header("Content-Type"), "application/json; charset=utf-8");
  // Content-Length counts bytes, as std::string::size() does; a Cyrillic letter takes two bytes in
  // UTF-8, so "Агент" adds 10, not 5.
  EXPECT_EQ(*reply.header("Content-Length"), std::to_string(reply.body.size()));
  const auto doc = reply.json().as_object();
  // Boost.JSON keeps members in parsed order, so comparing this list checks the order on the wire.
  std::vector<std::string> names;
  for (const auto& member : doc) names.emplace_back(member.key());
  EXPECT_EQ(names,
            (std::vector<std::string>{"ok", "name", "version", "platform", "architecture",
                                      "deviceId", "signing", "browserBridgeSupported", "formats"}));
  EXPECT_EQ(doc.at("ok"), true);
  EXPECT_EQ(doc.at("name"), "Агент OSTRIVEL");
  EXPECT_EQ(doc.at("version"), "0.6.4");
  EXPECT_EQ(doc.at("platform"), "linux");
  EXPECT_EQ(std::string(doc.at("deviceId").as_string()), agent.service().device_id());
  EXPECT_EQ(boost::json::serialize(doc.at("formats")),
            R"(["tspl-raster-v1","tspl-raster-v2","zpl-raster-v1","epl-raster-v1",)"
            R"("dpl-raster-v1","cpcl-raster-v1","escpos-raster-v1"])");
  // Cyrillic stays UTF-8 on the wire.
  EXPECT_NE(reply.body.find("Агент OSTRIVEL"), std::string::npos);
}

TEST(Health, UnpairedSigning_ReportsNotConfigured) {
  test::AgentUnderTest agent;

  const auto signing = agent.request("GET", "/v1/health").json().at("signing").as_object();

  std::vector<std::string> names;
  for (const auto& member : signing) names.emplace_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "supported", "configured", "enabled", "code", "message", "organizationId",
                       "organizationName", "actorName", "certificateThumbprint", "environment",
                       "autoSign", "renewTrueApi", "renewSuz", "autoPrepareFbs",
                       "settingsSupported", "controlRevision", "fiasId", "kpp"}));
  EXPECT_EQ(signing.at("code"), "not_configured");
  EXPECT_EQ(signing.at("message"), "Подпись не подключена");
  EXPECT_EQ(signing.at("configured"), false);
  EXPECT_EQ(signing.at("controlRevision"), 0);
}

TEST(Dispatch, UnservedPathsAndMethods_NotFound) {
  test::AgentUnderTest agent;
  const std::string not_found = R"({"ok":false,"code":"not_found","error":"Адрес не найден"})";

  const auto get_other = agent.request("GET", "/v1/other");
  const auto delete_health = agent.request("DELETE", "/v1/health");
  const auto post_other = agent.request("POST", "/v1/health", {}, "{}");
  // Paths match by exact case, so V1 is not v1, while the query is left out of the lookup and ?x=1
  // still reaches the health route.
  const auto case_differs = agent.request("GET", "/V1/health");
  const auto query_ignored = agent.request("GET", "/v1/health?x=1");

  EXPECT_EQ(get_other.status, 404);
  EXPECT_EQ(get_other.body, not_found);
  EXPECT_EQ(*get_other.header("Content-Length"), std::to_string(get_other.body.size()));
  EXPECT_EQ(delete_health.status, 404);
  EXPECT_EQ(delete_health.body, not_found);
  EXPECT_EQ(post_other.status, 404);
  EXPECT_EQ(case_differs.status, 404);
  EXPECT_EQ(query_ignored.status, 200);
}

TEST(Dispatch, ForeignOriginOnUnservedPath_RefusedBeforeRouting) {
  test::AgentUnderTest agent;

  // No route serves this request, so it would get 404 if routing came first.
  const auto reply = agent.request("DELETE", "/v1/other", {{"Origin", "https://evil.example"}});

  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"Недоверенный сайт"})");
}

}  // namespace
}  // namespace lumivexora
