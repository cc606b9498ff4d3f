/*
 * Checks how the agent's settings are derived from text, environment variables and a platform
 * name. The platform is passed in as a string, so one host can check the rules of them all. The
 * folder tests set each variable they depend on, so the user's own environment cannot sway them.
 */
#include "agent/agent_config.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/scoped_env.hpp"

namespace lumivexora {
namespace {

using agent::parse_allowed_origins;
using test::ScopedEnv;

// The trailing slash and the spaces go, and the blank entries between commas are dropped, leaving
// two origins.
TEST(AllowedOrigins, ConfiguredList_ReplacesDefaultsTrimmed) {
  const auto origins = parse_allowed_origins("https://a.example/, https://b.example,, ,");

  EXPECT_EQ(origins, (std::set<std::string>{"https://a.example", "https://b.example"}));
}

TEST(AllowedOrigins, BlankOrUnset_GivesTheFiveDefaults) {
  const std::set<std::string> expected = {"http://127.0.0.1:3000", "http://localhost:3000",
                                          "https://lumivexora.ru", "https://www.lumivexora.ru",
                                          "https://cabinet.lumivexora.ru"};

  EXPECT_EQ(parse_allowed_origins(std::nullopt), expected);
  EXPECT_EQ(parse_allowed_origins("  \t "), expected);
}

// FreeBSD stands for a platform outside the three named ones, with a version and name of its own.
TEST(AgentIdentity, NameAndVersionPerPlatform) {
  EXPECT_EQ(agent::agent_version("Darwin"), "0.6.5");
  EXPECT_EQ(agent::agent_version("Linux"), "0.6.4");
  EXPECT_EQ(agent::agent_version("Windows"), "0.6.4");
  EXPECT_EQ(agent::agent_version("FreeBSD"), "0.5.5");
  EXPECT_EQ(agent::agent_name("Linux"), "Агент OSTRIVEL");
  EXPECT_EQ(agent::agent_name("Darwin"), "Агент OSTRIVEL");
  EXPECT_EQ(agent::agent_name("FreeBSD"), "Lumivexora Печать");
}

TEST(DataDirectory, OverrideAndPlatformDefaults) {
  ScopedEnv home("HOME", "/home/seller");
  ScopedEnv local("LOCALAPPDATA", " C:/Users/seller/AppData/Local ");
  {
    // Padding is trimmed before "~" is replaced by HOME.
    ScopedEnv data("LUMIVEXORA_PRINT_DATA_DIR", "  ~/labels  ");
    EXPECT_EQ(agent::application_data_dir("Linux"), "/home/seller/labels");
  }
  {
    // A blank override counts as none, so each platform's default applies.
    ScopedEnv data("LUMIVEXORA_PRINT_DATA_DIR", "   ");
    EXPECT_EQ(agent::application_data_dir("Linux"), "/home/seller/.lumivexora-print");
    EXPECT_EQ(agent::application_data_dir("Darwin"),
              "/home/seller/Library/Application Support/Lumivexora Print");
    EXPECT_EQ(agent::application_data_dir("Windows"),
              "C:/Users/seller/AppData/Local/Lumivexora Print");
  }
  ScopedEnv no_data("LUMIVEXORA_PRINT_DATA_DIR", nullptr);
  // With LOCALAPPDATA blank, Windows falls back to the dot folder under HOME.
  ScopedEnv no_local("LOCALAPPDATA", "  ");
  EXPECT_EQ(agent::application_data_dir("Windows"), "/home/seller/.lumivexora-print");
}

TEST(DataDirectory, HomeUnsetOrEmpty_TakenFromThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // Copied at once, as a later getpwuid call may overwrite the entry.
  const std::filesystem::path home = entry->pw_dir;
  ASSERT_NE(home, "/") << "the test needs a user whose home is not the root folder";
  ScopedEnv no_data("LUMIVEXORA_PRINT_DATA_DIR", nullptr);
  // The cast gives both list elements one type, which the loop needs to deduce.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv unset("HOME", value);

    EXPECT_EQ(agent::application_data_dir("Linux"), home / ".lumivexora-print");
    EXPECT_EQ(agent::application_data_dir("Darwin"),
              home / "Library" / "Application Support" / "Lumivexora Print");
  }
}

}  // namespace
}  // namespace lumivexora
