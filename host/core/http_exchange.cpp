/*
 * Writes one HTTP request as text and reads one reply piece by piece. feed gathers bytes in
 * pending_; readHead takes whole heads off its front and settles how the body will end, then
 * readBody moves body bytes into body_. Progress is kept in the members between calls, so a reply
 * may be split at any byte. When the connection closes, end decides whether the reply is whole or
 * cut short.
 */
#include "host/core/http_exchange.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace host::core::http {
namespace {

constexpr std::size_t kMaximumHeadBytes = std::size_t{64} * 1024;
constexpr std::string_view kLineEnd = "\r\n";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits only, no sign: a length or a status.
std::optional<std::size_t> decimal(std::string_view text) {
  // Eighteen digits stay below the largest signed 64-bit number, so the cast to int64_t in
  // readHead keeps the value.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12a" would read as 12 without the
  // check on `end`.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::size_t> hexadecimal(std::string_view text) {
  // Fifteen hexadecimal digits stay below 2 to the power 60, which leaves room for the "+ 2" added
  // to a chunk's size in readBody.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string requestText(std::string_view method, std::string_view target, std::string_view host,
                        const Headers& headers, std::string_view body) {
  std::string text;
  text.reserve(256 + body.size());
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ").append(host);
  text.append(kLineEnd);
  for (const auto& [name, value] : headers) {
    text.append(name).append(": ").append(value).append(kLineEnd);
  }
  // A POST with an empty body still announces "Content-Length: 0".
  if (!body.empty() || method == "POST") {
    text.append("Content-Length: ").append(std::to_string(body.size())).append(kLineEnd);
  }
  text.append("Connection: close\r\n\r\n");
  text.append(body);
  return text;
}

// Returns false so that a reader can record the failure and leave in one statement. status_ and
// body_ keep what was read so far.
bool ReplyReader::fail(Failure failure) {
  failure_ = failure;
  pending_.clear();
  return false;
}

// False covers both success and failure; complete() and failure() tell them apart.
bool ReplyReader::feed(std::string_view bytes) {
  if (complete_ || failure_) return false;
  pending_.append(bytes);
  if (!headDone_ && !readHead()) return false;
  if (!headDone_) return true;
  return readBody();
}

void ReplyReader::end() {
  if (complete_ || failure_) return;
  if (!headDone_) {
    fail(Failure::cutShort);
    return;
  }
  // With neither chunks nor a length, the close itself marks the end of the body. In the other
  // cases a whole body would have set complete_ already.
  if (!chunked_ && !contentLength_) {
    complete_ = true;
    return;
  }
  fail(Failure::cutShort);
}

// Takes the head once it is whole (skipping interim 1xx heads); false when the answer failed.
bool ReplyReader::readHead() {
  while (!headDone_) {
    const std::size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (pending_.size() > kMaximumHeadBytes) return fail(Failure::tooLarge);
      // What arrived so far must still look like the start of an answer.
      const std::string_view start = std::string_view(pending_).substr(0, 5);
      // Only as many characters as have arrived are compared: "HT" passes and waits for more, "HX"
      // fails at once.
      if (start != std::string_view("HTTP/").substr(0, start.size())) {
        return fail(Failure::malformed);
      }
      return true;
    }
    // Checked again here because an oversized head can arrive with its end in a single feed, past
    // the check above.
    if (end > kMaximumHeadBytes) return fail(Failure::tooLarge);
    // A copy, because the views below point into it and the erase would invalidate views into
    // pending_.
    const std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);

