#include "agent/signing/signing_config.hpp"

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include "agent/signing/portal/answer_rules.hpp"

namespace lumivexora::signing {
namespace {

// A stored value read as the member's type; nullopt when it has another.
template <typename T>
std::optional<T> read_as(const boost::json::value& value);

template <>
std::optional<std::int64_t> read_as<std::int64_t>(const boost::json::value& value) {
  return integer_of(&value);
}

template <>
std::optional<bool> read_as<bool>(const boost::json::value& value) {
  if (!value.is_bool()) return std::nullopt;
  return value.get_bool();
}

template <>
std::optional<std::string> read_as<std::string>(const boost::json::value& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string(value.get_string());
}

template <>
std::optional<std::optional<std::string>> read_as<std::optional<std::string>>(
    const boost::json::value& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::nullopt;
  return std::optional<std::string>(std::string(value.get_string()));
}

boost::json::value json_of(std::int64_t value) {
  return value;
}
boost::json::value json_of(bool value) {
  return value;
}
boost::json::value json_of(const std::string& value) {
  return boost::json::string(value);
}
boost::json::value json_of(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return boost::json::string(*value);
}

// One member of the file and its field.
struct Member {
  std::string_view name;
  // The field's value as JSON; nullopt when it holds none.
  std::optional<boost::json::value> (*get)(const SigningConfig& config);
  // Sets the field from a stored value; false (the field unchanged) when the value has another
  // type.
  bool (*take)(SigningConfig& config, const boost::json::value& value);
};

template <auto Field>
constexpr Member member(std::string_view name) {
  using Value =
      typename std::remove_reference_t<decltype(std::declval<SigningConfig&>().*Field)>::value_type;
  return {name,
          [](const SigningConfig& config) -> std::optional<boost::json::value> {
            const auto& field = config.*Field;
            if (!field) return std::nullopt;
            return json_of(*field);
          },
          [](SigningConfig& config, const boost::json::value& value) {
            auto read = read_as<Value>(value);
            if (!read) return false;
            config.*Field = std::move(*read);
            return true;
          }};
}

// In the order members the file did not hold yet are appended: the agent's own after a pairing,
// then what polls and the owner's changes add.
constexpr std::array kMembers = {
    member<&SigningConfig::organizationId>("organizationId"),
    member<&SigningConfig::organizationName>("organizationName"),
    member<&SigningConfig::actorName>("actorName"),
    member<&SigningConfig::inn>("inn"),
    member<&SigningConfig::environment>("environment"),
    member<&SigningConfig::certificateThumbprint>("certificateThumbprint"),
    member<&SigningConfig::origin>("origin"),
    member<&SigningConfig::enabled>("enabled"),
    member<&SigningConfig::suspended>("suspended"),
    member<&SigningConfig::autoSign>("autoSign"),
    member<&SigningConfig::renewTrueApi>("renewTrueApi"),
    member<&SigningConfig::renewSuz>("renewSuz"),
    member<&SigningConfig::autoPrepareFbs>("autoPrepareFbs"),
    member<&SigningConfig::fiasId>("fiasId"),
    member<&SigningConfig::kpp>("kpp"),
    member<&SigningConfig::signingEnabled>("signingEnabled"),
    member<&SigningConfig::controlRevision>("controlRevision"),
};

const Member* find_member(std::string_view name) {
  for (const Member& m : kMembers) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

}  // namespace

SigningConfig SigningConfig::from_json(const boost::json::object& object) {
  SigningConfig config;
  config.stored_ = object;
  for (const Member& m : kMembers) {
    if (const auto* value = object.if_contains(m.name)) m.take(config, *value);
  }
  return config;
}

boost::json::object SigningConfig::to_json() const {
  boost::json::object out;
  out.reserve(stored_.size() + kMembers.size());
  for (const auto& stored : stored_) {
    const Member* known = find_member(stored.key());
    if (auto value = known ? known->get(*this) : std::nullopt) {
      out.emplace(stored.key(), std::move(*value));
      continue;
    }
    // A member the agent does not know, or a value it cannot read, stays as it was; a value it
    // could read was cleared.
    SigningConfig scratch;
    if (!known || !known->take(scratch, stored.value())) out.emplace(stored.key(), stored.value());
  }
  for (const Member& m : kMembers) {
    if (stored_.contains(m.name)) continue;
    if (auto value = m.get(*this)) out.emplace(m.name, std::move(*value));
  }
  return out;
}

Settings SigningConfig::settings() const {
  Settings s;
  s.autoSign = autoSign.value_or(false);
  s.renewTrueApi = renewTrueApi.value_or(false);
  s.renewSuz = renewSuz.value_or(false);
  s.autoPrepareFbs = autoPrepareFbs.value_or(false);
  s.fiasId = text_of(fiasId);
  s.kpp = text_of(kpp);
  return s;
}

void SigningConfig::apply(const Settings& settings) {
  autoSign = settings.autoSign;
  renewTrueApi = settings.renewTrueApi;
  renewSuz = settings.renewSuz;
  autoPrepareFbs = settings.autoPrepareFbs;
  fiasId.emplace(settings.fiasId);
  kpp.emplace(settings.kpp);
}

std::optional<std::string> text_of(const NullableText& member) {
  if (!member || !*member || (*member)->empty()) return std::nullopt;
  return **member;
}

}  // namespace lumivexora::signing
