#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Valid label jobs in each of the six printer languages, laid out exactly as the portal sends
// them. Used by tests, benchmarks and fuzz seeds; never part of the product.
//
//   std::string job = make_label_job(Language::zpl, {.width_mm = 58, .height_mm = 40});
//   printing::validate_zpl_payload(as_payload(job));  // passes
namespace lumivexora::test {

enum class Language { tspl, zpl, epl, cpcl, dpl, escpos };

inline constexpr std::array<Language, 6> ALL_LANGUAGES = {
    Language::tspl, Language::zpl, Language::epl, Language::cpcl, Language::dpl, Language::escpos};

// Raster content: pseudo-random dots, or every raster byte zero ("00" in hexadecimal), which
// leaves one byte value (0xFF) absent from the whole job; or the dots of label_dots() as each
// language writes a dot (a 0 bit in TSPL and EPL, a 1 bit in the others), the bits past the
// label's width blank.
enum class RasterFill { random, zeros, pattern };

struct LabelShape {
  double width_mm = 58;  // written with at most two decimals in TSPL
  double height_mm = 40;
  int dpi = 203;   // TSPL accepts 203 and 300 only
  int labels = 1;  // identical labels back to back (the agent accepts up to 10000)
  RasterFill fill = RasterFill::random;
};

// A complete job: the TSPL job header when the language has one, then shape.labels labels. The
// raster holds shape.fill: by default deterministic pseudo-random dots (every byte value in
// the raw-raster languages, uppercase hexadecimal in ZPL, CPCL and DPL). The result is valid
// when the label size lies in the ranges the agent accepts (10 to 108 mm by 10 to 300 mm, or 80 to
// 1276 by 80 to 3544 dots; DPL and ESC/POS need 10 to 160 bytes per row); otherwise it is the same
// layout with those numbers, useful for refusals.
std::string make_label_job(Language language, const LabelShape& shape = {});

// A label's dots as the printer puts them down, row after row from the top; true burns a dot.
struct LabelDots {
  int width = 0;
  int height = 0;
  std::vector<bool> dots;  // width * height, row-major
  bool at(int x, int y) const { return dots[size_t(y) * size_t(width) + size_t(x)]; }
};

// What each label of make_label_job(language, shape) with RasterFill::pattern prints: a fixed
// drawing that no flip, shift or inversion leaves unchanged. It is the label's dots across
// wide, or the whole raster (8 dots per row byte) in DPL and ESC/POS, whose layouts give no
// width of their own.
LabelDots label_dots(Language language, const LabelShape& shape);

// Dots for a length at a resolution, rounded half to even as the portal does.
int dots_for(double mm, int dpi);

// "application/vnd.lumivexora.tspl" and so on.
std::string_view media_type_of(Language language);
// "tspl", "zpl", "epl", "cpcl", "dpl", "escpos".
std::string_view name_of(Language language);

// The bytes of a string as the validators take them (no copy).
inline std::span<const std::byte> as_payload(std::string_view bytes) {
  return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
}

}  // namespace lumivexora::test
