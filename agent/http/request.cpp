/*
 * Answers questions about a parsed request head and reads the body on demand. The head helpers
 * look only at target and headers, while read_body pulls bytes from the source given to
 * set_body_source and marks the body as read. The size to read comes from the caller, not from
 * Content-Length.
 */
#include "agent/http/request.hpp"

#include <boost/beast/core/string.hpp>

#include "common/ascii.hpp"

namespace lumivexora::http {

std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  std::string_view t = target;
  const size_t q = t.find('?');
  // Only the first "?" divides: "/a?b?c" gives "b?c".
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

const std::string* Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (boost::beast::iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::string media_type(const Request& request) {
  const std::string* value = request.header("Content-Type");
  if (!value) return "text/plain";
  std::string_view type = *value;
  // "Text/HTML; charset=utf-8" ends as "text/html"; without a ";" find returns npos and the whole
  // value is taken.
  type = ascii::trim(type.substr(0, type.find(';')));
  if (type.find('/') == std::string_view::npos) return "text/plain";
  return ascii::to_lower(type);
}

std::optional<unsigned long long> content_length(const Request& request) {
  const std::string* value = request.header("Content-Length");
  if (!value) return 0;
  // Two different lengths leave the body's end unknown.
  for (const auto& h : request.headers) {
    // Compared as text: "5" sent twice is accepted, "5" and "05" are not.
    if (boost::beast::iequals(h.name, "Content-Length") && h.value != *value) return std::nullopt;
  }
  unsigned long long length = 0;
  if (!ascii::parse_decimal(ascii::trim(*value), length)) return std::nullopt;
  return length;
}

ByteBuffer Request::read_body(size_t size) {
  ByteBuffer buffer(size);
  // Set before reading, so a body lost halfway also counts as read.
  body_read_ = true;
  if (size > 0) {
    if (!body_) throw ConnectionLost("request has no body source");
    body_->read_exact(buffer.data(), size);
  }
  return buffer;
}

}  // namespace lumivexora::http
