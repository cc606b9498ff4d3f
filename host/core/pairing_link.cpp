/*
 * Takes a link apart from left to right and gives back its token only when each part fits: the
 * characters first, then scheme, fragment, authority, path and the single query item.
 * Percent-decoding comes last, after the separators were looked for in the raw text, so an escaped
 * "&" or "=" does not split the query.
 */
#include "host/core/pairing_link.h"

#include <algorithm>
#include <cctype>

namespace host::core::pairing_link {
namespace {

// The casts are needed: std::tolower is undefined for a negative char value other than EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// What a strict reader of links accepts anywhere in one: visible ASCII, no blank, none of the
// characters a link must escape.
bool allowedInLink(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A cut-off escape such as "%4" at the end fails the whole text; it is not kept as plain
    // characters.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Runs on the decoded value, so the 64 counts characters after decoding: "%41" is one of them,
// "A".
bool isToken(std::string_view value) {
  return value.size() == 64 && std::all_of(value.begin(), value.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
         });
}

}  // namespace

std::optional<std::string> pairingToken(std::string_view link) {
  if (link.empty() || !std::all_of(link.begin(), link.end(), allowedInLink)) return std::nullopt;
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || !equalsIgnoringCase(link.substr(0, colon), "ostrivel")) {
    return std::nullopt;
  }
  std::string_view rest = link.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // Any fragment, even an empty one.
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
  // The whole authority: a user (even an empty one) or a port makes it more than the host.
  if (!equalsIgnoringCase(rest.substr(0, authorityEnd), "connect")) return std::nullopt;
  rest.remove_prefix(authorityEnd);
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view path = rest.substr(0, question);
  if (!path.empty() && path != "/") return std::nullopt;
  const std::string_view query = rest.substr(question + 1);
  // Exactly one item: "pairingToken=...&" has two.
  if (query.find('&') != std::string_view::npos) return std::nullopt;
  const std::size_t equals = query.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  // Only the first "=" divides; a later one stays in the value and fails isToken. The name is
  // decoded too, so "pairing%54oken" counts as "pairingToken".
  const auto name = percentDecoded(query.substr(0, equals));
  auto value = percentDecoded(query.substr(equals + 1));
  if (!name || *name != "pairingToken" || !value || !isToken(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> pairingToken(const std::vector<std::string>& links) {
  // Two links are refused even when they are equal, so none is picked by its place in the list.
  if (links.size() != 1) return std::nullopt;
  return pairingToken(links.front());
}

}  // namespace host::core::pairing_link
