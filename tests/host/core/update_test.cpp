#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "host/core/manifest.h"
#include "host/core/texts.h"
#include "host/core/update_controller.h"
#include "host/core/version.h"
#include "tests/host/core/fakes.h"

namespace host::core {
namespace {

// JSON written with single quotes, which read better in C++ strings.
std::string j(std::string text) {
  for (char& c : text) {
    if (c == '\'') c = '"';
  }
  return text;
}

Settings exampleSettings() {
  Settings s = test::linuxSettings();
  s.updateHost = "downloads.example.test";
  s.updateManifestUrl = "https://downloads.example.test/downloads/print-agent/latest-linux.json";
  return s;
}

std::string digestOf(const std::string& bytes) {
  lumivexora::crypto::Sha256 digest;
  digest.update(bytes);
  return digest.final_hex();
}

std::string nameOf(const std::string& version) {
  return "OSTRIVEL-Agent-" + version + "-Linux-x86_64.deb";
}

std::string buildJson(const std::string& version, const std::string& filename,
                      const std::string& url, const std::string& sha256) {
  return j("{'version':'" + version + "','builds':{'linux-x86_64':{'filename':'" + filename +
           "','url':'" + url + "','sha256':'" + sha256 + "'}}}");
}

const std::string kDigest = "0123f9" + std::string(58, 'a');
const std::string kPrefix = "https://downloads.example.test/downloads/print-agent/";

// "update <version>", "none" or the error's message.
std::string outcome(const std::string& hostVersion, const std::string& json) {
  const auto manifest = decodeManifest(json);
  if (!std::holds_alternative<UpdateManifest>(manifest)) return "undecodable";
  const auto result =
      availableUpdate(std::get<UpdateManifest>(manifest), hostVersion, exampleSettings());
  if (std::holds_alternative<NoUpdate>(result)) return "none";
  if (const auto* error = std::get_if<UpdateError>(&result)) {
    return error->isUpdateError() && error->code == 1 ? error->message : "wrong error kind";
  }
  return "update " + std::get<AvailableUpdate>(result).version;
}

TEST(Version, Parts_OfTwoToFourDecimalParts) {
  EXPECT_EQ(versionParts("1.2"), (VersionParts{1, 2, 0, 0}));
  EXPECT_EQ(versionParts("0.6.4"), (VersionParts{0, 6, 4, 0}));
  EXPECT_EQ(versionParts("1.2.3.4"), (VersionParts{1, 2, 3, 4}));
  EXPECT_EQ(versionParts("01.002.0"), (VersionParts{1, 2, 0, 0}));
  EXPECT_EQ(versionParts("9223372036854775807.0"), (VersionParts{9223372036854775807, 0, 0, 0}));
  for (const char* bad :
       {"", "1", "1.2.3.4.5", "1..2", "1.2.", ".1.2", "v1.2", "1.2.0-beta", "+1.2", "1.-2", "1. 2",
        "1.2\n", "1.\u0662", "9223372036854775808.0", "1.99999999999999999999999"}) {
    EXPECT_FALSE(versionParts(bad)) << bad;
  }
  EXPECT_TRUE(isNewer(*versionParts("1.2.10"), *versionParts("1.2.9")));
  EXPECT_FALSE(isNewer(*versionParts("1.2"), *versionParts("1.2.0.0")));
  EXPECT_TRUE(isNewer(*versionParts("2.0"), *versionParts("1.99.99.99")));
}

TEST(Manifest, Malformed_TheReadersError) {
  const std::string b = j("{'filename':'f','url':'u','sha256':'s'}");
  for (const std::string& json :
       {std::string(), std::string("<html>"), j("{'version':'1.2','builds':{"),
        j("[{'version':'1.2','builds':{}}]"), j("{'builds':{}}"),
        j("{'Version':'1.2','builds':{}}"), j("{'version':1.2,'builds':{}}"),
        j("{'version':'1.2'}"), j("{'version':'1.2','builds':[]}"),
        j("{'version':'1.2','builds':{'k':'x'}}"),
        j("{'version':'1.2','builds':{'a':") + b + j(",'b':{'filename':'f','url':'u'}}}"),
        j("{'version':'1.2','builds':{'a':{'filename':'f','url':5,'sha256':'s'}}}"),
        j("{'version':'1.2','builds':{'a':{'filename':'f','url':'u','sha256':null}}}"),
        j("{'version':'1.2','builds':{'a':{'fileName':'f','url':'u','sha256':'s'}}}")}) {
    const auto result = decodeManifest(json);
    ASSERT_TRUE(std::holds_alternative<UpdateError>(result)) << json;
    EXPECT_EQ(std::get<UpdateError>(result).domain, "json");
  }
}

TEST(Manifest, Checks_OutcomeInTheRuleOrder) {
  const std::string invalidVersion = "Сервер опубликовал некорректный номер версии.";
  const std::string missing = "Сборка для Linux x86-64 пока не опубликована.";
  const std::string invalid = "Адрес или контрольная сумма обновления некорректны.";
  const std::string name = nameOf("1.3");
  const auto variant = [&](std::string filename, std::string url, std::string sha) {
    return buildJson("1.3", filename, url, sha);
  };
  const std::vector<std::pair<std::string, std::string>> cases{
      {buildJson("1.3", name, kPrefix + name, kDigest), "update 1.3"},
      {j("{'version':'1.2.0','builds':{}}"), "none"},
      {buildJson("1.0", nameOf("1.0"), "http://elsewhere/x", kDigest), "none"},
      {buildJson("1.3-beta", name, kPrefix + name, kDigest), invalidVersion},
      {j("{'version':'1.3','builds':{}}"), missing},
      {j("{'version':'1.3','builds':{'Linux-x86_64':{'filename':'f','url':'u','sha256':'s'}}}"),
       missing},
      {variant(name, kPrefix + "OSTRIVEL%2DAgent-1.3-Linux-x86_64.deb", kDigest), "update 1.3"},
      {variant(nameOf("1.2"), kPrefix + nameOf("1.2"), kDigest), invalid},
      {variant("OSTRIVEL-Agent-1.3-macOS-AppleSilicon.dmg", kPrefix + name, kDigest), invalid},
      {variant(name, "https://downloads.example.test:443/downloads/print-agent/" + name, kDigest),
       invalid},
      {variant(name, "https://downloads.example.test:/downloads/print-agent/" + name, kDigest),
       invalid},
      {variant(name, kPrefix + name + "?x=1", kDigest), invalid},
      {variant(name, kPrefix + name + "?", kDigest), invalid},
      {variant(name, kPrefix + name + "#top", kDigest), invalid},
      {variant(name, "https://u@downloads.example.test/downloads/print-agent/" + name, kDigest),
       invalid},
      {variant(name, "http://downloads.example.test/downloads/print-agent/" + name, kDigest),
       invalid},
      {variant(name, "HTTPS://downloads.example.test/downloads/print-agent/" + name, kDigest),
       invalid},
      {variant(name, "https://DOWNLOADS.example.test/downloads/print-agent/" + name, kDigest),
       invalid},
      {variant(name, "https://downloads.example.test./downloads/print-agent/" + name, kDigest),
       invalid},
      {variant(name, "https://downloads.example.test/downloads/x/../print-agent/" + name, kDigest),
       invalid},
      {variant(name, "/downloads/print-agent/" + name, kDigest), invalid},
      {variant(name, kPrefix + "a b", kDigest), invalid},
      {variant(name, "", kDigest), invalid},
      {variant(name, kPrefix + name, std::string(58, 'A') + "0123F9"), invalid},
      {variant(name, kPrefix + name, kDigest.substr(0, 63)), invalid},
      {variant(name, kPrefix + name, kDigest.substr(0, 63) + "g"), invalid},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(outcome("1.2", json), expected) << json;
  EXPECT_EQ(outcome("dev", buildJson("1.3", name, kPrefix + name, kDigest)), invalidVersion);
}

struct UpdateWorld {
  Settings settings = exampleSettings();
  test::FakeClock clock;
  test::FakeUpdateServer server;
  test::FakePackageStore packages;
  test::FakePresenter presenter;
  test::FakePlatform platform;
  test::FakeLog sink;
  DiagnosticLog log{sink, clock, "L"};
  UpdateController updates{settings, server, packages, presenter, platform, clock, log};

  // A check that finds `package` published as version 0.7.0.
  void offer(const std::string& package) {
    updates.start();
    server.respond(
        200, buildJson("0.7.0", nameOf("0.7.0"), kPrefix + nameOf("0.7.0"), digestOf(package)));
  }
  const UpdateRowView& row() const { return presenter.updateRows.back(); }
};

TEST(UpdateController, CurrentVersion_CheckedAtStartThenDaily) {
  UpdateWorld w;

  w.updates.start();
  w.server.respond(200, buildJson("0.6.5", nameOf("0.6.5"), kPrefix + nameOf("0.6.5"), kDigest));
  w.clock.advance(std::int64_t{86400} * 1000);

  EXPECT_EQ(w.packages.leftoverSweeps, 1);
  EXPECT_EQ(w.presenter.updateRows[0], texts::updateChecking());
  EXPECT_EQ(w.presenter.updateRows[1], (UpdateRowView{"Установлена актуальная версия 0.6.5",
                                                      UpdateRowView::Tint::secondary,
                                                      {"Проверить обновления", true}}));
  ASSERT_EQ(w.server.gets.size(), 1u);  // the next day's
  EXPECT_EQ(w.server.gets[0].url, w.settings.updateManifestUrl);
  EXPECT_EQ(w.sink.messages(),
            (std::vector<std::string>{"update_check_begin", "update_check_end http=200",
                                      "update_check_begin"}));
}

TEST(UpdateController, FailedChecks_AllLookTheSame) {
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {500, "{}"}, {200, "<html>"}, {200, std::string(200 * 1024, ' ')}}) {
    UpdateWorld w;
    w.updates.start();
    w.server.respond(status, body, 4096);
    EXPECT_EQ(w.row(), texts::updateCheckFailed(false)) << status;
  }
}

TEST(UpdateController, Offer_DownloadedVerifiedSavedAndShown) {
  UpdateWorld w;
  const std::string package(3 * 1024 * 1024 + 123, 'p');
  w.offer(package);
  EXPECT_EQ(w.row(), texts::updateAvailable("0.7.0"));

  w.updates.buttonPressed();
  w.updates.buttonPressed();  // one download at a time
  ASSERT_EQ(w.server.gets.size(), 1u);
  EXPECT_EQ(w.server.gets[0].url, kPrefix + nameOf("0.7.0"));
  EXPECT_FALSE(w.row().button.enabled);
  w.server.respond(200, package, 1024 * 1024);

  const std::string path = "/home/u/Downloads/" + nameOf("0.7.0");
  EXPECT_EQ(w.packages.saved.at(path), package);
  EXPECT_EQ(w.platform.revealed, std::vector<std::string>{path});
  EXPECT_EQ(w.row(), (UpdateRowView{"Версия 0.7.0 скачана — откройте пакет.",
                                    UpdateRowView::Tint::green,
                                    {"Скачать ещё раз", true}}));
  bool sawProgress = false;
  for (const UpdateRowView& row : w.presenter.updateRows) {
    sawProgress = sawProgress || row.text == "Скачиваем " + nameOf("0.7.0") + "… 33 %";
  }
  EXPECT_TRUE(sawProgress);
  EXPECT_EQ(w.packages.openParts, 0);
}

TEST(UpdateController, BadDownloads_NothingSavedAnAlertWithTheReasonAndTheSystemsWordsLogged) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::int64_t announced;
    std::optional<UpdateError> writeFailure;
    std::string message;
    std::string logged;
  };
  const std::string package = "package bytes";
  const std::vector<Case> cases{
      {"status 404", 404, package, -2, std::nullopt, "Не удалось скачать обновление.",
       "update_download_failed domain=ru.lumivexora.print.update code=1"},
      {"announced too large", 200, package, 400 * 1024 * 1024, std::nullopt,
       "Файл обновления имеет недопустимый размер.",
       "update_download_failed domain=ru.lumivexora.print.update code=1"},
      {"empty", 200, "", -2, std::nullopt, "Файл обновления имеет недопустимый размер.",
       "update_download_failed domain=ru.lumivexora.print.update code=1"},
      {"other bytes", 200, "other bytes", -2, std::nullopt,
       "Контрольная сумма обновления не совпала.",
       "update_download_failed domain=ru.lumivexora.print.update code=1"},
      {"disk full", 200, package, -2, fileError(28, "No space left on device"),
       "Не удалось сохранить обновление: нет места на диске.",
       "update_download_failed domain=file code=28 detail=No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateWorld w;
    w.offer(package);
    w.packages.writeFailure = c.writeFailure;
    w.updates.buttonPressed();

    w.server.respond(c.status, c.body, 4, c.announced);

    EXPECT_TRUE(w.packages.saved.empty());
    EXPECT_EQ(w.packages.openParts, 0);
    ASSERT_EQ(w.presenter.alerts.size(), 1u);
    EXPECT_EQ(w.presenter.alerts[0].title, "Обновление не скачано");
    EXPECT_EQ(w.presenter.alerts[0].message, c.message);
    EXPECT_EQ(w.row(), texts::updateDownloadFailed());
    EXPECT_EQ(w.sink.messagesStartingWith("update_download_failed"),
              std::vector<std::string>{c.logged});
  }
}

TEST(UpdateController, CheckDuringADownload_LeftOutAndTheOfferKept) {
  UpdateWorld w;
  w.offer("x");
  w.updates.buttonPressed();

  w.clock.advance(std::int64_t{86400} * 1000);
  w.updates.buttonPressed();

  EXPECT_EQ(w.server.gets.size(), 1u);
  EXPECT_EQ(w.sink.messagesStartingWith("update_check_begin").size(), 1u);
}

TEST(UpdateController, Stopped_AResultOnItsWayChangesNothing) {
  UpdateWorld w;
  w.updates.start();
  const std::size_t rows = w.presenter.updateRows.size();

  w.updates.stop();
  w.server.respond(200, buildJson("0.7.0", nameOf("0.7.0"), kPrefix + nameOf("0.7.0"), kDigest));
  w.clock.advance(std::int64_t{86400} * 1000 * 2);

  EXPECT_EQ(w.presenter.updateRows.size(), rows);
  EXPECT_TRUE(w.server.gets.empty());
  EXPECT_EQ(w.sink.messagesStartingWith("update_check_end").size(), 0u);
}

}  // namespace
}  // namespace host::core
