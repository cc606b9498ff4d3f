/*
 * Runs the CPCL validator on fuzzer bytes and pins the opening and ending an accepted payload must
 * have.
 */
#include "fuzz/validator_fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::string_view_literals;
  return lumivexora::fuzz::run_validator(
      data, size, lumivexora::printing::validate_cpcl_payload,
      {"application/vnd.lumivexora.cpcl", "! 0 200 200 "sv, "\r\nFORM\r\nPRINT\r\n"sv});
}
