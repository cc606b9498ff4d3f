#include <gtest/gtest.h>

#include "host/core/pairing_flow.h"
#include "host/core/pairing_link.h"
#include "host/core/texts.h"
#include "tests/host/core/fakes.h"

namespace host::core {
namespace {

using test::agentAnswer;

std::string token(std::size_t length = 64) {
  const std::string alphabet = "Az09_-";
  std::string t;
  for (std::size_t i = 0; i < length; ++i) t += alphabet[i % alphabet.size()];
  return t;
}

TEST(PairingLink, Forms_OnlyTheExactOneGivesItsToken) {
  const std::string t = token();
  const std::vector<std::pair<std::string, bool>> cases{
      {"ostrivel://connect?pairingToken=" + t, true},
      {"ostrivel://connect/?pairingToken=" + t, true},
      {"OSTRIVEL://CONNECT?pairingToken=" + t, true},
      {"Ostrivel://Connect/?pairingToken=" + t, true},
      // A query item's name and value count as they read once decoded, as the system's own
      // query items give them: an escaped letter is that letter, in its own case.
      {"ostrivel://connect?pairing%54oken=" + t, true},
      {"ostrivel://connect?pairing%74oken=" + t, false},
      {"ostrivel://connect?pairingToken=%41" + t.substr(1), true},
      {"ostrivel://connect?pairingtoken=" + t, false},
      {"ostrivel://connect?pairingToken=" + t + "&x=1", false},
      {"ostrivel://connect?pairingToken=" + t + "&", false},
      {"ostrivel://connect?pairingToken=" + t + "&pairingToken=" + t, false},
      {"ostrivel://connect?pairingToken=" + token(63), false},
      {"ostrivel://connect?pairingToken=" + token(65), false},
      {"ostrivel://connect?pairingToken=" + t.substr(0, 63) + ".", false},
      {"ostrivel://connect?pairingToken=" + t.substr(0, 63) + "+", false},
      {"ostrivel://connect?pairingToken=" + t.substr(0, 61) + "%20", false},
      {"ostrivel://connect?pairingToken=%4" + t.substr(2), false},
      {"ostrivel://connect?pairingToken", false},
      {"ostrivel://connect?", false},
      {"ostrivel://connect", false},
      {"ostrivel://connect:43127?pairingToken=" + t, false},
      {"ostrivel://me@connect?pairingToken=" + t, false},
      {"ostrivel://@connect?pairingToken=" + t, false},
      {"ostrivel://me:pw@connect?pairingToken=" + t, false},
      {"ostrivel://connect?pairingToken=" + t + "#x", false},
      {"ostrivel://connect?pairingToken=" + t + "#", false},
      {"ostrivel://connect/pair?pairingToken=" + t, false},
      {"ostrivel://connect//?pairingToken=" + t, false},
      {"ostrivel://connect/%2F?pairingToken=" + t, false},
      {"ostrivel://connect.example?pairingToken=" + t, false},
      {"ostrivel:connect?pairingToken=" + t, false},
      {"https://connect?pairingToken=" + t, false},
      {"ostrivel://connect?pairingToken=" + t + " ", false},
      {"/home/user/ostrivel", false},
      {"", false},
  };
  for (const auto& [link, accepted] : cases) {
    SCOPED_TRACE(link);
    const std::optional<std::string> found = pairing_link::pairingToken(link);
    EXPECT_EQ(found.has_value(), accepted);
    if (accepted && found) EXPECT_EQ(*found, t);
  }
}

TEST(PairingLink, SeveralLinks_NoneCounts) {
  const std::string good = "ostrivel://connect?pairingToken=" + token();

  EXPECT_EQ(pairing_link::pairingToken(std::vector<std::string>{good}), token());
  EXPECT_FALSE(pairing_link::pairingToken(std::vector<std::string>{good, good}));
  EXPECT_FALSE(pairing_link::pairingToken(std::vector<std::string>{}));
}

PairingPreview offer() {
  PairingPreview offer;
  offer.organizationName = "ООО Ромашка";
  offer.inn = "7701234567";
  offer.environment = "production";
  offer.certificateThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  offer.certificateValidTo = "10/01/2026  08:00:00 UTC";
  offer.autoSign = true;
  offer.renewTrueApi = true;
  return offer;
}

TEST(PairingConfirmation, Texts_LineByLine) {
  PairingPreview sandbox = offer();
  sandbox.environment = "sandbox";
  sandbox.autoSign = false;
  sandbox.renewTrueApi = false;
  sandbox.renewSuz = true;
  PairingPreview prepared = offer();
  prepared.environment = "Production";  // only the exact word is production
  prepared.renewSuz = true;
  prepared.autoPrepareFbs = true;
  prepared.fiasId = "a1b2c3d4-0000-4000-8000";
  PairingPreview placeAndKpp = prepared;
  placeAndKpp.environment = "production";
  placeAndKpp.fiasId.reset();
  placeAndKpp.kpp = "770101001";
  placeAndKpp.certificateThumbprint = "ABC";
  const std::vector<std::pair<PairingPreview, std::string>> cases{
      {offer(),
       "ООО Ромашка\nИНН 7701234567 · Рабочий кабинет\n\nУКЭП …01234567\n"
       "Действует до 10/01/2026  08:00:00 UTC\n\n✓ Автоподписание FBS\n✓ Продление ЧЗ\n"
       "— Продление СУЗ"},
      {sandbox,
       "ООО Ромашка\nИНН 7701234567 · Тестовый кабинет\n\nУКЭП …01234567\n"
       "Действует до 10/01/2026  08:00:00 UTC\n\n— Автоматический вывод FBS\n"
       "— Продление ЧЗ\n✓ Продление СУЗ"},
      {prepared,
       "ООО Ромашка\nИНН 7701234567 · Тестовый кабинет\n\nУКЭП …01234567\n"
       "Действует до 10/01/2026  08:00:00 UTC\n\n✓ Автоматический вывод FBS\n"
       "✓ Продление ЧЗ\n✓ Продление СУЗ\nМесто выбытия: a1b2c3d4-0000-4000-8000"},
      {placeAndKpp,
       "ООО Ромашка\nИНН 7701234567 · Рабочий кабинет\n\nУКЭП …ABC\n"
       "Действует до 10/01/2026  08:00:00 UTC\n\n✓ Автоматический вывод FBS\n"
       "✓ Продление ЧЗ\n✓ Продление СУЗ\nМесто выбытия:  · КПП 770101001"},
  };
  for (const auto& [shown, text] : cases) {
    const Confirmation c = texts::pairingConfirmation(shown);
    EXPECT_EQ(c.details, text);
    EXPECT_EQ(c.question, "Подключить Агент OSTRIVEL?");
    EXPECT_EQ(c.confirmButton, "Подключить и подтвердить УКЭП");
    EXPECT_EQ(c.cancelButton, "Отмена");
  }
}

const std::string kPreview =
    R"({"organizationName":"ООО Ромашка","inn":"7701234567","environment":"sandbox",)"
    R"("certificateThumbprint":"0123456789ABCDEF0123456789ABCDEF01234567",)"
    R"("certificateSubject":"CN=x","certificateValidTo":"10/01/2026",)"
    R"("settings":{"autoSign":true,"renewTrueApi":true,"renewSuz":false,)"
    R"("autoPrepareFbs":false,"fiasId":null}})";

struct PairingWorld {
  Settings settings = test::linuxSettings();
  test::FakeChannel channel;
  test::FakePresenter presenter;
  PairingFlow flow{settings, channel, presenter};
  int refreshes = 0;

