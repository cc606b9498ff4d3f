/*
 * Runs the TSPL validator on fuzzer bytes; an accepted payload must end in a single-copy print
 * command.
 */
#include "fuzz/validator_fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::string_view_literals;
  return lumivexora::fuzz::run_validator(
      data, size, lumivexora::printing::validate_tspl_payload,
      {"application/vnd.lumivexora.tspl", "SIZE "sv, "\r\nPRINT 1,1\r\n"sv});
}
