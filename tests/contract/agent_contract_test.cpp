/*
 * Checks the port setting's text rules through parse_port() and agent_port(), which must agree on
 * given text and differ in that agent_port() also takes an unset value.
 */
#include "contract/agent_contract.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// Built without either program's libraries: the contract stands on the standard library alone.
namespace lumivexora::contract {
namespace {

TEST(AgentPort, Value_DecimalPortWithBlanksAroundOrNone) {
  const struct {
    // Holds its own length, so "80" followed by NUL arrives as three characters and is refused,
    // not read as 80.
    std::string text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"43127", 43127},
      {"0", 0},
      {"65535", 65535},
      {"080", 80},
      {" \t8080\r\n", 8080},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"-1", std::nullopt},
      {"+80", std::nullopt},
      {"65536", std::nullopt},
      {"4312x", std::nullopt},
      {"43 127", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {std::string("80\0", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
    EXPECT_EQ(agent_port(c.text), c.port) << '"' << c.text << '"';
  }
}

TEST(AgentPort, Unset_DefaultPort) {
  // Unset gives the default, whereas set but empty gives no port. The static_assert also keeps
  // agent_port() usable in constant expressions.
  EXPECT_EQ(agent_port(std::nullopt), 43127);
  static_assert(agent_port(std::nullopt) == DEFAULT_PORT);
}

}  // namespace
}  // namespace lumivexora::contract
