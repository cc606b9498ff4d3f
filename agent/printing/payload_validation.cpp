/*
 * Ties each media type to its validator and label reader through one constant table, which the
 * lookups scan in order; refusals leave as exceptions, so a returned reference means the format's
 * function finished without throwing.
 */
#include "agent/printing/payload_validation.hpp"

#include <string>

#include "agent/errors.hpp"
#include "agent/printing/label_rules.hpp"

namespace lumivexora::printing {

// A hex escape swallows every hex digit after it: "\x02xAG" is the four bytes 02, x, A, G only
// because x is not one. Entries without a seventh value get an empty earlier_format_id.
const std::array<PrintFormat, 6> PRINT_FORMATS = {{
    {"application/vnd.lumivexora.tspl", "tspl-raster-v2", ".tspl", &validate_tspl_payload,
     &read_tspl_labels, "SIZE ", "tspl-raster-v1"},
    {"application/vnd.lumivexora.zpl", "zpl-raster-v1", ".zpl", &validate_zpl_payload,
     &read_zpl_labels, "^XA"},
    {"application/vnd.lumivexora.epl", "epl-raster-v1", ".epl", &validate_epl_payload,
     &read_epl_labels, "N\r\n"},
    {"application/vnd.lumivexora.dpl", "dpl-raster-v1", ".dpl", &validate_dpl_payload,
     &read_dpl_labels, "\x02xAG"},
    {"application/vnd.lumivexora.cpcl", "cpcl-raster-v1", ".cpcl", &validate_cpcl_payload,
     &read_cpcl_labels, "! 0 "},
    {"application/vnd.lumivexora.escpos", "escpos-raster-v1", ".escpos", &validate_escpos_payload,
     &read_escpos_labels, "\x1B@\x1Dv0"},
}};

// Must not return: callers dereference their format pointer right after the null check that leads
// here.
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
  if (format == nullptr) refuse("Формат цифрового задания не поддерживается");
  // The declared media type alone picks the validator; the leading bytes are not consulted to
  // correct it.
  format->validate(payload);
  return *format;
}

// Recognises the start only and validates nothing. A payload shorter than a format's leading bytes
// cannot match it: "^X" is not taken for "^XA".
const PrintFormat* format_of_payload(PayloadView payload) {
  const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
  for (const PrintFormat& format : PRINT_FORMATS) {
    if (bytes.starts_with(format.leading_bytes)) return &format;
  }
  return nullptr;
}

const PrintFormat& read_print_labels(PayloadView payload, std::string_view media_type,
                                     RasterSink& sink) {
  const PrintFormat* format = find_print_format(media_type);
  if (format == nullptr) refuse("Формат цифрового задания не поддерживается");
  format->read_labels(payload, sink);
  return *format;
}

}  // namespace lumivexora::printing
