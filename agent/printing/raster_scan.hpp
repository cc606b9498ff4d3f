#pragma once

#include <cstddef>

// Internal to the validators: the only place where raster bytes are read one by one.
namespace lumivexora::printing {

// True when every byte is "0" to "9" or "A" to "F"; true for an empty range.
bool is_uppercase_hex(const unsigned char* data, size_t size);

// True for the two bytes of one uppercase hexadecimal digit pair.
bool is_uppercase_hex_digit(unsigned char c);

}  // namespace lumivexora::printing
