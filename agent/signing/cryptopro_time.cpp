#include "agent/signing/cryptopro_time.hpp"

#include <cstdio>

#include "common/ascii.hpp"
#include "common/iso8601.hpp"

namespace lumivexora::signing {
namespace {

// Reads left to right; a failed read may leave the text part-consumed, which ends the parse.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  bool at_end() const { return rest_.empty(); }
  // True when at least one blank was skipped.
  bool skip_blanks() {
    const size_t before = rest_.size();
    while (!rest_.empty() && ascii::is_space(rest_.front())) rest_.remove_prefix(1);
    return rest_.size() < before;
  }
  bool take(std::string_view word) {
    if (!rest_.starts_with(word)) return false;
    rest_.remove_prefix(word.size());
    return true;
  }
  // Between `least` and `most` digits, as many as there are.
  bool number(size_t least, size_t most, int& value) {
    size_t count = 0;
    int v = 0;
    while (count < most && count < rest_.size() && ascii::is_digit(rest_[count])) {
      v = v * 10 + (rest_[count] - '0');
      ++count;
    }
    if (count < least) return false;
    rest_.remove_prefix(count);
    value = v;
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<double> parse_cryptopro_time(std::string_view text) {
  Reader r(text);
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  r.skip_blanks();
  if (!r.number(1, 2, day) || !r.take("/") || !r.number(1, 2, month) || !r.take("/") ||
      !r.number(4, 4, year) || !r.skip_blanks() || !r.number(1, 2, hour) || !r.take(":") ||
      !r.number(1, 2, minute) || !r.take(":") || !r.number(1, 2, second) || !r.skip_blanks() ||
      !r.take("UTC")) {
    return std::nullopt;
  }
  r.skip_blanks();
  if (!r.at_end()) return std::nullopt;
  // The same moment in ISO 8601, whose reader knows which days and times exist. Room for any
  // int in each field, as the compiler counts (the reader took at most four digits each).
  char iso[80];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute,
                second);
  return iso8601::parse(iso, iso8601::MissingZone::reject);
}

}  // namespace lumivexora::signing
