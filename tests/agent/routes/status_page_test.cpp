/*
 * Requests the agent's HTML status page from an in-process agent with a fake print queue and
 * compares the markup exactly. The fixture can cut out just the printer list, so a test can change
 * what the queue reports, fetch the page again and see the new items. The cases cover the whole
 * document, escaping, an empty or failing queue, printer states and a foreign site.
 */
#include <gtest/gtest.h>

#include "agent/errors.hpp"

#include <stdexcept>

#include "tests/support/agent_under_test.hpp"
#include "tests/support/fake_print_backend.hpp"

namespace lumivexora {
namespace {

using test::AgentUnderTest;
using test::FakePrintBackend;

class StatusPage : public ::testing::Test {
 protected:
  StatusPage() {
    auto fake = std::make_unique<FakePrintBackend>();
    // Taken before the move below; afterwards the agent owns the fake and this only points at it.
    backend = fake.get();
    agent = std::make_unique<AgentUnderTest>(AgentUnderTest::test_options(), std::move(fake));
  }

  // The page's printer list, between <ul> and </ul>.
  std::string printer_list() const {
    const auto reply = agent->request("GET", "/status");
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros can be used only in functions that
    // return void.
    EXPECT_EQ(reply.status, 200);
    const size_t start = reply.body.find("<ul>");
    const size_t end = reply.body.find("</ul>");
    // A page without a list yields a text that none of the expected lists equal, so the comparison
    // in the test fails with a readable reason.
    if (start == std::string::npos || end == std::string::npos) return "<no list>";
    // 4 is the length of "<ul>". In "x<ul><li>A</li></ul>" start is 1 and end is 15, so 10
    // characters are taken from position 5: "<li>A</li>".
    return reply.body.substr(start + 4, end - start - 4);
  }

  FakePrintBackend* backend = nullptr;
  std::unique_ptr<AgentUnderTest> agent;
};

TEST_F(StatusPage, Page_IsTheWholeDocumentWithDefaultPrinterMarked) {
  backend->set_printers({"A", "B"}, "B");

  const auto reply = agent->request("GET", "/", {{"Origin", "http://localhost:3000"}});

  ASSERT_EQ(reply.status, 200);
  // Compares the complete list of names in order. The request comes with a site's Origin, so this
  // also shows that the page gets no CORS headers.
  EXPECT_EQ(reply.header_names(), (std::vector<std::string>{"Server", "Date", "Content-Type",
                                                            "Content-Length", "Cache-Control"}));
  EXPECT_EQ(*reply.header("Content-Type"), "text/html; charset=utf-8");
  // size() counts bytes, as Content-Length must; the Cyrillic letters take two bytes each in
  // UTF-8.
  EXPECT_EQ(*reply.header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(*reply.header("Cache-Control"), "no-store");
  // The version is written out here, so the expectation has to change along with it; the device id
  // is read from the running agent.
  EXPECT_EQ(
      reply.body,
      "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Агент OSTRIVEL</title><style>"
      "body{font:16px -apple-system,BlinkMacSystemFont,sans-serif;background:#f4f5f7;color:#111;"
      "margin:0;padding:40px}"
      "main{max-width:620px;margin:auto;background:#fff;border-radius:18px;padding:32px;"
      "box-shadow:0 12px 40px #0001}b{color:#08784c}code{word-break:break-all}li{margin:8px 0}"
      "</style></head><body><main><h1>Агент OSTRIVEL</h1><p><b>Программа работает.</b></p>"
      "<p>Версия 0.6.4 · устройство <code>" +
          agent->service().device_id() +
          "</code></p><h2>Подпись</h2><p>Подпись не подключена</p>"
          "<p>Для подписи принтер не требуется. Подключение — в разделе «Интеграции» "
          "кабинета.</p><h2>Системные принтеры</h2>"
          "<ul><li>A</li><li>B — по умолчанию</li></ul></main></body></html>");
  EXPECT_EQ(agent->request("GET", "/status").body, reply.body);
}

TEST_F(StatusPage, PrinterItems_EscapedEmptyOrFailing) {
  // Contains the five characters that matter in HTML text and attributes: <, >, ", & and '.
  backend->set_printers({"<b>\"x\"&'y'"}, std::nullopt);
  const std::string escaped = printer_list();
  backend->set_printers({}, std::nullopt);
  const std::string empty = printer_list();
  // The message meant for people is shown, escaped like a printer name, while the tool's own
  // "lpstat: x" stays off the page.
  backend->fail_listing_with(std::make_exception_ptr(
      agent::QueueError(agent::QueueError::Kind::failed, "CUPS не вернул <список>", "lpstat: x")));
  const std::string failing = printer_list();
  // An error with no text for a person is named by the operation.
  backend->fail_listing_with(std::make_exception_ptr(std::runtime_error("lpstat: <нет связи>")));
  const std::string foreign = printer_list();

  EXPECT_EQ(escaped, "<li>&lt;b&gt;&quot;x&quot;&amp;&#x27;y&#x27;</li>");
  EXPECT_EQ(empty, "<li>Принтеры не найдены</li>");
  EXPECT_EQ(failing, "<li>CUPS не вернул &lt;список&gt;</li>");
  EXPECT_EQ(foreign, "<li>Не удалось получить список принтеров</li>");
}

TEST_F(StatusPage, PrinterItems_StateAndAcceptanceBesideTheName) {
  // Notes after a name come in a fixed order: state, acceptance, default. "Both" has all three,
  // and "Busy" has none because printing is normal work and is not remarked on.
  backend->set_printers({"Held", "Refusing", "Both", "Busy"}, "Both");
  backend->set_printer_state("Held", printing::PrinterState::stopped, true);
  backend->set_printer_state("Refusing", printing::PrinterState::idle, false);
  backend->set_printer_state("Both", printing::PrinterState::stopped, false);
  backend->set_printer_state("Busy", printing::PrinterState::printing, true);

  EXPECT_EQ(printer_list(),
            "<li>Held — приостановлен</li><li>Refusing — не принимает задания</li>"
            "<li>Both — приостановлен, не принимает задания, по умолчанию</li><li>Busy</li>");
}

TEST_F(StatusPage, ForeignOrigin_GetsTheRefusal) {
  const auto reply = agent->request("GET", "/status", {{"Origin", "https://evil.example"}});

  EXPECT_EQ(reply.status, 403);
  // The site check answers with JSON even where the route itself would give HTML.
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"Недоверенный сайт"})");
}

}  // namespace
}  // namespace lumivexora
