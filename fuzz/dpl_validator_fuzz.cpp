/*
 * Runs the DPL validator on fuzzer bytes; an accepted payload must open with one fixed command
 * sequence and close with another.
 */
#include "fuzz/validator_fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::string_view_literals;
  return lumivexora::fuzz::run_validator(
      data, size, lumivexora::printing::validate_dpl_payload,
      {"application/vnd.lumivexora.dpl", "\x02xAGLUMIVEXORA\r\x02IAAFLUMIVEXORA\r80"sv,
       "\x02xAGLUMIVEXORA\r\x02zA"sv});
}
