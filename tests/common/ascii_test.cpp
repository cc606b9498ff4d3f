/*
 * Pins down the byte-level text helpers: character classes, alphabets, trimming, case, decimal
 * parsing and line splitting. Two rules run through the tests: bytes outside ASCII are neither
 * classed nor altered, and a refused number leaves the caller's variable as it was.
 */
#include "common/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivexora {
namespace {

TEST(Ascii, CharacterClasses_OnlyAsciiBytesQualify) {
  // The counter is an int because a char could not count to 256. Where char is signed, the cast
  // turns 128 to 255 into negative values, which the classifiers must also take.
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool digit = byte >= '0' && byte <= '9';
    const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    const bool hex = digit || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
    EXPECT_EQ(ascii::is_digit(c), digit) << byte;
    EXPECT_EQ(ascii::is_letter(c), letter) << byte;
    EXPECT_EQ(ascii::is_hex_digit(c), hex) << byte;
    EXPECT_EQ(ascii::is_space(c), std::string_view(" \t\n\r\f\v").find(c) != std::string::npos)
        << byte;
  }
  EXPECT_EQ(ascii::hex_value('0'), 0);
  EXPECT_EQ(ascii::hex_value('a'), 10);
  EXPECT_EQ(ascii::hex_value('F'), 15);
  EXPECT_EQ(ascii::hex_value('g'), -1);
  EXPECT_EQ(ascii::hex_digit_upper(0xA), 'A');
}

TEST(Ascii, Base64urlAlphabet_LettersDigitsDashAndUnderscore) {
  EXPECT_TRUE(ascii::is_base64url("AZaz09-_"));
  EXPECT_TRUE(ascii::is_base64url(""));
  for (const char* text : {"a b", "a+b", "a/b", "a=", "Ж", "a.b"}) {
    EXPECT_FALSE(ascii::is_base64url(text)) << text;
  }
}

TEST(Ascii, TrimAndLower_TouchOnlyAscii) {
  EXPECT_EQ(ascii::trim(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(ascii::trim("   "), "");
  EXPECT_EQ(ascii::trim("\xC2\xA0x"), "\xC2\xA0x");  // a no-break space is not ASCII white space
  EXPECT_EQ(ascii::to_lower("LocalHost:8080 ЖЖ"), "localhost:8080 ЖЖ");
  // The explicit length is needed: the literal starts with a NUL, so without it the string would
  // be empty.
  EXPECT_EQ(ascii::hex_lower(std::string("\x00\xAB\xff", 3)), "00abff");
}

TEST(Ascii, ParseDecimal_DigitsOnlyWithinRange) {
  // The long rows sit on either side of the 64-bit limit: 2^64 - 1 is read, and one more is
  // refused instead of wrapping to 0.
  const struct {
    const char* text;
    bool ok;
    unsigned long long value;
  } cases[] = {
      {"0", true, 0},
      {"43127", true, 43127},
      {"18446744073709551615", true, 18446744073709551615ULL},
      {"18446744073709551616", false, 7},
      {"", false, 7},
      {"+1", false, 7},
      {" 1", false, 7},
      {"1 ", false, 7},
      {"0x10", false, 7},
  };
  for (const auto& c : cases) {
    // 7 is a marker. Rows that must fail expect it back, which proves the output was not written.
    unsigned long long value = 7;
    EXPECT_EQ(ascii::parse_decimal(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(Ascii, Lines_SplitAtLineFeedWithoutCarriageReturns) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(ascii::lines("a\r\nb\nc"), (Lines{"a", "b", "c"}));
  // The final line feed ends a line and does not open an empty one, while the blank line in the
  // middle is kept.
  EXPECT_EQ(ascii::lines("a\n\nb\n"), (Lines{"a", "", "b"}));
  // Only the carriage return at the end of a line goes; the inner one stays.
  EXPECT_EQ(ascii::lines("a\rb\r"), (Lines{"a\rb"}));
  EXPECT_EQ(ascii::lines(""), Lines{});
  EXPECT_EQ(ascii::lines("\n"), (Lines{""}));
}

}  // namespace
}  // namespace lumivexora
