/*
 * Checks the two ways into Settings, a strict one and a lenient one. validate_settings takes a
 * JSON record of exactly six members, trims its texts, and throws SigningError with code
 * invalid_control when the shape or the combination is wrong. SigningConfig::settings() instead
 * reads a stored configuration and turns unusable values into defaults without failing. The last
 * test ties both to to_json, whose output either way must read back as an equal value.
 */
#include "agent/signing/settings.hpp"

#include <gtest/gtest.h>

#include "agent/signing/signing_config.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/json.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kInvalid[] = "Некорректные функции агента";
constexpr char kNeedsPlace[] =
    "Для подготовки документов нужны автоподписание и место деятельности";
// Upper-case on purpose: the tests expect the identifier back unchanged, not folded to lower case.
constexpr char kFias[] = "0C5B2444-70A0-4932-980C-B4DC0D3F02B5";

// One rejected record; `name` labels the row in failure output, and `message` tells which of the
// two refusals is expected.
struct RefusedCase {
  const char* name;
  const char* json;
  const char* message;
};

// Wrong shape, meaning an extra or missing member or a value of the wrong kind, gives kInvalid. A
// well-formed record with autoPrepareFbs gives kNeedsPlace unless autoSign is on and fiasId is a
// full 36-character hexadecimal identifier. A blank fiasId counts as none, and 35 characters or a
// final "G" is not enough.
TEST(ValidateSettings, BrokenRecords_RefusedAsInvalidControl) {
  const RefusedCase cases[] = {
      {"seventh member",
       R"({"autoSign":true,"renewTrueApi":false,"renewSuz":false,"autoPrepareFbs":false,"fiasId":null,"kpp":null,"extra":1})",
       kInvalid},
      {"kpp missing",
       R"({"autoSign":true,"renewTrueApi":false,"renewSuz":false,"autoPrepareFbs":false,"fiasId":null})",
       kInvalid},
      {"flag as number",
       R"({"autoSign":1,"renewTrueApi":false,"renewSuz":false,"autoPrepareFbs":false,"fiasId":null,"kpp":null})",
       kInvalid},
      {"flag as null",
       R"({"autoSign":true,"renewTrueApi":null,"renewSuz":false,"autoPrepareFbs":false,"fiasId":null,"kpp":null})",
       kInvalid},
      {"fiasId as number",
       R"({"autoSign":true,"renewTrueApi":false,"renewSuz":false,"autoPrepareFbs":false,"fiasId":5,"kpp":null})",
       kInvalid},
      {"not an object", R"([true,false,false,false,null,null])", kInvalid},
      {"blank fiasId with preparation",
       R"({"autoSign":true,"renewTrueApi":false,"renewSuz":false,"autoPrepareFbs":true,"fiasId":"   ","kpp":null})",
       kNeedsPlace},
      {"35-character fiasId",
       R"({"autoSign":true,"renewTrueApi":false,"renewSuz":false,"autoPrepareFbs":true,"fiasId":"0C5B2444-70A0-4932-980C-B4DC0D3F02B","kpp":null})",
       kNeedsPlace},
      {"fiasId with a non-hexadecimal letter",
       R"({"autoSign":true,"renewTrueApi":false,"renewSuz":false,"autoPrepareFbs":true,"fiasId":"0C5B2444-70A0-4932-980C-B4DC0D3F02BG","kpp":null})",
       kNeedsPlace},
      {"preparation without autoSign",
       R"({"autoSign":false,"renewTrueApi":true,"renewSuz":false,"autoPrepareFbs":true,"fiasId":"0C5B2444-70A0-4932-980C-B4DC0D3F02B5","kpp":null})",
       kNeedsPlace},
  };
  for (const auto& c : cases) {
    try {
      validate_settings(json::parse(c.json));
      // Reached only when nothing was thrown; without it a wrongly accepted record would pass
      // unnoticed.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const SigningError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
      EXPECT_EQ(to_string(e.code()), "invalid_control") << c.name;
    }
  }
}

TEST(ValidateSettings, PreparationWithUpperCaseFias_AcceptedAndTextsTrimmed) {
  // The members come in reverse order, which must not matter, and both texts carry outer spaces.
  const auto value = json::parse(
      R"({"kpp":"  770101001 ","fiasId":" 0C5B2444-70A0-4932-980C-B4DC0D3F02B5","autoPrepareFbs":true,"renewSuz":true,"renewTrueApi":false,"autoSign":true})");

  const Settings s = validate_settings(value);

  EXPECT_TRUE(s.autoSign);
  EXPECT_FALSE(s.renewTrueApi);
  EXPECT_TRUE(s.renewSuz);
  EXPECT_TRUE(s.autoPrepareFbs);
  // The leading space is gone before the identifier is checked; with it the text would be 37
  // characters long.
  EXPECT_EQ(s.fiasId, kFias);
  EXPECT_EQ(s.kpp, "770101001");
}

TEST(ValidateSettings, BlankTextsWithoutPreparation_BecomeNull) {
  const auto value = json::parse(
      R"({"autoSign":false,"renewTrueApi":true,"renewSuz":false,"autoPrepareFbs":false,"fiasId":"   ","kpp":""})");

  const Settings s = validate_settings(value);

  EXPECT_EQ(s.fiasId, std::nullopt);
  EXPECT_EQ(s.kpp, std::nullopt);
  // renewTrueApi alone is enough for any_function; autoSign is off here.
  EXPECT_TRUE(s.any_function());
}

TEST(ConfigurationSettings, EmptyOrLooseConfiguration_FlagsOnlyForBooleanTrue) {
  EXPECT_EQ(SigningConfig::from_json({}).settings(), Settings{});

  // Each flag has a different kind: the text "true", the number 1, a real true and null. Only the
  // real true may switch a function on, and the extra organizationId is no error here, unlike in
  // validate_settings.
  boost::json::object config =
      json::parse(
          R"({"organizationId":7,"autoSign":"true","renewTrueApi":1,"renewSuz":true,"autoPrepareFbs":null,"fiasId":"","kpp":""})")
          .as_object();
  const Settings s = SigningConfig::from_json(config).settings();

  EXPECT_FALSE(s.autoSign);
  EXPECT_FALSE(s.renewTrueApi);
  EXPECT_TRUE(s.renewSuz);
  EXPECT_FALSE(s.autoPrepareFbs);
  EXPECT_EQ(s.fiasId, std::nullopt);
  EXPECT_EQ(s.kpp, std::nullopt);
}

TEST(Settings, ToJson_SixMembersInOrderAndEqualityOverAllMembers) {
  Settings a;
  a.autoSign = true;
  a.fiasId = kFias;

  // Unset members are written too, as false or null, which is what lets the strict check below
  // accept this output.
  EXPECT_EQ(json::to_text(a.to_json()),
            std::string(R"({"autoSign":true,"renewTrueApi":false,"renewSuz":false,)") +
                R"("autoPrepareFbs":false,"fiasId":")" + kFias + R"(","kpp":null})");
  EXPECT_EQ(validate_settings(a.to_json()), a);
  Settings b = a;
  b.kpp = "770101001";
  // The two differ only in kpp, so equality must take the nullable texts into account as well as
  // the flags.
  EXPECT_NE(a, b);
  EXPECT_EQ(SigningConfig::from_json(b.to_json()).settings(), b);
}

}  // namespace
}  // namespace lumivexora::signing
