#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivexora::http {

// A request body in one buffer of exactly its length, never zero-filled first.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t size) : data_(new std::byte[size]), size_(size) {}
  std::byte* data() { return data_.get(); }
  const std::byte* data() const { return data_.get(); }
  size_t size() const { return size_; }
  std::span<const std::byte> bytes() const { return {data_.get(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  std::unique_ptr<std::byte[]> data_;
  size_t size_ = 0;
};

// The client went away or stopped sending before the announced body arrived; the connection is
// dropped without an answer.
struct ConnectionLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where the body bytes come from: the connection, after the head.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills exactly `size` bytes. Throws ConnectionLost.
  virtual void read_exact(std::byte* destination, size_t size) = 0;
};

struct Header {
  std::string name;
  std::string value;
};

// One parsed request head; the body is read on demand, only by the route that wants it.
class Request {
 public:
  std::string method;
  std::string target;        // as sent: path and query
  std::string request_line;  // for the request log
  std::vector<Header> headers;
  std::string client_address;

  // The target before "?", and after it (empty when there is none).
  std::string_view path() const;
  std::string_view query() const;
  // The first header of that name (letter case ignored), nullptr when absent.
  const std::string* header(std::string_view name) const;

  // Reads exactly `size` body bytes into one new buffer. Throws ConnectionLost.
  ByteBuffer read_body(size_t size);

  void set_body_source(BodySource* source) { body_ = source; }
  // Whether a route has read the body.
  bool body_read() const { return body_read_; }

 private:
  BodySource* body_ = nullptr;
  bool body_read_ = false;
};

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
};

// The media type of Content-Type: lower case, parameters dropped; "text/plain" when the header is
// missing or names no type.
std::string media_type(const Request& request);

// Content-Length as a number: a missing header counts as 0; nullopt when the value is not a
// decimal integer, or when the header is repeated with another value.
std::optional<unsigned long long> content_length(const Request& request);

}  // namespace lumivexora::http
