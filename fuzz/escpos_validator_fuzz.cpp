/*
 * Runs the ESC/POS validator on fuzzer bytes; the sv suffix keeps the opening's final zero byte
 * compared.
 */
#include "fuzz/validator_fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::string_view_literals;
  return lumivexora::fuzz::run_validator(
      data, size, lumivexora::printing::validate_escpos_payload,
      {"application/vnd.lumivexora.escpos", "\x1B@\x1Dv0\x00"sv, "\x0C"sv});
}
