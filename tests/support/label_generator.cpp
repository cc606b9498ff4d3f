/*
 * Builds printable label jobs in six printer languages from a size, a resolution, a label count
 * and a fill. Millimetres become dots and bytes per row once, in geometry_of(), and each
 * language's builder wraps a raster of that size in its own commands. Random fill comes from a
 * fixed starting state, so the same shape gives the same bytes on each run. make_label_job()
 * repeats one finished label and, for TSPL, puts the setup lines in front once.
 */
#include "tests/support/label_generator.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lumivexora::test {
namespace {

// Deterministic dots so that a failing seed or benchmark input can be reproduced.
class DotSource {
 public:
  // A xorshift step: the state must not be zero, since shifts and XORs would keep it zero forever.
  // Each new DotSource starts alike, so the raw and hex rasters of one size describe the same
  // dots.
  uint8_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint8_t>(state_ >> 32);
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

std::string raw_raster(size_t bytes, RasterFill fill) {
  DotSource dots;
  std::string raster(bytes, '\0');
  if (fill == RasterFill::random) {
    for (char& c : raster) c = static_cast<char>(dots.next());
  }
  return raster;
}

std::string hex_raster(size_t bytes, RasterFill fill) {
  static constexpr char digits[] = "0123456789ABCDEF";
  DotSource dots;
  // Two digits per byte, high half first: 0x3F becomes "3F". The string starts as all '0', so a
  // zero fill is already complete.
  std::string raster(2 * bytes, '0');
  if (fill == RasterFill::zeros) return raster;
  for (size_t i = 0; i < bytes; ++i) {
    const uint8_t b = dots.next();
    raster[2 * i] = digits[b >> 4];
    raster[2 * i + 1] = digits[b & 0x0F];
  }
  return raster;
}

// "58", "58.5", "12.75".
std::string millimetres(double mm) {
  char text[64];
  // Two decimals, then trailing zeros go: 58.5 gives "58.50", then "58.5". For 100 the text is
  // "100.00", and the point stops the stripping before the whole number's own zeros.
  std::snprintf(text, sizeof text, "%.2f", mm);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string hex_byte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

struct Geometry {
  int width_dots;
  int height_dots;
  int row_bytes;
  RasterFill fill;
};

Geometry geometry_of(const LabelShape& shape) {
  const int width = dots_for(shape.width_mm, shape.dpi);
  // Rows are rounded up to whole bytes: 12.5 mm at 300 dpi is 148 dots, so (148 + 7) / 8 = 19
  // bytes with 4 spare bits.
  return {width, dots_for(shape.height_mm, shape.dpi), (width + 7) / 8, shape.fill};
}

std::string tspl_label(const Geometry& g) {
  // The raster is raw binary and may contain any byte, even CR LF, so a reader must find its end
  // from the row bytes and height, not from a line break.
  return "CLS\r\nBITMAP 0,0," + std::to_string(g.row_bytes) + "," + std::to_string(g.height_dots) +
         ",0," + raw_raster(size_t(g.row_bytes) * g.height_dots, g.fill) + "\r\nPRINT 1,1\r\n";
}

std::string zpl_label(const Geometry& g) {
  // Counts raster bytes, not hex digits: 10 bytes by 80 rows gives 800, followed by 1600
  // characters.
  const std::string total = std::to_string(size_t(g.row_bytes) * g.height_dots);
  return "^XA\r\n^PW" + std::to_string(g.width_dots) + "\r\n^LL" + std::to_string(g.height_dots) +
         "\r\n^LH0,0\r\n^LS0\r\n^MNY\r\n^MMT\r\n~SD15\r\n^PR4\r\n^FO0,0\r\n^GFA," + total + "," +
         total + "," + std::to_string(g.row_bytes) + "," +
         hex_raster(size_t(g.row_bytes) * g.height_dots, g.fill) +
         "\r\n^FS\r\n^PQ1,0,1,N\r\n^XZ\r\n";
}

std::string epl_label(const Geometry& g) {
  return "N\r\nq" + std::to_string(g.width_dots) + "\r\nS4\r\nD8\r\nGW0,0," +
         std::to_string(g.row_bytes) + "," + std::to_string(g.height_dots) + "," +
         raw_raster(size_t(g.row_bytes) * g.height_dots, g.fill) + "\r\nP1\r\n";
}

std::string cpcl_label(const Geometry& g) {
  const std::string height = std::to_string(g.height_dots);
  return "! 0 200 200 " + height + " 1\r\nPAGE-WIDTH " + std::to_string(g.width_dots) + "\r\nEG " +
         std::to_string(g.row_bytes) + " " + height + " 0 0 " +
         hex_raster(size_t(g.row_bytes) * g.height_dots, g.fill) + "\r\nFORM\r\nPRINT\r\n";
}

std::string dpl_label(const Geometry& g) {
  // Each \x02 is followed by a letter that isn't a hex digit, so the escape ends there; a letter
  // from A to F would be absorbed into it.
  std::string label = "\x02xAGLUMIVEXORA\r\x02IAAFLUMIVEXORA\r";
  // The row length goes in as two hex digits: 10 bytes gives "800A".
  const std::string row_head = "80" + hex_byte(unsigned(g.row_bytes));
  // Made in one piece and cut into rows below, so random dots run on from row to row instead of
  // repeating the first row.
  const std::string rows = hex_raster(size_t(g.row_bytes) * g.height_dots, g.fill);
  const size_t row_characters = 2 * size_t(g.row_bytes);
  for (int row = 0; row < g.height_dots; ++row) {
    label += row_head;
    label.append(rows, row * row_characters, row_characters);
    label += '\r';
  }
  label += "FFFF\r\x02L\rH10\rPC\r1Y1100000000000LUMIVEXORA\rQ0001\rE\r\x02xAGLUMIVEXORA\r\x02zA";
  return label;
}

std::string escpos_label(const Geometry& g) {
  // The explicit length keeps the final zero byte, at which a plain C string would end.
  std::string label("\x1B@\x1Dv0\x00", 6);
  for (int value : {g.row_bytes, g.height_dots}) {
    // Low byte first: 300 is 0x012C and goes out as 2C 01.
    label += static_cast<char>(value & 0xFF);
    label += static_cast<char>((value >> 8) & 0xFF);
  }
  label += raw_raster(size_t(g.row_bytes) * g.height_dots, g.fill);
  label += '\x0C';
  return label;
}

std::string tspl_header(const LabelShape& shape) {
  return "SIZE " + millimetres(shape.width_mm) + " mm," + millimetres(shape.height_mm) +
         " mm\r\nSPEED 4\r\nDENSITY 8\r\nDIRECTION 1,0\r\nREFERENCE 0,0\r\nSET TEAR ON\r\n";
}

std::string one_label(Language language, const Geometry& g) {
  switch (language) {
    case Language::tspl:
      return tspl_label(g);
    case Language::zpl:
      return zpl_label(g);
    case Language::epl:
      return epl_label(g);
    case Language::cpcl:
      return cpcl_label(g);
    case Language::dpl:
      return dpl_label(g);
    case Language::escpos:
      return escpos_label(g);
  }
  // Reached only by a value outside the listed languages; the job then has no label text.
  return {};
}

}  // namespace

int dots_for(double mm, int dpi) {
  const double exact = mm * dpi / 25.4;
  const double lower = std::floor(exact);
  const double fraction = exact - lower;
  // Rounds to the nearest dot, and an exact half goes to the even neighbour: 101.5 gives 102, but
  // 100.5 gives 100.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0)) return int(lower) + 1;
  return int(lower);
}

std::string make_label_job(Language language, const LabelShape& shape) {
  const std::string label = one_label(language, geometry_of(shape));
  std::string job = language == Language::tspl ? tspl_header(shape) : std::string();
  // A negative count is taken as 0 here, because converted to size_t it would ask for a huge
  // reservation. The loop adds nothing for it either, so a TSPL job is then just its header.
  job.reserve(job.size() + label.size() * size_t(shape.labels > 0 ? shape.labels : 0));
  for (int i = 0; i < shape.labels; ++i) job += label;
  return job;
}

std::string_view media_type_of(Language language) {
  switch (language) {
    case Language::tspl:
      return "application/vnd.lumivexora.tspl";
    case Language::zpl:
      return "application/vnd.lumivexora.zpl";
    case Language::epl:
      return "application/vnd.lumivexora.epl";
    case Language::cpcl:
      return "application/vnd.lumivexora.cpcl";
    case Language::dpl:
      return "application/vnd.lumivexora.dpl";
    case Language::escpos:
      return "application/vnd.lumivexora.escpos";
  }
  return {};
}

// These names also form the fuzz corpus folder names, so changing one moves where
// fuzz_seed_folder() points.
std::string_view name_of(Language language) {
  switch (language) {
    case Language::tspl:
      return "tspl";
    case Language::zpl:
      return "zpl";
    case Language::epl:
      return "epl";
    case Language::cpcl:
      return "cpcl";
    case Language::dpl:
      return "dpl";
    case Language::escpos:
      return "escpos";
  }
  return {};
}

}  // namespace lumivexora::test
