#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "agent/printing/label_raster.hpp"

// Byte-exact admission of label jobs: one narrow raster layout per printer language, so that no
// other printer command (configuration, firmware, file operations, reprints) reaches a printer.
namespace lumivexora::printing {

using PayloadView = std::span<const std::byte>;

// The sizes of payload that are read at all; the print route refuses any other size, with this
// message, before reading the body.
inline constexpr uint64_t MIN_PAYLOAD_BYTES = 32;
inline constexpr uint64_t MAX_PAYLOAD_BYTES = 268435456;  // 256 MiB
inline constexpr std::string_view PAYLOAD_SIZE_REFUSED =
    "Некорректное или слишком большое задание печати";

struct PrintFormat {
  std::string_view media_type;  // "application/vnd.lumivexora.tspl"
  std::string_view format_id;   // "tspl-raster-v2"
  std::string_view suffix;      // ".tspl"
  void (*validate)(PayloadView);
  // The same reading, handing each label's raster to the sink (for the label preview).
  void (*read_labels)(PayloadView, RasterSink&);
  // The bytes every admitted payload of the format begins with; no two formats share a start.
  std::string_view leading_bytes;
  // The id of an earlier layout admitted under the same media type and recorded as this one,
  // which the health document names too, just before this format's own; empty when none.
  std::string_view earlier_format_id = {};
};

// The six accepted formats, keyed by media type: TSPL, ZPL, EPL, DPL, CPCL, ESC/POS.
extern const std::array<PrintFormat, 6> PRINT_FORMATS;

// The entry for a media type (already lower-cased, parameters dropped); nullptr when unknown.
const PrintFormat* find_print_format(std::string_view media_type);

// Validates the payload against the layout of its media type and returns that format.
// Throws agent::InvalidInput with the Russian message of the first failed rule; an unknown
// media type fails with "Формат цифрового задания не поддерживается" before any byte is read.
const PrintFormat& validate_print_payload(PayloadView payload, std::string_view media_type);

// The format whose leading bytes begin the payload; nullptr when none does.
const PrintFormat* format_of_payload(PayloadView payload);

// Validates as validate_print_payload does and hands each label's raster to `sink` as it is
// read (see RasterSink for labels before a refusal). The rasters point into `payload`.
const PrintFormat& read_print_labels(PayloadView payload, std::string_view media_type,
                                     RasterSink& sink);

// One validator per language: a single forward pass over the payload, which is neither copied
// nor changed. Each throws agent::InvalidInput with the message of the first failed rule.
void validate_tspl_payload(PayloadView payload);
void validate_zpl_payload(PayloadView payload);
void validate_epl_payload(PayloadView payload);
void validate_cpcl_payload(PayloadView payload);
void validate_dpl_payload(PayloadView payload);
void validate_escpos_payload(PayloadView payload);

// The same six readings, each handing every label's raster to `sink`. The agent's own path
// calls the validators above, which do not pay for the hand-over.
void read_tspl_labels(PayloadView payload, RasterSink& sink);
void read_zpl_labels(PayloadView payload, RasterSink& sink);
void read_epl_labels(PayloadView payload, RasterSink& sink);
void read_cpcl_labels(PayloadView payload, RasterSink& sink);
void read_dpl_labels(PayloadView payload, RasterSink& sink);
void read_escpos_labels(PayloadView payload, RasterSink& sink);

}  // namespace lumivexora::printing
