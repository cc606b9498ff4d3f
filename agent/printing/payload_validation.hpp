#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// Byte-exact admission of label jobs: one narrow raster layout per printer language, so that no
// other printer command (configuration, firmware, file operations, reprints) reaches a printer.
namespace lumivexora::printing {

using PayloadView = std::span<const std::byte>;

struct PrintFormat {
  std::string_view media_type;  // "application/vnd.lumivexora.tspl"
  std::string_view format_id;   // "tspl-raster-v2"
  std::string_view suffix;      // ".tspl"
  void (*validate)(PayloadView);
};

// The six accepted formats, keyed by media type: TSPL, ZPL, EPL, DPL, CPCL, ESC/POS.
extern const std::array<PrintFormat, 6> PRINT_FORMATS;

// The entry for a media type (already lower-cased, parameters dropped); nullptr when unknown.
const PrintFormat* find_print_format(std::string_view media_type);

// Validates the payload against the layout of its media type and returns that format.
// Throws agent::InvalidInput with the Russian message of the first failed rule; an unknown
// media type fails with "Формат цифрового задания не поддерживается" before any byte is read.
const PrintFormat& validate_print_payload(PayloadView payload, std::string_view media_type);

// One validator per language: a single forward pass over the payload, which is neither copied
// nor changed. Each throws agent::InvalidInput with the message of the first failed rule.
void validate_tspl_payload(PayloadView payload);
void validate_zpl_payload(PayloadView payload);
void validate_epl_payload(PayloadView payload);
void validate_cpcl_payload(PayloadView payload);
void validate_dpl_payload(PayloadView payload);
void validate_escpos_payload(PayloadView payload);

}  // namespace lumivexora::printing
