#include "agent/signing/settings.hpp"

#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/ascii.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kInvalidSettings[] = "Некорректные функции агента";
constexpr char kPreparationNeedsPlace[] =
    "Для подготовки документов нужны автоподписание и место деятельности";

// Its size is also the member count validate_settings compares with, so a new setting needs an
// entry here as well as in to_json and both readers.
constexpr std::array<std::string_view, 6> kMembers = {"autoSign",       "renewTrueApi", "renewSuz",
                                                      "autoPrepareFbs", "fiasId",       "kpp"};

// " 77 " gives "77"; a text of blanks alone gives no value, as null does.
std::optional<std::string> normalised_text(const boost::json::value& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string_view trimmed = ascii::trim(v.get_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_fias_id(const std::optional<std::string>& id) {
  if (!id || id->size() != 36) return false;
  return std::all_of(id->begin(), id->end(),
                     [](char c) { return ascii::is_hex_digit(c) || c == '-'; });
}

boost::json::value text_or_null(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return boost::json::string(*s);
}

}  // namespace

boost::json::object Settings::to_json() const {
  boost::json::object out;
  out["autoSign"] = autoSign;
  out["renewTrueApi"] = renewTrueApi;
  out["renewSuz"] = renewSuz;
  out["autoPrepareFbs"] = autoPrepareFbs;
  out["fiasId"] = text_or_null(fiasId);
  out["kpp"] = text_or_null(kpp);
  return out;
}

// The checks run from shape to names to types, so the at() and get_bool() calls further down
// cannot fail.
Settings validate_settings(const boost::json::value& value) {
  const auto* object = value.if_object();
  if (!object || object->size() != kMembers.size()) {
    throw SigningError(kInvalidSettings, SigningCode::invalid_control);
  }
  // Keys in an object are unique, so six members with all six names found leave no room for an
  // unknown one.
  for (const auto name : kMembers) {
    if (!object->contains(name)) throw SigningError(kInvalidSettings, SigningCode::invalid_control);
  }
  for (const auto flag : SETTINGS_FLAGS) {
    if (!object->at(flag).is_bool())
      throw SigningError(kInvalidSettings, SigningCode::invalid_control);
  }
  // Needed before normalised_text, which would quietly turn a number into an absent text.
  for (const auto name : {"fiasId", "kpp"}) {
    const auto& v = object->at(name);
    if (!v.is_null() && !v.is_string()) {
      throw SigningError(kInvalidSettings, SigningCode::invalid_control);
    }
  }

  Settings s;
  s.autoSign = object->at("autoSign").get_bool();
  s.renewTrueApi = object->at("renewTrueApi").get_bool();
  s.renewSuz = object->at("renewSuz").get_bool();
  s.autoPrepareFbs = object->at("autoPrepareFbs").get_bool();
  s.fiasId = normalised_text(object->at("fiasId"));
  s.kpp = normalised_text(object->at("kpp"));
  // Tested on the trimmed id. With autoPrepareFbs on, a valid fiasId is still refused if autoSign
  // is off; with it off, the form of fiasId does not matter.
  if (s.autoPrepareFbs && (!s.autoSign || !is_fias_id(s.fiasId))) {
    throw SigningError(kPreparationNeedsPlace, SigningCode::invalid_control);
  }
  return s;
}

}  // namespace lumivexora::signing
