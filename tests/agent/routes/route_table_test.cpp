/*
 * Walks the agent's route table and sends each route one request from a foreign origin, expecting
 * 403 with the body that belongs to the route's admission rule. The requests are built from the
 * table itself, so a newly added route is checked with no change here.
 */
#include "agent/routes/route_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/agent_under_test.hpp"

namespace lumivexora {
namespace {

using agent::Admission;
using agent::PathMatch;

// A request path that the route matches: prefix routes get a job id after the prefix.
std::string path_of(const agent::Route& route) {
  std::string path(route.path);
  if (route.match == PathMatch::prefix) path += "0000018a-4b5a-4968-8776-a5b4c3d2e1f0";
  return path;
}

TEST(RouteTable, EveryRoute_ForeignCallerRefusedByItsAdmissionRule) {
  auto options = test::AgentUnderTest::test_options();
  // The request below carries this same secret, so a refusal shows that knowing the secret does
  // not make up for a foreign origin.
  options.app_secret = "app-secret";
  test::AgentUnderTest agent(options);

  for (const agent::Route& route : agent::route_table()) {
    // Names the route in failure messages, since one loop covers the whole table.
    const std::string name = std::string(route.method) + " " + path_of(route);
    const auto reply = agent.request(route.method, path_of(route),
                                     {{"Origin", "https://foreign.example"},
                                      {"X-Ostrivel-App", "app-secret"},
                                      {"Content-Type", "application/json"}},
                                     "{}");

    EXPECT_EQ(reply.status, 403u) << name;
    if (route.admission == Admission::site) {
      EXPECT_EQ(reply.body, R"({"ok":false,"error":"Недоверенный сайт"})") << name;
    } else {
      EXPECT_NE(reply.body.find(R"("code":"bridge_forbidden")"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace lumivexora