  PairingWorld() {
    flow.onRefreshWanted([this] { ++refreshes; });
  }
  void link(const std::string& t) {
    flow.linksHandedOver({"ostrivel://connect?pairingToken=" + t});
  }
};

TEST(PairingFlow, LinkBeforeTheAgentIsReady_PreviewWithTheLatestTokenOnceItIs) {
  PairingWorld w;
  w.link(token());
  w.link(std::string(64, 'L'));
  EXPECT_TRUE(w.channel.made.empty());

  w.flow.agentReadiness(true);
  w.flow.agentReadiness(true);

  EXPECT_EQ(w.channel.made, std::vector<std::string>{"hostOnly /v1/app/pairing-preview "
                                                     "{\"pairingToken\":\"" +
                                                     std::string(64, 'L') + "\"}"});
  EXPECT_EQ(w.presenter.windowShown, 1);
}

TEST(PairingFlow, Confirmed_ConfirmationSentWithTheSameTokenAndAPollWanted) {
  PairingWorld w;
  w.flow.agentReadiness(true);
  w.link(token());
  ASSERT_TRUE(w.channel.answer("hostOnly", agentAnswer(200, kPreview)));
  ASSERT_EQ(w.presenter.confirmations.size(), 1u);
  EXPECT_TRUE(w.presenter.confirmations[0].first.details.find("Тестовый кабинет") !=
              std::string::npos);
  // A link while the dialog is open is dropped.
  w.link(std::string(64, 'D'));

  w.presenter.confirmations[0].second(true);
  ASSERT_TRUE(w.channel.answer("hostOnly", agentAnswer(200, R"({"ok":true})")));

  EXPECT_EQ(w.channel.made.back(),
            "hostOnly /v1/app/pairing-confirm {\"pairingToken\":\"" + token() + "\"}");
  EXPECT_EQ(w.channel.made.size(), 2u);
  EXPECT_EQ(w.refreshes, 1);
  EXPECT_TRUE(w.presenter.alerts.empty());
  // The next link starts a new pairing.
  w.link(std::string(64, 'N'));
  EXPECT_EQ(w.channel.made.size(), 3u);
}

TEST(PairingFlow, Cancelled_NothingSentAndTheNextLinkPairs) {
  PairingWorld w;
  w.flow.agentReadiness(true);
  w.link(token());
  ASSERT_TRUE(w.channel.answer("hostOnly", agentAnswer(200, kPreview)));

  w.presenter.confirmations[0].second(false);
  w.link(std::string(64, 'N'));

  EXPECT_EQ(w.channel.made.size(), 2u);
  EXPECT_TRUE(w.channel.made.back().starts_with("hostOnly /v1/app/pairing-preview"));
}

TEST(PairingFlow, FailedPreviews_AlertWithTheAgentsTextOrOursAndALinkMeanwhileWaits) {
  struct Case {
    AgentReply reply;
    std::string message;
  };
  AgentReply withheld = agentAnswer(0, "");
  withheld.body.reset();
  withheld.withheld = true;
  withheld.peer = {Holder::stranger, 0, 65534};
  const std::vector<Case> cases{
      {agentAnswer(409, R"({"ok":false,"code":"already_paired","error":"Агент уже привязан"})"),
       "Агент уже привязан"},
      {test::refused(), texts::kPairingFailed},
      {agentAnswer(302, ""), texts::kPairingFailed},
      {agentAnswer(200, R"({"organizationName":"x"})"), texts::kPairingDamaged},
      {withheld, "Порт 43127 занят другой программой: приложение ей ничего не передаёт."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PairingWorld w;
    w.flow.agentReadiness(true);
    w.link(token());
    ASSERT_TRUE(w.channel.answer("hostOnly", c.reply));
    ASSERT_EQ(w.presenter.alerts.size(), 1u);
    EXPECT_EQ(w.presenter.alerts[0].title, "Подключение агента");
    EXPECT_EQ(w.presenter.alerts[0].message, c.message);

    w.link(std::string(64, 'W'));
    EXPECT_EQ(w.channel.made.size(), 1u);
    w.presenter.closeAlert();

    EXPECT_EQ(w.channel.made.size(), 2u);
    EXPECT_NE(w.channel.made.back().find(std::string(64, 'W')), std::string::npos);
  }
}

TEST(PairingFlow, ModalAlert_ClosedInsideTheCallAndTheFlowGoesOn) {
  PairingWorld w;
  w.presenter.alertsAreModal = true;
  w.flow.agentReadiness(true);
  w.link(token());

  ASSERT_TRUE(w.channel.answer("hostOnly", test::refused()));
  w.link(std::string(64, 'N'));

  EXPECT_EQ(w.presenter.alerts.size(), 1u);
  EXPECT_EQ(w.channel.made.size(), 2u);
}

TEST(PairingFlow, FailedConfirmation_AlertAndAPollAnyway) {
  PairingWorld w;
  w.flow.agentReadiness(true);
  w.link(token());
  ASSERT_TRUE(w.channel.answer("hostOnly", agentAnswer(200, kPreview)));
  w.presenter.confirmations[0].second(true);

  ASSERT_TRUE(w.channel.answer("hostOnly", agentAnswer(409, R"({"error":"Подпись отклонена"})")));

  EXPECT_EQ(w.refreshes, 1);
  ASSERT_EQ(w.presenter.alerts.size(), 1u);
  EXPECT_EQ(w.presenter.alerts[0].message, "Подпись отклонена");
}

TEST(PairingFlow, Stopped_NothingMoreStartedOrShown) {
  PairingWorld w;
  w.flow.agentReadiness(true);
  w.link(token());

  w.flow.stop();
  ASSERT_TRUE(w.channel.answer("hostOnly", test::refused()));
  w.link(std::string(64, 'N'));

  EXPECT_TRUE(w.presenter.alerts.empty());
  EXPECT_EQ(w.channel.made.size(), 1u);
}

}  // namespace
}  // namespace host::core
