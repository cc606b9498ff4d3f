/*
 * Checks identifiers from start to end and throws InvalidInput with a message for the kind of
 * value; job and run ids share one pattern. job_key only lowers the case and checks nothing.
 */
#include "agent/printing/job_ids.hpp"

#include "agent/errors.hpp"
#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace lumivexora::printing {
namespace {

bool matches_job_id_pattern(std::string_view value) {
  // 36 is 8 + 1 + 27 and 49 is 8 + 1 + 40. The size test comes first, so value[8] exists.
  if (value.size() < 36 || value.size() > 49 || value[8] != '-') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!ascii::is_hex_digit(value[i])) return false;
  }
  for (size_t i = 9; i < value.size(); ++i) {
    if (!ascii::is_hex_digit(value[i]) && value[i] != '-') return false;
  }
  return true;
}

bool matches_printer_pattern(std::string_view value) {
  if (value.empty() || !utf8::is_valid(value)) return false;
  for (const char c : value) {
    // Where char is signed, bytes of non-ASCII letters are negative and would pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '#') return false;
  }
  return utf8::length(value) <= 128;
}

}  // namespace

void validate_job_id(std::string_view job_id) {
  if (!matches_job_id_pattern(job_id)) throw agent::InvalidInput("Некорректный номер задания");
}

void validate_run_id(std::string_view run_id) {
  if (!matches_job_id_pattern(run_id)) throw agent::InvalidInput("Некорректный номер набора");
}

void validate_printer_name(std::string_view printer) {
  if (!matches_printer_pattern(printer)) throw agent::InvalidInput("Некорректный принтер");
}

std::string job_key(std::string_view job_id) {
  return ascii::to_lower(job_id);
}

}  // namespace lumivexora::printing
