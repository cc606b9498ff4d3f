/*
 * Checks UTF-8 validation, repair, counting, decoding and conversion to UTF-16, above all on
 * damaged input. The shared rule is that an invalid byte is handled one at a time: it becomes one
 * replacement character and reading goes on at the next byte.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivexora {
namespace {

TEST(Utf8, SequenceLength_StrictAboutEveryMalformedForm) {
  // Length 0 marks an invalid sequence. Each text holds a single sequence, which is why is_valid
  // can be checked against the same column. The surrogate row would encode U+D800, and F4 90 80 80
  // would be U+110000, one past the last code point.
  const struct {
    const char* name;
    std::string text;
    size_t length;
  } cases[] = {
      {"ASCII", "A", 1},
      {"two bytes", "\xD0\x96", 2},
      {"three bytes", "\xE2\x82\xAC", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"last code point", "\xF4\x8F\xBF\xBF", 4},
      {"lone continuation byte", "\x80", 0},
      {"overlong two bytes", "\xC0\x80", 0},
      {"overlong three bytes", "\xE0\x80\x80", 0},
      {"overlong four bytes", "\xF0\x80\x80\x80", 0},
      {"surrogate", "\xED\xA0\x80", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lead byte F5", "\xF5\x80\x80\x80", 0},
      {"cut short by the end", "\xE2\x82", 0},
      {"continuation missing", "\xE2\x41\x41", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::sequence_length(c.text, 0), c.length) << c.name;
    EXPECT_EQ(utf8::is_valid(c.text), c.length != 0) << c.name;
  }
  // A position at the end of the text also gives 0 and must not read further.
  EXPECT_EQ(utf8::sequence_length("A", 1), 0u);
  EXPECT_TRUE(utf8::is_valid(""));
}

TEST(Utf8, WithReplacement_EachInvalidByteBecomesOneReplacement) {
  EXPECT_EQ(utf8::with_replacement("Ж\xFFЖ"), "Ж\xEF\xBF\xBDЖ");
  // A cut-off sequence gives one replacement for each of its two bytes, not one for the whole.
  EXPECT_EQ(utf8::with_replacement("a\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8::with_replacement("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8::with_replacement("Привет"), "Привет");
}

TEST(Utf8, LengthAndPrefix_CountCharactersNotBytes) {
  EXPECT_EQ(utf8::length("Привет, мир"), 11u);
  EXPECT_EQ(utf8::length("a\x80\x80"), 1u);  // continuation bytes never start a character
  EXPECT_EQ(utf8::length("\xFF\xFF"), 2u);   // stray lead bytes do
  EXPECT_EQ(utf8::prefix("Привет", 2), "Пр");
  EXPECT_EQ(utf8::prefix("Привет", 6), "Привет");
  // Asking for more characters than there are returns the whole text.
  EXPECT_EQ(utf8::prefix("Привет", 60), "Привет");
  EXPECT_EQ(utf8::prefix("ab", 0), "");
}

TEST(Utf8, Decode_AdvancesBySequenceAndReplacesInvalidBytes) {
  const std::string text = "A\xD0\x96\xF0\x9F\x98\x80\xFF";
  // decode moves this position itself: 0, 1, 3, 7, 8. It must step over an invalid byte too, or
  // the loop would never end.
  size_t at = 0;
  std::vector<char32_t> codes;
  while (at < text.size()) codes.push_back(utf8::decode(text, at));

  EXPECT_EQ(codes, (std::vector<char32_t>{U'A', U'Ж', U'\U0001F600', utf8::REPLACEMENT}));
  EXPECT_EQ(at, text.size());
}

TEST(Utf8, ToUtf16le_UnitsWithSurrogatePairs) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes, at which a plain literal would be cut.
  EXPECT_EQ(utf8::to_utf16le("A"), "A\0"s);
  EXPECT_EQ(utf8::to_utf16le("Ж€"), "\x16\x04\xAC\x20"s);
  // 1F600 - 10000 = F600; its upper ten bits, 3D, give D83D and its lower ten, 200, give DE00,
  // each written low byte first.
  EXPECT_EQ(utf8::to_utf16le("\xF0\x9F\x98\x80"), "\x3D\xD8\x00\xDE"s);
  EXPECT_EQ(utf8::to_utf16le(""), "");
}

TEST(Utf8, ToUtf16le_SequenceCutByTheEnd_NeverReadsPastTheInput) {
  // The bytes sit alone in a buffer of exactly their size, so a read past them is a heap
  // overflow under AddressSanitizer.
  const std::string bytes = "\xD0\x96\xF0\x9F";
  // A std::string keeps a terminator after its data, which could hide a read one byte too far; the
  // vector has none.
  const std::vector<char> buffer(bytes.begin(), bytes.end());

  const std::string units = utf8::to_utf16le(std::string_view(buffer.data(), buffer.size()));

  // The whole letter is converted, then F0 and 9F each become U+FFFD.
  EXPECT_EQ(units, std::string("\x16\x04\xFD\xFF\xFD\xFF", 6));
}

}  // namespace
}  // namespace lumivexora
