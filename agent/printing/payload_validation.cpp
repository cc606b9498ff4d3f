/*
 * Ties a media type to its printer language through one constant table: the lookup finds the row,
 * and that row's validator passes or throws. The format handed back refers into the table itself,
 * so callers may keep the reference.
 */
#include "agent/printing/payload_validation.hpp"

#include <string>

#include "agent/errors.hpp"
#include "agent/printing/label_rules.hpp"

namespace lumivexora::printing {

// The sweep of leftover payload files matches these suffixes too, so dropping a row also stops its
// old files from being recognised.
const std::array<PrintFormat, 6> PRINT_FORMATS = {{
    {"application/vnd.lumivexora.tspl", "tspl-raster-v2", ".tspl", &validate_tspl_payload},
    {"application/vnd.lumivexora.zpl", "zpl-raster-v1", ".zpl", &validate_zpl_payload},
    {"application/vnd.lumivexora.epl", "epl-raster-v1", ".epl", &validate_epl_payload},
    {"application/vnd.lumivexora.dpl", "dpl-raster-v1", ".dpl", &validate_dpl_payload},
    {"application/vnd.lumivexora.cpcl", "cpcl-raster-v1", ".cpcl", &validate_cpcl_payload},
    {"application/vnd.lumivexora.escpos", "escpos-raster-v1", ".escpos", &validate_escpos_payload},
}};

void refuse(std::string_view message) {
  throw agent::InvalidInput(std::string(message));
}

const PrintFormat* find_print_format(std::string_view media_type) {
  for (const PrintFormat& format : PRINT_FORMATS) {
    if (format.media_type == media_type) return &format;
  }
  return nullptr;
}

const PrintFormat& validate_print_payload(PayloadView payload, std::string_view media_type) {
  const PrintFormat* format = find_print_format(media_type);
  // refuse() never returns, so `format` is not null below.
  if (format == nullptr) refuse("Формат цифрового задания не поддерживается");
  format->validate(payload);
  return *format;
}

}  // namespace lumivexora::printing
