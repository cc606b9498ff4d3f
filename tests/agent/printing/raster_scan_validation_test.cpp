#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/printing/raster_scan.hpp"

namespace lumivexora::printing {
namespace {

bool is_hex_digit_by_definition(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Exactly sized, so that AddressSanitizer sees any read past the end.
bool scan(const std::string& bytes) {
  auto exact = std::make_unique<unsigned char[]>(bytes.size() + (bytes.empty() ? 1 : 0));
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return is_uppercase_hex(exact.get(), bytes.size());
}

std::string valid_hex(size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += "0123456789ABCDEF"[i % 16];
  return text;
}

// Lengths cover every path of the scan: vectors, words and the byte-wise tail.
TEST(IsUppercaseHex, OneBadByteAtAnyPosition_Found) {
  for (size_t length = 0; length <= 200; ++length) {
    const std::string valid = valid_hex(length);
    ASSERT_TRUE(scan(valid)) << length;
    for (size_t at = 0; at < length; ++at) {
      for (char bad : {'/', ':', '@', 'G', 'a', 'f', '\0', '\r', '\x80', '\xB0', '\xC1', '\xFF'}) {
        std::string text = valid;
        text[at] = bad;

        ASSERT_FALSE(scan(text)) << "length " << length << " at " << at << " byte " << int(bad);
      }
    }
  }
}

TEST(IsUppercaseHex, EveryByteValue_ClassifiedInEachScanPhase) {
  for (int value = 0; value < 256; ++value) {
    // Blocks of four vectors, single vectors, the overlapping last vector, words, bytes.
    for (auto [length, at] :
         {std::pair<size_t, size_t>{128, 77}, {40, 37}, {72, 69}, {12, 9}, {5, 2}}) {
      std::string text = valid_hex(length);
      text[at] = char(value);

      EXPECT_EQ(scan(text), is_hex_digit_by_definition(value)) << value << " in " << length;
    }
    EXPECT_EQ(is_uppercase_hex_digit(static_cast<unsigned char>(value)),
              is_hex_digit_by_definition(value));
  }
}

}  // namespace
}  // namespace lumivexora::printing
