#include "agent/routes/print_routes.hpp"

#include <boost/json/object.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/pct_string_view.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/errors.hpp"
#include "agent/printing/payload_validation.hpp"
#include "agent/printing/print_service.hpp"
#include "agent/routes/answers.hpp"
#include "agent/routes/upload_budget.hpp"
#include "common/ascii.hpp"
#include "common/utf8.hpp"
#include "contract/agent_contract.hpp"

namespace lumivexora::agent {
namespace {

constexpr const char* DEFAULT_TITLE = "Lumivexora";
constexpr const char* UPLOADS_BUSY =
    "Агент сейчас принимает другие задания печати. Повторите отправку через минуту";

// The job id after "/v1/jobs/", percent-decoded ("+" stays "+"). Malformed escapes stay as they
// are, which the job id rule then refuses.
std::string job_id_from_path(std::string_view path) {
  const std::string_view rest = path.substr(std::string_view(contract::path::JOBS_PREFIX).size());
  const auto encoded = boost::urls::make_pct_string_view(rest);
  if (!encoded) return std::string(rest);
  return utf8::with_replacement(encoded->decode());
}

bool allowed_in_query(unsigned char c) {
  if (ascii::is_letter(static_cast<char>(c)) || ascii::is_digit(static_cast<char>(c))) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Browsers send some characters raw and a hand-written query may hold a lone "%"; both are taken
// literally, as form decoding does, instead of failing the whole job.
std::string escape_stray_characters(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (size_t i = 0; i < query.size(); ++i) {
    const auto c = static_cast<unsigned char>(query[i]);
    const bool escape_start = c == '%' && i + 2 < query.size() &&
                              ascii::is_hex_digit(query[i + 1]) &&
                              ascii::is_hex_digit(query[i + 2]);
    if (escape_start || (c != '%' && allowed_in_query(c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += ascii::hex_digit_upper(c >> 4);
      out += ascii::hex_digit_upper(c);
    }
  }
  return out;
}

struct JobQuery {
  std::string run_id;
  std::string printer;
  std::string title = DEFAULT_TITLE;
};

// Form encoding: "+" is a space, escapes are UTF-8, empty values are dropped, the first value
// of a name wins.
JobQuery parse_job_query(std::string_view raw_query) {
  const std::string query = escape_stray_characters(raw_query);
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  std::optional<std::string> run_id, printer, title;
  for (const auto& param : boost::urls::params_view(query, form)) {
    if (!param.has_value || param.value.empty()) continue;
    std::optional<std::string>* slot = param.key == "runId"     ? &run_id
                                       : param.key == "printer" ? &printer
                                       : param.key == "title"   ? &title
                                                                : nullptr;
    if (slot && !*slot) *slot = utf8::with_replacement(param.value);
  }
  JobQuery result;
  if (run_id) result.run_id = *run_id;
  if (printer) result.printer = *printer;
  if (title) result.title = *title;
  return result;
}

http::Response job_document(const RouteContext& context, boost::json::object record) {
  return context.send_json(200, boost::json::object{{"ok", true}, {"job", std::move(record)}});
}

// Checked by the print service, once.
std::string job_id_of(const RouteContext& context) {
  return job_id_from_path(context.request().path());
}

}  // namespace

http::Response get_printers(RouteContext& context) {
  return context.send_json(200, context.print().printers());
}

http::Response get_job(RouteContext& context) {
  const std::string job_id = job_id_of(context);
  return job_document(context, context.print().refresh(job_id));
}

http::Response delete_job(RouteContext& context) {
  const std::string job_id = job_id_of(context);
  return job_document(context, context.print().cancel(job_id));
}

http::Response post_job(RouteContext& context) {
  http::Request& request = context.request();
  // Both checks come before a single body byte is read.
  const printing::PrintFormat* format = printing::find_print_format(http::media_type(request));
  if (!format) throw InvalidInput("Формат цифрового задания не поддерживается");
  const auto announced = http::content_length(request);
  const unsigned long long length = announced.value_or(0);
  if (!announced || length < printing::MIN_PAYLOAD_BYTES || length > printing::MAX_PAYLOAD_BYTES) {
    throw InvalidInput(std::string(printing::PAYLOAD_SIZE_REFUSED));
  }
  const std::string job_id = job_id_from_path(request.path());
  const JobQuery query = parse_job_query(request.query());
  // Held until the body's buffer is gone (declared first, destroyed last), on every path.
  const auto reservation = context.uploads().reserve(length);
  if (!reservation) throw Busy(UPLOADS_BUSY);
  // One buffer of exactly the announced size; the validator, the hash and the temporary file all
  // read it in place.
  const http::ByteBuffer body = request.read_body(static_cast<size_t>(length));
  return job_document(context, context.print().submit({.job_id = job_id,
                                                       .run_id = query.run_id,
                                                       .printer = query.printer,
                                                       .title = query.title,
                                                       .payload = body.bytes(),
                                                       .format = format}));
}

}  // namespace lumivexora::agent
