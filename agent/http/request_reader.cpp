#include "agent/http/request_reader.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstring>
#include <limits>
#include <string_view>

namespace lumivexora::http {
namespace {

namespace beast = boost::beast;
using Parser = beast::http::request_parser<beast::http::empty_body>;

constexpr std::string_view kContentLength = "Content-Length";
// What a refused Content-Length is called while the parser reads the head again.
constexpr std::string_view kRefusedLength = "X-Refused-Content-Length";
constexpr size_t kReadChunk = 4096;

// Where the head ends: after the first empty line (CRLF or a bare LF, which the parser then
// refuses). npos while it has not arrived; `from` is where the previous search stopped.
size_t head_end(std::string_view data, size_t from) {
  from = from < 3 ? 0 : from - 3;
  for (size_t i = data.find('\n', from); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// The head with every Content-Length field renamed, for the parser to read after it refused a
// value ("-5", "0x10", "+5") or two different ones: the route then judges the header as sent.
std::string rename_content_length(std::string_view head) {
  std::string out;
  out.reserve(head.size() + 32);
  bool first = true;
  while (!head.empty()) {
    const size_t end = head.find('\n');
    std::string_view line = head.substr(0, end == std::string_view::npos ? head.size() : end + 1);
    head.remove_prefix(line.size());
    const size_t colon = line.find(':');
    if (!first && colon != std::string_view::npos &&
        beast::iequals(line.substr(0, colon), kContentLength)) {
      out += kRefusedLength;
      line.remove_prefix(colon);
    }
    out += line;
    first = false;
  }
  return out;
}

void configure(Parser& parser, size_t header_limit) {
  parser.header_limit(static_cast<std::uint32_t>(header_limit));
  // Body sizes are each route's own rule; the parser must not judge them.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(false);
}

}  // namespace

HeadStatus RequestReader::read_head(Request& request) {
  std::optional<Clock::time_point> head_due;
  size_t searched = 0;
  for (;;) {
    const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (const size_t end = head_end(data, searched); end != std::string_view::npos) {
      return parse_head(end, request);
    }
    searched = data.size();
    if (data.size() >= limits_.max_header_bytes) return HeadStatus::too_large;
    auto deadline = Clock::now() + limits_.idle_timeout;
    if (head_due) deadline = std::min(deadline, *head_due);
    const auto space = buffer_.prepare(kReadChunk);
    const ReadResult read =
        read_some_until(socket_, static_cast<std::byte*>(space.data()), space.size(), deadline);
    if (read.status == ReadStatus::timed_out) return HeadStatus::timed_out;
    if (read.status != ReadStatus::data) return HeadStatus::ended;
    buffer_.commit(read.size);
    // The deadline runs from the first byte: a connection opened ahead of its request (as
    // browsers do) only has the idle time-out.
    if (!head_due) head_due = Clock::now() + limits_.head_deadline;
  }
}

HeadStatus RequestReader::parse_head(size_t head_size, Request& request) {
  const std::string_view head(static_cast<const char*>(buffer_.data().data()), head_size);
  std::optional<Parser> parser(std::in_place);
  configure(*parser, limits_.max_header_bytes);
  boost::system::error_code ec;
  parser->put(boost::asio::buffer(head.data(), head.size()), ec);
  if (ec == beast::http::error::bad_content_length ||
      ec == beast::http::error::multiple_content_length) {
    const std::string renamed = rename_content_length(head);
    parser.emplace();
    configure(*parser, limits_.max_header_bytes);
    ec = {};
    parser->put(boost::asio::buffer(renamed), ec);
    length_refused_ = true;
  }
  if (ec || !parser->is_header_done()) return HeadStatus::malformed;
  buffer_.consume(head_size);

  const auto& message = parser->get();
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.request_line = request.method + " " + request.target + " HTTP/" +
                         std::to_string(message.version() / 10) + "." +
                         std::to_string(message.version() % 10);
  for (const auto& field : message) {
    std::string name(field.name_string());
    if (length_refused_ && name == kRefusedLength) name = kContentLength;
    request.headers.push_back({std::move(name), std::string(field.value())});
  }
  if (!length_refused_) {
    if (const auto length = parser->content_length()) announced_ = *length;
  }
  return HeadStatus::complete;
}

std::string RequestReader::first_line() const {
  const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  return std::string(data.substr(0, std::min(data.find("\r\n"), size_t{200})));
}

void RequestReader::read_exact(std::byte* destination, size_t size) {
  const auto started = body_started_.value_or(Clock::now());
  body_started_ = started;
  const size_t from_buffer = std::min(size, buffer_.size());
  if (from_buffer > 0) {
    std::memcpy(destination, buffer_.data().data(), from_buffer);
    buffer_.consume(from_buffer);
  }
  body_received_ += from_buffer;
  size_t done = from_buffer;
  const auto rate = std::max<size_t>(limits_.min_body_bytes_per_second, 1);
  while (done < size) {
    // The next byte is due when the bytes so far, at the minimum rate, have used up their time.
    const auto due =
        started + limits_.body_grace + std::chrono::microseconds(body_received_ * 1'000'000 / rate);
    const auto deadline = std::min(Clock::now() + limits_.idle_timeout, due);
    const ReadResult read = read_some_until(socket_, destination + done, size - done, deadline);
    if (read.status == ReadStatus::data) {
      done += read.size;
      body_received_ += read.size;
      continue;
    }
    if (read.status == ReadStatus::timed_out) {
      throw ConnectionLost(deadline == due ? "request body slower than " + std::to_string(rate) +
                                                 " bytes per second"
                                           : "request body stalled");
    }
    throw ConnectionLost(read.status == ReadStatus::end
                             ? "request body incomplete: end of stream"
                             : "request body incomplete: " + read.error.message());
  }
}

}  // namespace lumivexora::http