    std::string_view rest(head);
    const std::size_t lineEnd = std::min(rest.find(kLineEnd), rest.size());
    const std::string_view statusLine = rest.substr(0, lineEnd);
    // The last line of the head has lost its line end to the cut above; the min calls keep that
    // case within the text.
    rest.remove_prefix(std::min(lineEnd + 2, rest.size()));
    // "HTTP/1.x NNN reason"
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.") || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' ')) {
      return fail(Failure::malformed);
    }
    // In "HTTP/1.1 200 OK" the status takes positions 9 to 11.
    const auto status = decimal(statusLine.substr(9, 3));
    if (!status || *status < 100) return fail(Failure::malformed);
    status_ = static_cast<int>(*status);

    // Cleared for each head, so that fields of an interim head do not carry over to the real one.
    chunked_ = false;
    contentLength_.reset();
    while (!rest.empty()) {
      const std::size_t at = std::min(rest.find(kLineEnd), rest.size());
      const std::string_view line = rest.substr(0, at);
      rest.remove_prefix(std::min(at + 2, rest.size()));
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return fail(Failure::malformed);
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = trimmed(line.substr(colon + 1));
      if (equalsIgnoringCase(name, "Content-Length")) {
        const auto length = decimal(value);
        // A repeated length is accepted when it agrees, and refused when it differs.
        if (!length || (contentLength_ && *contentLength_ != *length)) {
          return fail(Failure::malformed);
        }
        contentLength_ = length;
      } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        // Only the last coding decides: "gzip, chunked" passes, "chunked, gzip" fails.
        const std::size_t comma = value.rfind(',');
        const std::string_view last =
            trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
        chunked_ = equalsIgnoringCase(last, "chunked");
        if (!chunked_) return fail(Failure::malformed);
      }
    }
    // An interim answer (100 Continue): the real head follows.
    if (status_ >= 100 && status_ < 200) continue;
    headDone_ = true;
    // Chunks take precedence over a length when the head has both.
    if (chunked_) contentLength_.reset();
    // These statuses carry no body whatever their fields say; a length of 0 lets readBody finish
    // without waiting for the close.
    if (status_ == 204 || status_ == 304) {
      contentLength_ = 0;
      chunked_ = false;
    }
    if (contentLength_ && !limit_.admitsAnnounced(static_cast<std::int64_t>(*contentLength_))) {
      return fail(Failure::tooLarge);
    }
  }
  return true;
}

bool ReplyReader::readBody() {
  if (!chunked_) {
    // With a length of 10, 6 bytes held and 9 pending, 4 are taken; the clear below drops the
    // other 5.
    const std::size_t take = contentLength_
                                 ? std::min(pending_.size(), *contentLength_ - body_.size())
                                 : pending_.size();
    if (!limit_.admit(take)) return fail(Failure::tooLarge);
    body_.append(pending_, 0, take);
    pending_.clear();
    if (contentLength_ && body_.size() == *contentLength_) {
      complete_ = true;
      return false;
    }
    return true;
  }
  while (true) {
    if (trailers_) {
      // After the last chunk: trailer lines, if any, then an empty line.
      const std::size_t at = pending_.find(kLineEnd);
      if (at == std::string::npos) {
        if (pending_.size() > kMaximumHeadBytes) return fail(Failure::tooLarge);
        return true;
      }
      // A trailer line is discarded unread. After "0\r\n" the empty line is found at position 0
      // and ends the reply.
      pending_.erase(0, at + 2);
      if (at == 0) {
        complete_ = true;
        return false;
      }
      continue;
    }
    if (!chunkLeft_) {
      const std::size_t at = pending_.find(kLineEnd);
      if (at == std::string::npos) {
        if (pending_.size() > 1024) return fail(Failure::malformed);
        return true;
      }
      std::string_view line = std::string_view(pending_).substr(0, at);
      // Drops a chunk extension: "1A;x=y" leaves "1A", which is 26 bytes.
      line = trimmed(line.substr(0, line.find(';')));
      const auto size = hexadecimal(line);
      if (!size) return fail(Failure::malformed);
      pending_.erase(0, at + 2);
      if (*size == 0) {
        trailers_ = true;
        continue;
      }
      // The announced size is admitted before the chunk's bytes are gathered, and once per chunk:
      // chunkLeft_ stays set across feeds until the chunk is whole.
      if (!limit_.admit(*size)) return fail(Failure::tooLarge);
      chunkLeft_ = *size;
    }
    // The chunk's bytes, then its line end.
    if (pending_.size() < *chunkLeft_ + 2) return true;
    // The chunk and its two closing bytes are all here now: a size of 5 waited for 7. chunkLeft_
    // still holds the full size, as it is not counted down.
    if (pending_.compare(*chunkLeft_, 2, kLineEnd) != 0) return fail(Failure::malformed);
    body_.append(pending_, 0, *chunkLeft_);
    pending_.erase(0, *chunkLeft_ + 2);
    chunkLeft_.reset();
  }
}

}  // namespace host::core::http
