/*
 * Renders the agent's status page as one HTML string from the printer list, the signing status and
 * the agent's name, version and device id. The changing parts are gathered first and then set into
 * fixed markup. A printer list failure derived from std::exception is shown inside the page, while
 * an error from the signing service leaves the handler and is answered by the route table.
 */
#include "agent/routes/status_page.hpp"

#include <boost/json/object.hpp>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_config.hpp"
#include "agent/printing/print_service.hpp"
#include "agent/routes/answers.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/html.hpp"

namespace lumivexora::agent {
namespace {

constexpr const char* STYLE =
    "body{font:16px -apple-system,BlinkMacSystemFont,sans-serif;background:#f4f5f7;color:#111;"
    "margin:0;padding:40px}"
    "main{max-width:620px;margin:auto;background:#fff;border-radius:18px;padding:32px;"
    "box-shadow:0 12px 40px #0001}"
    "b{color:#08784c}"
    "code{word-break:break-all}"
    "li{margin:8px 0}";

// The list items; a failing printer list becomes its one item, so the page still answers.
std::string printer_items(printing::PrintBackend& backend) {
  printing::PrinterList list;
  try {
    list = backend.printer_list();
  } catch (const std::exception& error) {
    // The error text is escaped like a printer name, since it may carry characters that are markup
    // in HTML.
    return "<li>" + html::escape(text_for_person(error, "Не удалось получить список принтеров")) +
           "</li>";
  }
  if (list.printers.empty()) return "<li>Принтеры не найдены</li>";
  std::string items;
  for (const auto& printer : list.printers) {
    // What keeps a label from coming out is said first, beside the name.
    std::vector<std::string_view> notes;
    if (printer.state == printing::PrinterState::stopped) notes.push_back("приостановлен");
    if (!printer.accepting_jobs) notes.push_back("не принимает задания");
    // The notes are independent, so one printer can carry all three. They are views of string
    // literals, which outlive the vector.
    if (list.default_printer == printer.name) notes.push_back("по умолчанию");
    items += "<li>" + html::escape(printer.name);
    for (size_t i = 0; i < notes.size(); ++i) {
      // The dash separates the name from the first note and commas separate the rest: a stopped
      // default printer named P gives "P — приостановлен, по умолчанию", and a printer without
      // notes shows its name alone.
      items += i == 0 ? " — " : ", ";
      items += notes[i];
    }
    items += "</li>";
  }
  return items;
}

// Takes only the "message" member of the status; when it is missing or is not a string the result
// is empty and the page shows an empty paragraph.
std::string signing_message(const signing::SigningService& signing) {
  const boost::json::object status = signing.status();
  const auto* message = status.if_contains("message");
  return message && message->is_string() ? std::string(message->get_string()) : std::string();
}

}  // namespace

http::Response get_status_page(RouteContext& context) {
  // Asks the backend for the list on each request, so the page takes as long as that call does.
  const std::string items = printer_items(context.print().backend());
  const std::string message = signing_message(context.signing());
  const std::string name = agent_name();

  std::string page;
  page += "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  page += "<title>" + name + "</title><style>" + STYLE + "</style></head><body><main>";
  page += "<h1>" + name + "</h1>";
  page += "<p><b>Программа работает.</b></p>";
  page += "<p>Версия " + agent_version() + " · устройство <code>" +
          html::escape(context.print().device_id()) + "</code></p>";
  page += "<h2>Подпись</h2>";
  page += "<p>" + html::escape(message) + "</p>";
  page += "<p>Для подписи принтер не требуется. Подключение — в разделе «Интеграции» кабинета.</p>";
  page += "<h2>Системные принтеры</h2>";
  // The items are already markup, with names and error text escaped while they were built;
  // escaping them again here would show the tags as text.
  page += "<ul>" + items + "</ul>";
  page += "</main></body></html>";
  return html_response(std::move(page));
}

}  // namespace lumivexora::agent
