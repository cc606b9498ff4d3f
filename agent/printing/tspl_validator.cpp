/*
 * Checks a TSPL print job against one fixed sequence of commands and hands on its labels as
 * rasters. The constructor of TsplGrammar reads the job header once and works out the raster a
 * label must have at 203 and at 300 dpi; read then takes one label per call and holds it to one of
 * those sizes. Both move the same cursor, so the header has to be consumed before the first label.
 * Validation and reading go through the same grammar, so the format rules are kept in one place.
 */
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/printing/label_loop.hpp"
#include "agent/printing/label_rules.hpp"
#include "agent/printing/payload_cursor.hpp"
#include "agent/printing/payload_validation.hpp"

namespace lumivexora::printing {
namespace {

constexpr std::string_view BAD_JOB = "Получено некорректное задание TSPL";
constexpr std::string_view BAD_COMMAND = "В задании TSPL обнаружена недопустимая команда";
constexpr std::string_view NO_IMAGE = "В задании TSPL отсутствует корректное изображение";
constexpr std::string_view RESOLUTION_MISMATCH =
    "Разрешение изображения не соответствует размеру этикетки";
constexpr std::string_view DAMAGED_IMAGE = "Изображение этикетки повреждено";
constexpr std::string_view NO_PRINT = "В задании TSPL отсутствует безопасная команда печати";
constexpr std::string_view NO_LABELS = "В задании TSPL нет этикеток";

struct JobHeader {
  double width_mm = 0;
  double height_mm = 0;
  std::optional<double> gap_mm;
  double speed = 0;
  uint64_t density = 0;
};

bool read_header(PayloadCursor& cursor, JobHeader& header) {
  if (!(cursor.literal("SIZE ") && cursor.decimal(header.width_mm) && cursor.literal(" mm,") &&
        cursor.decimal(header.height_mm) && cursor.literal(" mm\r\n"))) {
    return false;
  }
  // Older portal builds still send the GAP line.
  if (cursor.literal("GAP ")) {
    double gap = 0;
    if (!(cursor.decimal(gap) && cursor.literal(" mm,0 mm\r\n"))) return false;
    header.gap_mm = gap;
  }
  // The optional GAP line works only because a failed literal leaves the cursor where it was, so
  // SPEED is looked for at the same spot.
  return cursor.literal("SPEED ") && cursor.decimal(header.speed) &&
         cursor.literal("\r\nDENSITY ") && cursor.digits(1, 2, header.density) &&
         cursor.literal("\r\nDIRECTION 1,0\r\nREFERENCE 0,0\r\nSET TEAR ON\r\n");
}

// Both ends are included. A NaN fails both comparisons and so counts as outside.
bool within(double value, double low, double high) {
  return value >= low && value <= high;
}

// An exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where std::round would
// give 3 and 4.
double round_half_even(double value) {
  const double lower = std::floor(value);
  const double fraction = value - lower;
  if (fraction < 0.5) return lower;
  if (fraction > 0.5) return lower + 1;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

struct RasterSize {
  uint64_t row_bytes;
  uint64_t rows;
  uint64_t dots;  // across
};

// Multiplication first, as the portal computes it; both ranges were checked, so the dot counts
// are small positive numbers.
RasterSize raster_size_at(const JobHeader& header, int dpi) {
  // For 40 mm, 40 * 203 / 25.4 is 319.69, so 320 dots; at 300 dpi it is 472.44, so 472.
  const auto dots = [dpi](double mm) {
    return static_cast<uint64_t>(round_half_even(mm * dpi / 25.4));
  };
  const uint64_t across = dots(header.width_mm);
  return {row_bytes_for(across), dots(header.height_mm), across};
}

// One label at a time for read_each_label (label_loop.hpp).
struct TsplGrammar {
  static constexpr std::string_view no_labels = NO_LABELS;

  explicit TsplGrammar(PayloadCursor& cursor) {
    JobHeader header;
    if (!read_header(cursor, header)) refuse(BAD_JOB);
    if (!within(header.width_mm, 10, 108) || !within(header.height_mm, 10, 300)) {
      refuse(LABEL_SIZE_OUT_OF_RANGE);
    }
    // A job without a GAP line leaves gap_mm empty and skips that check. Density was read as up to
    // two digits, so 16 to 99 still have to be turned away here.
    if ((header.gap_mm && !within(*header.gap_mm, 1, 12)) || !within(header.speed, 1, 6) ||
        header.density > 15) {
      refuse(PRINTER_SETTINGS_OUT_OF_RANGE);
    }
    at_203 = raster_size_at(header, 203);
    at_300 = raster_size_at(header, 300);
  }

  LabelRaster read(PayloadCursor& cursor) const {
    if (!cursor.literal("CLS\r\n")) refuse(BAD_COMMAND);
    uint64_t row_bytes = 0;
    uint64_t rows = 0;
    if (!(cursor.literal("BITMAP 0,0,") && cursor.digits(1, 4, row_bytes) && cursor.literal(",") &&
          cursor.digits(1, 6, rows) && cursor.literal(",0,"))) {
      refuse(NO_IMAGE);
    }
    // Bytes per row and row count must fit the same resolution. At most one can match: even the
    // smallest height, 10 mm, gives 80 rows at 203 dpi and 118 at 300.
    const bool matches_203 = row_bytes == at_203.row_bytes && rows == at_203.rows;
    const bool matches_300 = row_bytes == at_300.row_bytes && rows == at_300.rows;
    if (!matches_203 && !matches_300) refuse(RESOLUTION_MISMATCH);
    // At most 4 and 6 digits: the product cannot overflow.
    const uint64_t raster = row_bytes * rows;
    if (raster < 1 || raster > cursor.remaining()) refuse(DAMAGED_IMAGE);
    // Taken before the skip, so it marks the first raster byte. The raster is passed over by
    // length, since its bytes may look like line ends or commands.
    const size_t first_row = cursor.offset();
    cursor.skip(raster);
    if (!cursor.literal("\r\nPRINT 1,1\r\n")) refuse(NO_PRINT);
    // BITMAP mode 0 overwrites the cleared label, and a 0 bit is a dot.
    return back_to_back_rows(matches_203 ? at_203.dots : at_300.dots, rows, row_bytes, first_row,
                             RasterEncoding::bytes, DotBit::zero);
  }

  // The raster a label of the job's size has at either resolution.
  RasterSize at_203{};
  RasterSize at_300{};
};

}  // namespace

void validate_tspl_payload(PayloadView payload) {
  validate_labels<TsplGrammar>(payload);
}

void read_tspl_labels(PayloadView payload, RasterSink& sink) {
  read_labels_into<TsplGrammar>(payload, sink);
}

}  // namespace lumivexora::printing
