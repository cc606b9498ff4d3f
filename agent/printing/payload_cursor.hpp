#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "agent/printing/payload_validation.hpp"

// Internal to the validators: a read-only position in a payload. Every read is bounded by the
// payload's end; a failed match consumes nothing.
namespace lumivexora::printing {

class PayloadCursor {
 public:
  explicit PayloadCursor(PayloadView payload)
      : data_(reinterpret_cast<const unsigned char*>(payload.data())), size_(payload.size()) {}

  size_t offset() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool at_end() const { return pos_ == size_; }
  const unsigned char* here() const { return data_ + pos_; }

  // Precondition: count <= remaining().
  void skip(size_t count) { pos_ += count; }

  bool starts_with(std::string_view text) const {
    return text.size() <= remaining() && std::memcmp(here(), text.data(), text.size()) == 0;
  }

  bool literal(std::string_view text) {
    if (!starts_with(text)) return false;
    pos_ += text.size();
    return true;
  }

  // A run of min_count to max_count ASCII digits (leading zeros allowed). A longer run matches
  // its first max_count digits, so the literal expected next fails on the extra digit.
  bool digits(int min_count, int max_count, uint64_t& value) {
    uint64_t result = 0;
    int count = 0;
    while (count < max_count && static_cast<size_t>(count) < remaining() &&
           is_digit(data_[pos_ + count])) {
      result = result * 10 + (data_[pos_ + count] - '0');
      ++count;
    }
    if (count < min_count) return false;
    pos_ += count;
    value = result;
    return true;
  }

  // One or more digits, optionally "." and one or two digits, read as a double. The digit run
  // is unbounded, so the integer part saturates far above every accepted range instead of
  // overflowing; below the cap the result equals the correctly rounded decimal value.
  bool decimal(double& value) {
    constexpr uint64_t cap = 1'000'000'000'000;
    size_t at = pos_;
    uint64_t mantissa = 0;
    while (at < size_ && is_digit(data_[at])) {
      mantissa = mantissa < cap ? mantissa * 10 + (data_[at] - '0') : cap;
      ++at;
    }
    if (at == pos_) return false;
    int fraction_digits = 0;
    if (at + 1 < size_ && data_[at] == '.' && is_digit(data_[at + 1])) {
      ++at;
      while (fraction_digits < 2 && at < size_ && is_digit(data_[at])) {
        mantissa = mantissa * 10 + (data_[at] - '0');
        ++at;
        ++fraction_digits;
      }
    }
    constexpr double scale[] = {1.0, 10.0, 100.0};
    value = static_cast<double>(mantissa) / scale[fraction_digits];
    pos_ = at;
    return true;
  }

  // One byte within [low, high].
  bool byte_in(char low, char high, unsigned char& out) {
    if (at_end() || data_[pos_] < static_cast<unsigned char>(low) ||
        data_[pos_] > static_cast<unsigned char>(high)) {
      return false;
    }
    out = data_[pos_++];
    return true;
  }

  // Little-endian unsigned 16-bit value; precondition: remaining() >= 2.
  uint16_t le16() {
    uint16_t value = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return value;
  }

 private:
  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace lumivexora::printing
