#include "agent/printing/raster_scan.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace lumivexora::printing {
namespace {

constexpr std::array<bool, 256> make_hex_table() {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'F'; ++c) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> HEX_TABLE = make_hex_table();

constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGH = 0x8080808080808080ULL;

uint64_t load_word(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each byte of the result is set where the byte is not uppercase hex. Range
// tests run on the low seven bits, where adding a per-byte constant below 0x80 never carries
// into the next byte; bytes of 0x80 and above are flagged separately.
uint64_t invalid_bytes(uint64_t word) {
  const uint64_t low7 = word & ~HIGH;
  const uint64_t at_least_0 = low7 + ONES * (0x80 - '0');
  const uint64_t above_9 = low7 + ONES * (0x7F - '9');
  const uint64_t at_least_a = low7 + ONES * (0x80 - 'A');
  const uint64_t above_f = low7 + ONES * (0x7F - 'F');
  const uint64_t valid = ((at_least_0 & ~above_9) | (at_least_a & ~above_f)) & HIGH;
  return (word & HIGH) | (valid ^ HIGH);
}

}  // namespace

bool is_uppercase_hex_digit(unsigned char c) {
  return HEX_TABLE[c];
}

bool is_uppercase_hex(const unsigned char* data, size_t size) {
  constexpr size_t block = 64;
  size_t i = 0;
  // Whole blocks without a branch per word; the first bad block ends the scan.
  for (; i + block <= size; i += block) {
    uint64_t bad = 0;
    for (size_t w = 0; w < block; w += sizeof(uint64_t))
      bad |= invalid_bytes(load_word(data + i + w));
    if (bad != 0) return false;
  }
  for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
    if (invalid_bytes(load_word(data + i)) != 0) return false;
  }
  for (; i < size; ++i) {
    if (!HEX_TABLE[data[i]]) return false;
  }
  return true;
}

}  // namespace lumivexora::printing
