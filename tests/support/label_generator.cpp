/*
 * Builds repeatable label jobs in six printer languages. A shape is first turned into dot and byte
 * counts, then one function per language wraps its commands around the raster, and the finished
 * label is copied as often as asked. For the pattern fill the drawing of label_dots is packed into
 * bytes once, with the language's own polarity, and the raster functions only copy or hex-encode
 * it. Each random raster starts a new DotSource from the same seed, so equal shapes give equal
 * bytes whatever was built before.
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
  // One 64-bit xorshift step; the result is bits 32 to 39 of the new state.
  uint8_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint8_t>(state_ >> 32);
  }

 private:
  // Must not be zero, since xorshift never leaves zero. Another value changes every random raster
  // and the scattered dots of label_dots.
  uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

std::string raw_raster(size_t bytes, RasterFill fill, const std::string& pattern) {
  // The pattern already has its full size from pattern_raster, so `bytes` plays no part here.
  if (fill == RasterFill::pattern) return pattern;
  DotSource dots;
  std::string raster(bytes, '\0');
  if (fill == RasterFill::random) {
    for (char& c : raster) c = static_cast<char>(dots.next());
  }
  return raster;
}

std::string hex_raster(size_t bytes, RasterFill fill, const std::string& pattern) {
  static constexpr char digits[] = "0123456789ABCDEF";
  DotSource dots;
  std::string raster(2 * bytes, '0');
  if (fill == RasterFill::zeros) return raster;
  for (size_t i = 0; i < bytes; ++i) {
    // The cast matters where char is signed: a negative value would make the shift below index
    // before the digits.
    const uint8_t b = fill == RasterFill::pattern ? uint8_t(pattern[i]) : dots.next();
    // High half first: 0xA5 becomes "A5".
    raster[2 * i] = digits[b >> 4];
    raster[2 * i + 1] = digits[b & 0x0F];
  }
  return raster;
}

// "58", "58.5", "12.75".
std::string millimetres(double mm) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", mm);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  // The point stops the loop above, so 100 goes from "100.00" to "100." to "100" and keeps its own
  // zeros.
  if (s.back() == '.') s.pop_back();
  return s;
}

// Only the low eight bits are written: 58 gives "3A", 300 gives "2C".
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
  std::string pattern = {};  // the raw raster bytes of RasterFill::pattern
};

// A dot is a 0 bit in these two, a 1 bit in the others.
bool zero_bit_is_dot(Language language) {
  return language == Language::tspl || language == Language::epl;
}

// The dots written as the language writes them, row by row, the bits past them blank.
std::string pattern_raster(Language language, const LabelDots& dots, int row_bytes) {
  const bool zero_is_dot = zero_bit_is_dot(language);
  // Starts all blank, padding bits included; blank is a 1 bit where a dot is a 0 bit.
  std::string raster(size_t(row_bytes) * size_t(dots.height), zero_is_dot ? '\xFF' : '\0');
  for (int y = 0; y < dots.height; ++y) {
    for (int x = 0; x < dots.width; ++x) {
      if (!dots.at(x, y)) continue;
      // Flipping turns a blank bit into a dot in both polarities, and works because each position
      // is visited once. The leftmost dot is the highest bit: x = 10 flips 0x20 in byte 1 of the
      // row.
      raster[size_t(y) * size_t(row_bytes) + size_t(x / 8)] ^= static_cast<char>(0x80 >> (x % 8));
    }
  }
  return raster;
}

Geometry geometry_of(Language language, const LabelShape& shape) {
  const int width = dots_for(shape.width_mm, shape.dpi);
  // A partly used byte counts as whole: 58 mm at 203 dpi is 464 dots and 58 bytes, while 465 dots
  // would take 59.
  Geometry g{width, dots_for(shape.height_mm, shape.dpi), (width + 7) / 8, shape.fill};
  if (shape.fill == RasterFill::pattern) {
    g.pattern = pattern_raster(language, label_dots(language, shape), g.row_bytes);
  }
  return g;
}

// The raster is binary and may itself contain line ends, so the row bytes and height before it are
// what tell where it stops.
std::string tspl_label(const Geometry& g) {
  return "CLS\r\nBITMAP 0,0," + std::to_string(g.row_bytes) + "," + std::to_string(g.height_dots) +
         ",0," + raw_raster(size_t(g.row_bytes) * g.height_dots, g.fill, g.pattern) +
         "\r\nPRINT 1,1\r\n";
}

std::string zpl_label(const Geometry& g) {
  // Counts raster bytes, not hexadecimal characters: 58 bytes by 320 rows gives 18560, followed by
  // 37120 characters.
  const std::string total = std::to_string(size_t(g.row_bytes) * g.height_dots);
  return "^XA\r\n^PW" + std::to_string(g.width_dots) + "\r\n^LL" + std::to_string(g.height_dots) +
         "\r\n^LH0,0\r\n^LS0\r\n^MNY\r\n^MMT\r\n~SD15\r\n^PR4\r\n^FO0,0\r\n^GFA," + total + "," +
         total + "," + std::to_string(g.row_bytes) + "," +
         hex_raster(size_t(g.row_bytes) * g.height_dots, g.fill, g.pattern) +
         "\r\n^FS\r\n^PQ1,0,1,N\r\n^XZ\r\n";
}

std::string epl_label(const Geometry& g) {
  // q takes the width in dots, GW the width in bytes.
  return "N\r\nq" + std::to_string(g.width_dots) + "\r\nS4\r\nD8\r\nGW0,0," +
         std::to_string(g.row_bytes) + "," + std::to_string(g.height_dots) + "," +
         raw_raster(size_t(g.row_bytes) * g.height_dots, g.fill, g.pattern) + "\r\nP1\r\n";
}

std::string cpcl_label(const Geometry& g) {
  // Needed twice: as the label's height in the first line and as the graphic's height after EG.
  const std::string height = std::to_string(g.height_dots);
  return "! 0 200 200 " + height + " 1\r\nPAGE-WIDTH " + std::to_string(g.width_dots) + "\r\nEG " +
         std::to_string(g.row_bytes) + " " + height + " 0 0 " +
         hex_raster(size_t(g.row_bytes) * g.height_dots, g.fill, g.pattern) +
         "\r\nFORM\r\nPRINT\r\n";
}

std::string dpl_label(const Geometry& g) {
  // A hexadecimal escape swallows every hex digit after it, so the letter right behind \x02 must
  // not be one of A to F.
  std::string label = "\x02xAGLUMIVEXORA\r\x02IAAFLUMIVEXORA\r";
  // Each row record states its own byte count: 58 bytes give "803A".
  const std::string row_head = "80" + hex_byte(unsigned(g.row_bytes));
  const std::string rows = hex_raster(size_t(g.row_bytes) * g.height_dots, g.fill, g.pattern);
  const size_t row_characters = 2 * size_t(g.row_bytes);
  // The printer stacks the records upwards: the bottom row comes first.
  for (int row = g.height_dots - 1; row >= 0; --row) {
    label += row_head;
    // Rows are cut from the top-down raster by offset: at 58 bytes a row, row 2 starts at
    // character 232.
    label.append(rows, row * row_characters, row_characters);
    label += '\r';
  }
  // The image is printed by the name it was loaded under above, so the names must change together.
  label += "FFFF\r\x02L\rH10\rPC\r1Y1100000000000LUMIVEXORA\rQ0001\rE\r\x02xAGLUMIVEXORA\r\x02zA";
  return label;
}

std::string escpos_label(const Geometry& g) {
  // The explicit length keeps the final zero byte, at which a plain C string would end.
  std::string label("\x1B@\x1Dv0\x00", 6);
  // Both sizes go out as 16 bits, low byte first: 320 becomes 0x40 0x01.
  for (int value : {g.row_bytes, g.height_dots}) {
    label += static_cast<char>(value & 0xFF);
    label += static_cast<char>((value >> 8) & 0xFF);
  }
  label += raw_raster(size_t(g.row_bytes) * g.height_dots, g.fill, g.pattern);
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
  // Reached only by a value that has no case above; the label is then empty.
  return {};
}

}  // namespace

int dots_for(double mm, int dpi) {
  const double exact = mm * dpi / 25.4;
  const double lower = std::floor(exact);
  const double fraction = exact - lower;
  // An exact half goes to the even neighbour: 101.5 and 102.5 both give 102.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0)) return int(lower) + 1;
  return int(lower);
}

LabelDots label_dots(Language language, const LabelShape& shape) {
  LabelDots picture;
  picture.width = dots_for(shape.width_mm, shape.dpi);
  picture.height = dots_for(shape.height_mm, shape.dpi);
  if (language == Language::dpl || language == Language::escpos) {
    // Widened to whole bytes, 465 dots to 472, so the drawing also covers what is padding in the
    // other languages.
    picture.width = (picture.width + 7) / 8 * 8;
  }
  picture.dots.resize(size_t(picture.width) * size_t(picture.height));
  // A frame on the top and left edges only, and scattered dots: a flip, a shift by one dot or
  // an inversion all change it.
  DotSource scatter;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // The source advances only for dots outside the frame, and a quarter of its byte values burn
      // one. Changing the order of these tests or of the loops changes the drawing.
      picture.dots[size_t(y) * size_t(picture.width) + size_t(x)] =
          y < 3 || x < 2 || scatter.next() < 64;
    }
  }
  return picture;
}

std::string make_label_job(Language language, const LabelShape& shape) {
  // Built once, so all labels of a job are identical.
  const std::string label = one_label(language, geometry_of(language, shape));
  std::string job = language == Language::tspl ? tspl_header(shape) : std::string();
  // A negative count must not reach the conversion to size_t, where it would become huge. With
  // zero or fewer labels, TSPL yields its header alone and the others an empty job.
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
  // Empty for a value outside the enumeration. The views returned above point to literals and stay
  // valid.
  return {};
}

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
