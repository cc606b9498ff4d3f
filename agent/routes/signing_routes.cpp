/*
 * Guards the signing service with an origin rule narrower than the table's site admission, and
 * turns JSON bodies into calls on it. The two GET routes check the origin and wrap what the
 * service reports. The three POST routes share one path: origin, body, object check, then
 * signing_control, which the relay's dispatch also uses, so both ways in treat an operation alike.
 */
#include "agent/routes/signing_routes.hpp"

#include "agent/errors.hpp"
#include "agent/routes/answers.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/json.hpp"

namespace lumivexora::agent {
namespace {

constexpr const char* kSigningOnlyFromCabinet = "Подпись доступна только из кабинета OSTRIVEL";
constexpr const char* kUntrustedSigningSite = "Недоверенный сайт для подписи";
constexpr const char* kBadSigningRequest = "Некорректный запрос настройки подписи";
constexpr const char* kObjectExpected = "Ожидается объект настройки";
constexpr const char* kEnabledRequired = "Укажите состояние автоподписи";

constexpr size_t kSigningBodyMax = 16384;

// Signing origin rule: the origin is the signing origin, or (where allowed) absent.
enum class OriginAbsence { allowed, refused };

// A request without an origin, such as one from outside a browser page, passes only where the
// route allows it; a present origin must equal the signing origin exactly.
bool signing_origin_ok(const RouteContext& context, OriginAbsence absence) {
  const std::string origin = context.origin();
  if (origin.empty()) return absence == OriginAbsence::allowed;
  return origin == context.parts().signing_origin;
}

http::Response post_control(RouteContext& context, std::string_view operation,
                            OriginAbsence absence) {
  // Tested before the body is read, so a request from a foreign origin costs no parsing.
  if (!signing_origin_ok(context, absence)) return context.refuse(kUntrustedSigningSite);
  const boost::json::value body =
      read_json_body(context.request(), 1, kSigningBodyMax, kBadSigningRequest);
  // Valid JSON such as [] or 5 gets this far, and get_object below needs an object.
  if (!body.is_object()) throw InvalidInput(kObjectExpected);
  return context.send_json(
      200, signing_control(context.signing(), operation, body.get_object(), context.origin()));
}

}  // namespace

// A missing member and a null one both give "", so callers cannot tell them apart:
// {"certificateThumbprint": null} acts like {}. A string is returned without its quotes; other
// values go through json::to_text.
std::string member_text(const boost::json::object& body, std::string_view name) {
  const boost::json::value* value = body.if_contains(name);
  if (!value || value->is_null()) return {};
  if (value->is_string()) return std::string(value->get_string());
  return json::to_text(*value);
}

// Each branch fills the same status object, so the reply has one form for all operations. The
// origin is used by "pair" alone; the caller has to check it beforehand, as nothing here does.
boost::json::object signing_control(signing::SigningService& signing, std::string_view operation,
                                    const boost::json::object& body, const std::string& origin) {
  boost::json::object status;
  if (operation == "pair") {
    status = signing.pair(origin, member_text(body, "pairingToken"),
                          member_text(body, "certificateThumbprint"));
  } else if (operation == "settings") {
    status = signing.update_settings(body);
  } else if (operation == "pause") {
    const boost::json::value* enabled = body.if_contains("enabled");
    // Only a JSON boolean counts: 1 or "true" is refused before the service is called, so the
    // state stays as it was.
    if (!enabled || !enabled->is_bool()) throw InvalidInput(kEnabledRequired);
    status = signing.set_enabled(enabled->get_bool(), member_text(body, "certificateThumbprint"));
  } else {
    // The POST routes pass fixed names and never come here; the relay passes on the name it was
    // given and can.
    throw InvalidInput("Некорректная операция связи");
  }
  return boost::json::object{{"ok", true}, {"status", std::move(status)}};
}

http::Response get_signing_status(RouteContext& context) {
  if (!signing_origin_ok(context, OriginAbsence::allowed)) {
    return context.refuse(kSigningOnlyFromCabinet);
  }
  return context.send_json(
      200, boost::json::object{{"ok", true}, {"status", context.signing().status()}});
}

http::Response get_signing_certificates(RouteContext& context) {
  if (!signing_origin_ok(context, OriginAbsence::allowed)) {
    return context.refuse(kSigningOnlyFromCabinet);
  }
  return context.send_json(
      200, boost::json::object{{"ok", true}, {"certificates", context.signing().certificates()}});
}

// Pairing hands the origin to the service, so a request without one is refused here, while
// settings and pause accept it.
http::Response post_signing_pair(RouteContext& context) {
  return post_control(context, "pair", OriginAbsence::refused);
}

http::Response post_signing_settings(RouteContext& context) {
  return post_control(context, "settings", OriginAbsence::allowed);
}

http::Response post_signing_pause(RouteContext& context) {
  return post_control(context, "pause", OriginAbsence::allowed);
}

}  // namespace lumivexora::agent
