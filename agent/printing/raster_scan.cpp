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

#if defined(__GNUC__)
// 16 lanes at a time where the compiler has vector types (SSE2 on x86-64, NEON on arm64).
using Lanes = unsigned char __attribute__((vector_size(16)));

// Non-zero lanes where the byte is not uppercase hex.
Lanes invalid_lanes(const unsigned char* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  const Lanes from_0 = v - static_cast<unsigned char>('0');
  const Lanes from_a = v - static_cast<unsigned char>('A');
  return reinterpret_cast<Lanes>(from_0 > 9) & reinterpret_cast<Lanes>(from_a > 5);
}

bool none_set(Lanes lanes) {
  uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

// Precondition: size >= 16. Blocks of four vectors with one branch each, then single vectors,
// then one last vector ending at the end (it may overlap bytes already checked).
bool is_uppercase_hex_vectors(const unsigned char* data, size_t size) {
  constexpr size_t lanes = sizeof(Lanes);
  size_t i = 0;
  for (; i + 4 * lanes <= size; i += 4 * lanes) {
    const Lanes bad = invalid_lanes(data + i) | invalid_lanes(data + i + lanes) |
                      invalid_lanes(data + i + 2 * lanes) | invalid_lanes(data + i + 3 * lanes);
    if (!none_set(bad)) return false;
  }
  Lanes bad{};
  for (; i + lanes <= size; i += lanes) bad |= invalid_lanes(data + i);
  if (i < size) bad |= invalid_lanes(data + size - lanes);
  return none_set(bad);
}
#endif

}  // namespace

bool is_uppercase_hex_digit(unsigned char c) {
  return HEX_TABLE[c];
}

bool is_uppercase_hex(const unsigned char* data, size_t size) {
#if defined(__GNUC__)
  if (size >= sizeof(Lanes)) return is_uppercase_hex_vectors(data, size);
#endif
  // Word at a time for short runs and for compilers without vector types.
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
    if (invalid_bytes(load_word(data + i)) != 0) return false;
  }
  for (; i < size; ++i) {
    if (!HEX_TABLE[data[i]]) return false;
  }
  return true;
}

}  // namespace lumivexora::printing
